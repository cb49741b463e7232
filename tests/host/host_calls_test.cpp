// Every call of Session, Data, ElementSpace and Iterator on its main path and
// its errors; bad input is an error status that leaves the host and its model
// as they were. One host (--chunk 2 --max-block 3) serves the suite.
#include "host_support.h"

namespace hosttest {
namespace {

// Fixture whose tests share one host process but open a session each. Its helpers read a set or a
// cardinality through the remote interfaces, and expectPristine compares a session with the
// opening state of the demo project.
class HostCalls : public HostSuite {
protected:
    // Runs once for the whole suite. The limits are visible in the tests: a set of three elements
    // already takes two chunks, and a scan that asks for 100 tuples per block gets 3.
    static void SetUpTestSuite() { host_ = new ChildHost({"--chunk", "2", "--max-block", "3"}); }

    Session open(const std::string& project = "demo") { return Session(host().server.get(), project); }

    static int32_t cardinality(Session& s, const std::string& name)
    {
        TAVI::Status st;
        int32_t n = s.data(name)->getCardinality(st);
        EXPECT_STATUS_OK(st);
        return n;
    }
    // Opens the set with a callback of its own, so events meant for the calling test do not mix
    // with these chunks. The cardinality is read first because it tells how many onData events to
    // wait for.
    static std::vector<int32_t> setContents(Session& s, const std::string& name, int32_t requestNr = 11)
    {
        Ptr<DataCallBack> cb(new DataCallBack);
        Ptr<TAVI::IData> set = s.initSet(name, cb.get());
        const int32_t n = cardinality(s, name);
        set->getSetData(requestNr);
        // Two elements go in a chunk, rounded up: n = 3 gives (3 + 1) / 2 = 2 chunks, n = 4 also
        // gives 2. An empty set still answers with one chunk, which has no elements.
        const std::size_t chunks = n == 0 ? 1 : static_cast<std::size_t>((n + 1) / 2);
        std::vector<int32_t> all;
        for (const Event& e : cb->inbox.wait(chunks)) {
            EXPECT_EQ(e.method, "onData");
            EXPECT_EQ(e.requestNr, requestNr);
            // The offset must equal the number of elements gathered so far, which proves that
            // chunks come in order with no gap and no repeat.
            EXPECT_EQ(e.offset, static_cast<int32_t>(all.size()));
            EXPECT_LE(e.ints.size(), 2u);
            EXPECT_STATUS_OK(e.status);
            all.insert(all.end(), e.ints.begin(), e.ints.end());
        }
        return all;
    }
    // The state every bad request must leave alone.
    static void expectPristine(Session& s)
    {
        // These values belong to the demo project as opened, so this check only fits a session
        // whose test has changed nothing. Reading both sets in full also catches an element
        // swapped for another, which a cardinality would miss.
        EXPECT_TRUE(s.alive());
        EXPECT_DOUBLE_EQ(s.scalar("Rate").dval, 1.5);
        EXPECT_EQ(s.scalar("Count").ival, 3);
        EXPECT_EQ(cardinality(s, "Dist"), 2);
        EXPECT_EQ(cardinality(s, "Motto"), 1);
        EXPECT_EQ(setContents(s, "Capitals"), (std::vector<int32_t>{BERLIN, PARIS, ROME}));
        EXPECT_EQ(setContents(s, "Fixed"), (std::vector<int32_t>{AMSTERDAM}));
    }
};

TEST_F(HostCalls, GetDataAnswersTheCanonicalNameAndRealType)
{
    Session s = open();
    // Each row asks in another letter case than the stored name and passes the wanted kinds in the
    // argument through which the real type comes back.
    const struct {
        const char* asked;
        int32_t kinds;
        const char* name;
        int32_t type;
    } cases[] = {{"cities", 1, "Cities", 9}, {"CAPITALS", 8, "Capitals", 10}, {"years", 1, "Years", 11},
                 {"count", 16, "Count", 18}, {"rate", 1, "Rate", 19},         {"capital", 1, "Capital", 20},
                 {"title", 1, "Title", 21},  {"pop", 32, "Pop", 34},          {"dist", 1, "Dist", 35},
                 {"grade", 1, "Grade", 36},  {"motto", 1, "Motto", 37}};
    for (const auto& c : cases) {
        // Fresh copies for each row, because getData overwrites both the name and the type.
        std::string name = c.asked;
        int32_t type = c.kinds;
        TAVI::Status st;
        Ptr<TAVI::IData> d(s.remote->getData(name, type, st));
        EXPECT_STATUS_OK(st);
        EXPECT_TRUE(d) << c.asked;
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(type, c.type) << c.asked;
    }
    // Asking for another kind is refused.
    std::string name = "Rate";
    // The same 8 that finds Capitals above does not match Rate, whose type is 19, so the result is
    // null and the status holds the error.
    int32_t type = 8;
    TAVI::Status st;
    EXPECT_FALSE(Ptr<TAVI::IData>(s.remote->getData(name, type, st)));
    EXPECT_TRUE(failed(st));
}

TEST_F(HostCalls, ScalarsReadWriteAndChanges)
{
    Session s = open();
    Ptr<TAVI::IData> rate = s.data("Rate");
    TAVI::Value def, val;
    bool ro = true;
    TAVI::Status st;
    rate->initScalar(def, val, ro, st);
    EXPECT_STATUS_OK(st);
    EXPECT_EQ(def.type, TAVI::Value::Double);
    EXPECT_DOUBLE_EQ(def.dval, 0);
    EXPECT_DOUBLE_EQ(val.dval, 1.5);
    EXPECT_FALSE(ro);

    const struct {
        const char* name;
        TAVI::Value value;
    } writes[] = {{"Rate", TAVI::Value(2.25)}, {"Title", TAVI::Value("changed")}, {"Capital", [] {
                                                                                       // The element tag is set by a call to setElement, so
                                                                                       // the value is made in a lambda run on the spot,
                                                                                       // which lets it stand in the constant table.
                                                                                       TAVI::Value v;
                                                                                       v.setElement(ROME);
                                                                                       return v;
                                                                                   }()}};
    std::vector<TAVI::DataChange> changed;
    std::vector<std::string> spaces;
    s.remote->getChanged(changed, spaces, st); // forget the opening
    for (const auto& w : writes) {
        Ptr<TAVI::IData> d = s.data(w.name);
        d->setScalarValue(w.value, st);
        EXPECT_STATUS_OK(st);
        TAVI::Value got;
        // A scalar has no indices, so find takes an empty tuple and must report the value as
        // found.
        EXPECT_TRUE(d->find({}, got, st));
        EXPECT_STATUS_OK(st);
        EXPECT_EQ(got, w.value) << w.name;
    }
    s.remote->getChanged(changed, spaces, st);
    EXPECT_STATUS_OK(st);
    std::vector<std::string> names;
    for (auto& c : changed) {
        names.push_back(c.DataName);
        EXPECT_GT(c.DataVersion, 0);
    }
    // The writes went Rate, Title, Capital; sorting keeps the check independent of the order in
    // which changes are reported.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Capital", "Rate", "Title"}));
    // Reported once.
    s.remote->getChanged(changed, spaces, st);
    // Both vectors are reused and changed still held three entries, so this also shows that
    // getChanged replaces their contents and does not append.
    EXPECT_TRUE(changed.empty());
    EXPECT_TRUE(spaces.empty());
}

TEST_F(HostCalls, SetsLoadFlushAndEmpty)
{
    Session s = open();
    Ptr<DataCallBack> cb(new DataCallBack);
    TAVI::SetDataInfo info;
    Ptr<TAVI::IData> capitals = s.initSet("Capitals", cb.get(), &info);
    EXPECT_EQ(info.ParentSet, "Cities");
    EXPECT_FALSE(info.ReadOnly);
    EXPECT_EQ(setContents(s, "Capitals"), (std::vector<int32_t>{BERLIN, PARIS, ROME}));

    // Step by step the set goes from Berlin, Paris, Rome to all four cities, then loses Paris, and
    // is finally cleared and left with Rome alone. Each flush is answered by its own
    // flushComplete.
    capitals->flushInserts(21, {AMSTERDAM}, false);
    capitals->flushDeletes(22, {PARIS});
    capitals->flushInserts(23, {ROME}, true); // clearFirst empties the set first
    std::vector<Event> acks = cb->inbox.take(3);
    ASSERT_EQ(acks.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(acks[i].method, "flushComplete");
        // Acknowledgements come back in the order of the requests: 21, 22, 23.
        EXPECT_EQ(acks[i].requestNr, 21 + i);
        EXPECT_STATUS_OK(acks[i].status);
    }
    EXPECT_EQ(setContents(s, "Capitals"), (std::vector<int32_t>{ROME}));
    // A delete from the root deletes from every descendant.
    Ptr<DataCallBack> rootCb(new DataCallBack);
    Ptr<TAVI::IData> cities = s.initSet("Cities", rootCb.get());
    // Capitals holds just Rome at this point, so removing Rome from its parent Cities must bring
    // its cardinality to 0.
    cities->flushDeletes(24, {ROME});
    EXPECT_STATUS_OK(rootCb->inbox.take(1).at(0).status);
    EXPECT_EQ(cardinality(s, "Capitals"), 0);
    TAVI::Status st;
    s.data("Years")->empty(st);
    EXPECT_STATUS_OK(st);
    EXPECT_EQ(cardinality(s, "Years"), 0);
    // Goes through the empty case of setContents, where a single chunk without elements is
    // expected.
    EXPECT_EQ(setContents(s, "Years"), std::vector<int32_t>{});
}

TEST_F(HostCalls, RootSetReplacedInTwoBatchesKeepsEveryLabelAtItsNumber)
{
    Session s = open();
    Ptr<DataCallBack> cb(new DataCallBack);
    Ptr<TAVI::IData> cities = s.initSet("Cities", cb.get());
    // clearFirst on the first batch only; the second carries numbers the space already had.
    cities->flushInserts(41, {AMSTERDAM, PARIS}, true);
    cities->flushInserts(42, {BERLIN, ROME}, false);
    std::vector<Event> acks = cb->inbox.take(2);
    ASSERT_EQ(acks.size(), 2u);
    for (const Event& e : acks)
        EXPECT_STATUS_OK(e.status);
    // The numbers were inserted as 1, 3, 2, 4 but are read back in ascending order.
    EXPECT_EQ(setContents(s, "Cities"), (std::vector<int32_t>{AMSTERDAM, BERLIN, PARIS, ROME}));

    Ptr<ElementSpaceCallBack> ecb(new ElementSpaceCallBack);
    TAVI::Status st;
    Ptr<TAVI::IElementSpace> space(s.remote->getElementSpace("Cities", ecb.get(), st));
    space->getLabels(43);
    std::vector<std::string> labels;
    // Five labels in chunks of two make three events: 2, 2 and 1. One entry stands ahead of
    // Amsterdam, so the position of a label in the list is its element number.
    for (const Event& e : ecb->inbox.take(3))
        labels.insert(labels.end(), e.strings.begin(), e.strings.end());
    EXPECT_EQ(labels, (std::vector<std::string>{"", "Amsterdam", "Berlin", "Paris", "Rome"}));
}

TEST_F(HostCalls, ElementSpaceLabelsInChunksAndNewNumbers)
{
    Session s = open();
    Ptr<ElementSpaceCallBack> cb(new ElementSpaceCallBack);
    TAVI::Status st;
    Ptr<TAVI::IElementSpace> space(s.remote->getElementSpace("cities", cb.get(), st));
    EXPECT_STATUS_OK(st);
    ASSERT_TRUE(space);
    space->getLabels(31);
    std::vector<std::string> labels;
    // The three chunks carry offsets 0, 2 and 4, and each repeats the full count of 5, so a
    // receiver can reserve its memory at the first one.
    for (const Event& e : cb->inbox.take(3)) {
        EXPECT_EQ(e.requestNr, 31);
        EXPECT_EQ(e.total, 5);
        EXPECT_EQ(e.offset, static_cast<int32_t>(labels.size()));
        labels.insert(labels.end(), e.strings.begin(), e.strings.end());
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"", "Amsterdam", "Berlin", "Paris", "Rome"}));
    EXPECT_EQ(cb->inbox.wait(1, 100).size(), 0u); // no chunk twice

    // Labels match without regard to case, within the batch too: Madrid gets the next number, 5,
    // berlin finds the existing 2, MADRID gets 5 again and Oslo 6. The answer keeps one number per
    // label sent, in the order sent.
    space->sendNewLabels(32, {"Madrid", "berlin", "MADRID", "Oslo"});
    Event e = cb->inbox.take(1).at(0);
    EXPECT_EQ(e.method, "newElementNumbers");
    EXPECT_EQ(e.requestNr, 32);
    EXPECT_STATUS_OK(e.status);
    EXPECT_EQ(e.ints, (std::vector<int32_t>{5, BERLIN, 5, 6}));
    std::vector<TAVI::DataChange> changed;
    std::vector<std::string> spaces;
    s.remote->getChanged(changed, spaces, st);
    // The space is reported under its canonical name, although it was opened as "cities".
    EXPECT_EQ(spaces, (std::vector<std::string>{"Cities"}));

    // One refused label fails the whole batch: the answer carries no numbers, not even one for
    // "ok".
    space->sendNewLabels(33, {"ok", ""});
    e = cb->inbox.take(1).at(0);
    EXPECT_TRUE(failed(e.status));
    EXPECT_TRUE(e.ints.empty());
}

TEST_F(HostCalls, MultiDimensionalDataFlushFindAndViews)
{
    Session s = open();
    Ptr<DataCallBack> cb(new DataCallBack);
    TAVI::DataInfo info;
    Ptr<TAVI::IData> dist = s.initData("Dist", cb.get(), &info);
    EXPECT_EQ(info.Dimension, 2);
    EXPECT_EQ(info.RootSets, (std::vector<std::string>{"Cities", "Cities"}));
    EXPECT_FALSE(info.ReadOnly);

    // Tuples are sent flat, index after index, with one value per tuple. With two dimensions the
    // four numbers read as (Amsterdam, Berlin) = 650.5 and (Rome, Paris) = 1420.5.
    dist->flushDoubles(41, {AMSTERDAM, BERLIN, ROME, PARIS}, {650.5, 1420.5});
    EXPECT_STATUS_OK(cb->inbox.take(1).at(0).status);
    TAVI::Status st;
    TAVI::Value v;
    EXPECT_TRUE(dist->find({AMSTERDAM, BERLIN}, v, st));
    EXPECT_EQ(v.type, TAVI::Value::Double);
    EXPECT_DOUBLE_EQ(v.dval, 650.5);
    // A tuple that is not stored is no error: find returns false with a good status and puts the
    // default in v.
    EXPECT_FALSE(dist->find({ROME, AMSTERDAM}, v, st));
    EXPECT_STATUS_OK(st);
    EXPECT_EQ(v.type, TAVI::Value::Double); // the default, tagged
    // Two tuples from the project, (Berlin, Paris) and (Paris, Rome), plus the two just flushed.
    EXPECT_EQ(dist->getCardinality(st), 4);

    Ptr<DataCallBack> icb(new DataCallBack);
    Ptr<TAVI::IData> pop = s.initData("Pop", icb.get());
    pop->flushInts(42, {BERLIN, year(2001), ROME, year(2000)}, {3700000, 2800000});
    EXPECT_STATUS_OK(icb->inbox.take(1).at(0).status);
    Ptr<DataCallBack> scb(new DataCallBack);
    Ptr<TAVI::IData> grade = s.initData("Grade", scb.get());
    std::string range = grade->getRange(st);
    EXPECT_EQ(range, "Capitals");
    // The values of Grade are themselves elements and must lie in its range set. Paris is in
    // Capitals and is accepted; Amsterdam is a city but not a capital here, so that flush fails.
    grade->flushInts(43, {BERLIN}, {PARIS});
    grade->flushInts(44, {PARIS}, {AMSTERDAM}); // not in the range set
    std::vector<Event> acks = scb->inbox.take(2);
    EXPECT_STATUS_OK(acks.at(0).status);
    EXPECT_TRUE(failed(acks.at(1).status));

    // A view with the first index fixed to Berlin lists the second index only.
    TAVI::Filter f;
    f.domains = {"", ""};
    // Domains and elements hold one entry per index. Berlin fixes the first index, while the
    // special number leaves the second free; it is written as unsigned hex and does not fit a
    // positive int32_t, hence the cast.
    f.elements = {BERLIN, static_cast<int32_t>(0xBAC4E102u)};
    Ptr<DataCallBack> vcb(new DataCallBack);
    Ptr<TAVI::IData> view(dist->openDataView(f, vcb.get(), st));
    EXPECT_STATUS_OK(st);
    ASSERT_TRUE(view);
    TAVI::DataInfo vinfo = view->initData(vcb.get(), st);
    // The fixed index disappears from the tuples, so the view has one dimension and holds one
    // entry, Paris, from the stored (Berlin, Paris).
    EXPECT_EQ(vinfo.Dimension, 1);
    EXPECT_EQ(view->getCardinality(st), 1);
    // A tuple of the view is a single number. The view supplies Berlin itself, so this write must
    // appear in dist as (Berlin, Rome).
    view->flushDoubles(45, {ROME}, {1181.0});
    EXPECT_STATUS_OK(vcb->inbox.take(1).at(0).status);
    EXPECT_TRUE(dist->find({BERLIN, ROME}, v, st));
    EXPECT_DOUBLE_EQ(v.dval, 1181.0);
    // A scalar view: every index fixed, no callback needed.
    f.elements = {PARIS, ROME};
    Ptr<TAVI::IData> one(dist->openDataView(f, nullptr, st));
    EXPECT_STATUS_OK(st);
    TAVI::Value def;
    bool ro = true;
    // With no index left free, the view is read like a scalar and gives the value stored at
    // (Paris, Rome).
    one->initScalar(def, v, ro, st);
    EXPECT_STATUS_OK(st);
    EXPECT_DOUBLE_EQ(v.dval, 1420.5);
    // A view restricted to a subset.
    f.domains = {"Capitals", ""};
    f.elements = {static_cast<int32_t>(0xBAC4E102u), static_cast<int32_t>(0xBAC4E102u)};
    Ptr<TAVI::IData> sub(dist->openDataView(f, vcb.get(), st));
    EXPECT_STATUS_OK(st);
    // Dist now has five tuples: (Amsterdam, Berlin), (Berlin, Paris), (Berlin, Rome), (Paris,
    // Rome) and (Rome, Paris). The four whose first index is a capital are in the view.
    EXPECT_EQ(sub->getCardinality(st), 4); // Amsterdam's row is outside
    // Emptying a view deletes its tuples from the data beneath and spares those outside it, so the
    // Amsterdam tuple is the one that remains.
    sub->empty(st);
    EXPECT_STATUS_OK(st);
    EXPECT_EQ(dist->getCardinality(st), 1);
}

TEST_F(HostCalls, IteratorScanStaleRequestsResetAndSearch)
{
    Session s = open();
    Ptr<DataCallBack> cb(new DataCallBack);
    Ptr<TAVI::IData> dist = s.initData("Dist", cb.get());
    dist->flushDoubles(1, {AMSTERDAM, BERLIN, AMSTERDAM, ROME, ROME, AMSTERDAM}, {1, 2, 3});
    // Waits for the acknowledgement, so the scan below starts with the three new tuples in place.
    cb->inbox.take(1);
    Ptr<IteratorCallBack> icb(new IteratorCallBack);
    // Both are overwritten by openIterator: the block size is cut to the host's limit and the
    // version is filled in.
    int32_t blocksize = 100, version = -1;
    TAVI::Status st;
    Ptr<TAVI::IIterator> it(dist->openIterator(icb.get(), blocksize, version, st));
    EXPECT_STATUS_OK(st);
    ASSERT_TRUE(it);
    EXPECT_EQ(blocksize, 3); // --max-block
    EXPECT_GT(version, 0);
    // Four requests are sent before any answer is read. The five tuples fill blocks of 3 and 2,
    // then come two empty ones, and empty blocks count in the sequence numbers too.
    for (int i = 0; i < 4; ++i)
        it->requestNextBlock(0);
    std::vector<Event> blocks = icb->inbox.take(4);
    ASSERT_EQ(blocks.size(), 4u);
    std::vector<int32_t> tuples;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(blocks[i].method, "onDoubleData");
        EXPECT_EQ(blocks[i].seqNr, i);
        EXPECT_STATUS_OK(blocks[i].status);
        tuples.insert(tuples.end(), blocks[i].ints.begin(), blocks[i].ints.end());
    }
    EXPECT_EQ(blocks[0].doubles, (std::vector<double>{1, 2, 1054.0}));
    EXPECT_EQ(blocks[1].doubles, (std::vector<double>{1420.5, 3}));
    EXPECT_TRUE(blocks[2].doubles.empty()); // the end
    EXPECT_TRUE(blocks[3].doubles.empty()); // and after it
    // The scan runs in ascending order of the first index, then the second, so the flushed tuples
    // are merged with the stored ones: (1,2), (1,4), (2,3), (3,4), (4,1).
    EXPECT_EQ(tuples, (std::vector<int32_t>{AMSTERDAM, BERLIN, AMSTERDAM, ROME, BERLIN, PARIS, PARIS, ROME,
                                            ROME, AMSTERDAM}));

    // A reset starts the scan over under request number 5, and sequence numbers begin again at 0.
    it->reset(5, version, st);
    EXPECT_STATUS_OK(st);
    it->requestNextBlock(4); // stale: dropped without a sequence number
    it->requestNextBlock(5);
    Event first = icb->inbox.take(1).at(0);
    EXPECT_EQ(first.requestNr, 5);
    EXPECT_EQ(first.seqNr, 0);
    EXPECT_EQ(first.ints.at(0), AMSTERDAM);
    // No second event may follow, which shows that the stale request 4 was not merely answered
    // late.
    EXPECT_EQ(icb->inbox.wait(1, 100).size(), 0u);

    // Asks for two blocks from the key (Berlin, Paris) on. Three of the five tuples remain from
    // there, which fills the first block exactly, so the end shows as an empty second block.
    it->requestSearchBlocks(6, 2, {BERLIN, PARIS});
    blocks = icb->inbox.take(2);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].requestNr, 6);
    EXPECT_EQ(blocks[0].doubles, (std::vector<double>{1054.0, 1420.5, 3}));
    EXPECT_TRUE(blocks[1].doubles.empty());
    // Dist has two indices, so a key of one number is refused. The call itself returns nothing;
    // the error arrives as an event.
    it->requestSearchBlocks(7, 1, {BERLIN}); // a key of the wrong length
    EXPECT_TRUE(failed(icb->inbox.take(1).at(0).status));

    // A filtered iterator over int data sends int blocks of the free indices only.
    Ptr<DataCallBack> pcb(new DataCallBack);
    Ptr<TAVI::IData> pop = s.initData("Pop", pcb.get());
    pop->flushInts(2, {BERLIN, year(2000), BERLIN, year(2002), ROME, year(2000)}, {1, 2, 3});
    pcb->inbox.take(1);
    TAVI::Filter f;
    f.domains = {"", ""};
    f.elements = {BERLIN, static_cast<int32_t>(0xBAC4E102u)};
    // The earlier openIterator left its reduced size here, so a request above the limit is set
    // again.
    blocksize = 10;
    Ptr<TAVI::IIterator> fit(pop->openFilteredIterator(icb.get(), f, blocksize, version, st));
    EXPECT_STATUS_OK(st);
    fit->requestNextBlock(0);
    // The callback is shared with the earlier iterator. This works because each event of that scan
    // has been taken before the new request.
    Event b = icb->inbox.take(1).at(0);
    EXPECT_EQ(b.method, "onIntData");
    EXPECT_EQ(b.ints, (std::vector<int32_t>{year(2000), year(2002)}));
    EXPECT_EQ(b.intValues, (std::vector<int32_t>{1, 2}));
    // Strings come as string blocks.
    Ptr<TAVI::IData> motto = s.initData("Motto", cb.get());
    Ptr<TAVI::IIterator> sit(motto->openIterator(icb.get(), blocksize, version, st));
    sit->requestNextBlock(0);
    b = icb->inbox.take(1).at(0);
    EXPECT_EQ(b.method, "onStringData");
    EXPECT_EQ(b.strings, (std::vector<std::string>{"SPQR"}));
}

TEST_F(HostCalls, BadRequestsAreErrorsThatChangeNothing)
{
    const int32_t marker = static_cast<int32_t>(0xDFDFDFDF);
    using Check = std::function<TAVI::Status(Session&)>;
    // A flush's answer is its flushComplete.
    auto flushed = [](Session& s, const char* name, const std::function<void(TAVI::IData*)>& send) {
        Ptr<DataCallBack> cb(new DataCallBack);
        Ptr<TAVI::IData> d =
            std::string(name) == "Fixed" ? s.initSet(name, cb.get()) : s.initData(name, cb.get());
        send(d.get());
        std::vector<Event> got = cb->inbox.take(1);
        return got.empty() ? TAVI::Status() : got[0].status;
    };
    const struct {
        const char* what;
        Check run;
    } cases[] = {
        {"unknown name",
         [](Session& s) {
             std::string n = "Nowhere";
             int32_t t = 1;
             TAVI::Status st;
             EXPECT_FALSE(Ptr<TAVI::IData>(s.remote->getData(n, t, st)));
             return st;
         }},
        {"unknown procedure",
         [](Session& s) {
             std::string n = "Nowhere";
             TAVI::Status st;
             EXPECT_FALSE(Ptr<TAVI::IProcedure>(s.remote->getProcedure(n, st)));
             return st;
         }},
        {"wrong value tag",
         [](Session& s) {
             TAVI::Status st;
             s.data("Rate")->setScalarValue(TAVI::Value("text"), st);
             return st;
         }},
        {"tag 0",
         [](Session& s) {
             TAVI::Status st;
             s.data("Rate")->setScalarValue(TAVI::Value(), st);
             return st;
         }},
        {"write to a read-only scalar",
         [](Session& s) {
             TAVI::Value v;
             // The value has the integer tag that Count is read with, so the refusal comes from
             // the scalar being read-only and not from a wrong tag.
             v.setInt(4);
             TAVI::Status st;
             s.data("Count")->setScalarValue(v, st);
             return st;
         }},
        {"negative element number",
         [&](Session& s) {
             // Only the first index is bad; one invalid number must be enough to refuse the whole
             // tuple.
             return flushed(s, "Dist", [](TAVI::IData* d) { d->flushDoubles(1, {-1, PARIS}, {1.0}); });
         }},
        {"marker element number",
         [&](Session& s) {
             return flushed(s, "Dist", [&](TAVI::IData* d) { d->flushDoubles(1, {marker, PARIS}, {1.0}); });
         }},
        {"tuple of the wrong length",
         [&](Session& s) {
             // One number for a two-dimensional tuple: the index list must hold the dimension
             // times the number of values, here 2.
             return flushed(s, "Dist", [](TAVI::IData* d) { d->flushDoubles(1, {PARIS}, {1.0}); });
         }},
        {"write to read-only data",
         [&](Session& s) {
             return flushed(s, "Motto", [](TAVI::IData* d) { d->flushStrings(1, {PARIS}, {"x"}); });
         }},
        {"insert into a read-only set",
         [&](Session& s) {
             // Berlin is not in Fixed, so an insert that slipped through would show in
             // expectPristine, which wants Amsterdam alone.
             return flushed(s, "Fixed", [](TAVI::IData* d) { d->flushInserts(1, {BERLIN}, false); });
         }},
        {"marker in a find",
         [&](Session& s) {
             TAVI::Value v;
             TAVI::Status st;
             // Unlike the lookup of a tuple that is just not stored, which has a good status, a
             // marker as an index makes find itself fail.
             s.data("Dist")->find({marker, PARIS}, v, st);
             return st;
         }},
        {"initData without a callback",
         [](Session& s) {
             TAVI::Status st;
             s.data("Dist")->initData(nullptr, st);
             return st;
         }},
        {"element space without a callback",
         [](Session& s) {
             TAVI::Status st;
             EXPECT_FALSE(Ptr<TAVI::IElementSpace>(s.remote->getElementSpace("Cities", nullptr, st)));
             return st;
         }},
        {"iterator without a callback",
         [](Session& s) {
             TAVI::Status st;
             int32_t bs = 10, ver = 0;
             EXPECT_FALSE(Ptr<TAVI::IIterator>(s.data("Dist")->openIterator(nullptr, bs, ver, st)));
             return st;
         }},
        {"a second project",
         [](Session& s) {
             TAVI::Status st;
             // The session already has demo open, so even the same project name is refused.
             s.remote->openProject("demo", TAVI::SessionOptions(), st);
             return st;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case gets a new session, and the state is checked in that same session after the
        // bad call, where any partial effect would be seen.
        Session s = open();
        TAVI::Status st = c.run(s);
        EXPECT_TRUE(failed(st)) << describe(st);
        expectPristine(s);
    }
}

TEST_F(HostCalls, FiltersTheLibraryNeverSendsAreRefused)
{
    const int32_t free = static_cast<int32_t>(0xBAC4E102u);
    // Pairs a restricting set with an element for each index; the two lists must be equally long
    // and follow the order of the dimensions.
    auto filter = [](std::vector<std::string> domains, std::vector<int32_t> elements) {
        TAVI::Filter f;
        f.domains = std::move(domains);
        f.elements = std::move(elements);
        return f;
    };
    // A view of Dist restricted to Capitals on its first index, as the base of some cases.
    auto capitals = [&](Session& s, DataCallBack* cb) {
        TAVI::Status st;
        Ptr<TAVI::IData> v(s.data("Dist")->openDataView(filter({"Capitals", ""}, {free, free}), cb, st));
        EXPECT_STATUS_OK(st);
        return v;
    };
    using Check = std::function<TAVI::Status(Session&, DataCallBack*, IteratorCallBack*)>;
    const struct {
        const char* what;
        Check run;
    } cases[] = {
        {"restricting set above the domain",
         [&](Session& s, DataCallBack* cb, IteratorCallBack*) {
             // Cities contains Capitals, so accepting it would widen the view again; a further
             // filter may only narrow.
             TAVI::Status st;
             EXPECT_FALSE(Ptr<TAVI::IData>(
                 capitals(s, cb)->openDataView(filter({"Cities", ""}, {free, free}), cb, st)));
             return st;
         }},
        {"restricting set beside the domain",
         [&](Session& s, DataCallBack* cb, IteratorCallBack*) {
             // Fixed holds Amsterdam, which is no capital, so it cannot serve as a narrower domain
             // for this view.
             TAVI::Status st;
             EXPECT_FALSE(Ptr<TAVI::IData>(
                 capitals(s, cb)->openDataView(filter({"Fixed", ""}, {free, free}), cb, st)));
             return st;
         }},
        {"restricting set above an integer domain",
         [&](Session& s, DataCallBack* cb, IteratorCallBack*) {
             TAVI::Status st;
             EXPECT_FALSE(Ptr<TAVI::IData>(
                 s.data("Pop")->openDataView(filter({"", "Integers"}, {free, free}), cb, st)));
             return st;
         }},
        {"fixed element outside the domain",
         [&](Session& s, DataCallBack* cb, IteratorCallBack*) {
             TAVI::Status st;
             EXPECT_FALSE(
                 Ptr<TAVI::IData>(s.data("Pop")->openDataView(filter({"", ""}, {free, year(1999)}), cb, st)));
             return st;
         }},
        {"fixed element outside the view's domain",
         [&](Session& s, DataCallBack* cb, IteratorCallBack*) {
             // Amsterdam would be valid for Dist itself, but it lies outside Capitals, which is
             // the first domain of this view.
             TAVI::Status st;
             EXPECT_FALSE(Ptr<TAVI::IData>(
                 capitals(s, cb)->openDataView(filter({"", ""}, {AMSTERDAM, free}), cb, st)));
             return st;
         }},
        {"every index fixed for a view with a callback",
         [&](Session& s, DataCallBack* cb, IteratorCallBack*) {
             // The same filter is accepted with a null callback, as a scalar view; passing a
             // callback is what makes it an error.
             TAVI::Status st;
             EXPECT_FALSE(
                 Ptr<TAVI::IData>(s.data("Dist")->openDataView(filter({"", ""}, {PARIS, ROME}), cb, st)));
             return st;
         }},
        {"every index fixed for a filtered iterator",
         [&](Session& s, DataCallBack*, IteratorCallBack* icb) {
             TAVI::Status st;
             int32_t bs = 10, ver = 0;
             EXPECT_FALSE(Ptr<TAVI::IIterator>(
                 s.data("Dist")->openFilteredIterator(icb, filter({"", ""}, {PARIS, ROME}), bs, ver, st)));
             return st;
         }},
        {"an iterator of a scalar view",
         [&](Session& s, DataCallBack*, IteratorCallBack* icb) {
             TAVI::Status st;
             // Opening the scalar view succeeds and is checked, so the failure reported by the
             // case can only come from openIterator, which has no free index to run over.
             Ptr<TAVI::IData> one(s.data("Dist")->openDataView(filter({"", ""}, {PARIS, ROME}), nullptr, st));
             EXPECT_STATUS_OK(st);
             int32_t bs = 10, ver = 0;
             EXPECT_FALSE(Ptr<TAVI::IIterator>(one->openIterator(icb, bs, ver, st)));
             return st;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Session s = open();
        Ptr<DataCallBack> cb(new DataCallBack);
        Ptr<IteratorCallBack> icb(new IteratorCallBack);
        TAVI::Status st = c.run(s, cb.get(), icb.get());
        EXPECT_TRUE(failed(st)) << describe(st);
        // Each refusal in this table must carry message code 4, a stricter check than the other
        // table of bad requests makes.
        EXPECT_EQ(st.messages.at(0).code, 4);
        // The error travels in the returned status alone; neither callback may have received an
        // event.
        EXPECT_EQ(cb->inbox.size(), 0u);
        EXPECT_EQ(icb->inbox.size(), 0u);
        expectPristine(s);
    }
}

TEST_F(HostCalls, BadProjectsAreErrorsNamingTheProblem)
{
    const struct {
        const char* project;
        const char* text;
    } cases[] = {
        {"", "empty"}, {"missing", "missing"}, {"malformed", "malformed.json"}, {"badmodel", "Nowhere"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.project);
        // The session must not have a project yet, since openProject on one that has is an error
        // of its own and would hide the one under test.
        Session s = open("");
        TAVI::Status st;
        s.remote->openProject(c.project, TAVI::SessionOptions(), st);
        // Stops the test on success, because the next check reads the first message.
        ASSERT_TRUE(failed(st));
        EXPECT_NE(st.messages[0].message.find(c.text), std::string::npos) << describe(st);
        EXPECT_TRUE(s.alive());
        // The session stays usable for a good project.
        s.remote->openProject("demo", TAVI::SessionOptions(), st);
        EXPECT_STATUS_OK(st);
    }
}

TEST_F(HostCalls, ClosingReleasesObjects)
{
    Session s = open();
    Ptr<TAVI::IData> rate = s.data("Rate");
    Ptr<TAVI::IProcedure> proc;
    {
        // The inner block keeps this name and status apart from the variables declared further
        // down under the same names.
        std::string n = "Double";
        TAVI::Status st;
        proc = s.remote->getProcedure(n, st);
        EXPECT_STATUS_OK(st);
    }
    TAVI::Status st;
    s.remote->closeAllData(st);
    EXPECT_STATUS_OK(st);
    // The data object is gone; the procedure is not.
    EXPECT_THROW(rate->getCardinality(st), VORI::RemoteNullPointerException);
    Ptr<ProcedureCallBack> pcb(new ProcedureCallBack);
    // The procedure still answers, so closeAllData released the data objects alone.
    EXPECT_EQ(proc->initProcedure(pcb.get(), st), 0);
    EXPECT_STATUS_OK(st);
    Ptr<TAVI::IData> dist = s.data("Dist");
    // Closes a single object; after it, calls through this pointer throw just as they did after
    // closeAllData.
    dist->close();
    EXPECT_THROW(dist->getCardinality(st), VORI::RemoteNullPointerException);

    // Closing the session releases the procedure too, which had survived closeAllData.
    s.remote->close(st);
    EXPECT_STATUS_OK(st);
    s.closed = true;
    EXPECT_THROW(proc->initProcedure(pcb.get(), st), VORI::RemoteNullPointerException);
    // A call on the closed session is an error status.
    std::string n = "Rate";
    int32_t t = 1;
    // The session object itself can still be called: it answers with an error status where the
    // released objects throw. A second close is an error in the same way.
    EXPECT_FALSE(Ptr<TAVI::IData>(s.remote->getData(n, t, st)));
    EXPECT_TRUE(failed(st));
    s.remote->close(st);
    EXPECT_TRUE(failed(st));
    // The host goes on serving new sessions.
    Session next = open();
    // A new session in the same host reads the opening value, so closing the first one has done no
    // harm to others.
    EXPECT_DOUBLE_EQ(next.scalar("Rate").dval, 1.5);
}

} // namespace
} // namespace hosttest
