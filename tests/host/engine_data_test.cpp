/*
 * Drives scalars, sparse tables, filtered views and block iterators by writing through data
 * objects and comparing what comes back. Most tests write through one object and read again by
 * name with value, cardinality or scan, so a result must have reached the common store and not
 * just the object in hand. Views write to and empty the same store as the identifier they were
 * opened on. The iterator tests load their own grid, where each value spells out its tuple, so
 * order and content can be checked without a second table.
 */
#include "engine_support.h"

namespace kelvo3::test {
namespace {

class DataTest : public EngineTest {};

TEST_F(DataTest, ScalarWritesCheckTagRangeAndReadOnlyAndTheDefaultResets)
{
    auto rate = data("Rate");
    EXPECT_OK(rate->setScalarValue(Value::ofDouble(2.5)));
    EXPECT_EQ(value("Rate").dval, 2.5);
    EXPECT_EQ(cardinality("Rate"), 1);
    // An integer is not converted for a double scalar: the write is refused, and the stored 2.5
    // must survive the refusal.
    EXPECT_FALSE(rate->setScalarValue(Value::ofInt(2)).ok());
    EXPECT_EQ(value("Rate").dval, 2.5);

    // Writing the default: no stored value any more.
    EXPECT_OK(rate->setScalarValue(Value::ofDouble(0)));
    Value v;
    bool found = true;
    // Finding nothing is not an error. The call succeeds, v receives the default with its tag, and
    // only found tells it from a stored value; found starts true so that a call leaving it
    // untouched fails the test.
    EXPECT_OK(rate->find({}, v, found));
    EXPECT_FALSE(found);
    EXPECT_EQ(v.tag, DoubleTag);
    EXPECT_EQ(cardinality("Rate"), 0);

    auto level = data("Level");
    EXPECT_OK(level->setScalarValue(Value::ofInt(1)));
    // Emptying goes back to the default of the identifier, here 7, not to zero.
    EXPECT_OK(level->empty());
    EXPECT_EQ(value("Level").ival, 7);

    // Count is read-only: both ways of changing it, a write and an emptying, are refused and its 3
    // stays.
    EXPECT_FALSE(data("Count")->setScalarValue(Value::ofInt(4)).ok());
    EXPECT_FALSE(data("Count")->empty().ok());
    EXPECT_EQ(value("Count").ival, 3);

    auto capital = data("Capital");
    EXPECT_FALSE(capital->setScalarValue(Value::ofElement(AMSTERDAM)).ok()) << "outside the range Capitals";
    EXPECT_FALSE(capital->setScalarValue(Value::ofInt(PARIS)).ok()) << "tag 2 for an element";
    EXPECT_OK(capital->setScalarValue(Value::ofElement(PARIS)));
    EXPECT_OK(capital->setScalarValue(Value::ofElement(0))); // the empty element
    std::string range;
    EXPECT_OK(capital->getRange(range));
    EXPECT_EQ(range, "Capitals");

    auto title = data("Title");
    Value text = Value::ofString("x");
    text.dval = 99; // fields the tag does not select are not stored
    EXPECT_OK(title->setScalarValue(text));
    Value def, val;
    bool readOnly = true;
    // One call gives the default, the current value and the read-only flag. The flag starts true,
    // so the false expected below has to come from the call.
    EXPECT_OK(title->initScalar(def, val, readOnly));
    EXPECT_EQ(val.sval, "x");
    EXPECT_EQ(val.dval, 0);
    EXPECT_EQ(def.tag, StringTag);
    EXPECT_FALSE(readOnly);
}

TEST_F(DataTest, FiltersNarrowTheDomainLevelByLevel)
{
    auto dist = data("Dist");
    // Tuples are passed flat, two numbers to a value: (Amsterdam, Rome) is 1, (Berlin, Rome) is 2,
    // (Rome, Berlin) is 3. With (Berlin, Paris) and (Paris, Rome) from the project the table holds
    // five entries.
    EXPECT_OK(dist->flushDoubles({AMSTERDAM, ROME, BERLIN, ROME, ROME, BERLIN}, {1, 2, 3}));
    // Two levels below the domain Cities; then a view of that view, narrower still.
    DataPtr capitals, south, fromRome;
    EXPECT_OK(dist->openDataView({{"Capitals", ""}, {NO_RESTRICTION, NO_RESTRICTION}}, capitals));
    EXPECT_OK(capitals->openDataView({{"South", ""}, {NO_RESTRICTION, NO_RESTRICTION}}, south));
    EXPECT_OK(south->openDataView({{"", ""}, {ROME, NO_RESTRICTION}}, fromRome));
    int32_t c = 0;
    EXPECT_OK(capitals->getCardinality(c));
    EXPECT_EQ(c, 4); // all but (Amsterdam, Rome)
    // Of the four entries left by Capitals only (Rome, Berlin) starts in South, so the filters of
    // both levels hold together.
    EXPECT_OK(south->getCardinality(c));
    EXPECT_EQ(c, 1);
    DataInfo info;
    EXPECT_OK(south->initData(info));
    // An index reports its narrowest set, and an index without a filter keeps the set it was
    // declared over.
    EXPECT_EQ(info.domainSets, (std::vector<std::string>{"South", "Cities"}));
    EXPECT_OK(fromRome->getCardinality(c));
    EXPECT_EQ(c, 1);
    EXPECT_FALSE(fromRome->scalarView());
    // Fixing the last free index of that view: a scalar view, still fine.
    DataPtr one;
    // The filter still has one place for each index of Dist. Index 0 passes no restriction and
    // keeps the Rome fixed one level up, so the value read is that of (Rome, Berlin).
    EXPECT_OK(fromRome->openDataView({{"", ""}, {NO_RESTRICTION, BERLIN}}, one));
    EXPECT_TRUE(one->scalarView());
    Value def, val;
    bool readOnly = true;
    EXPECT_OK(one->initScalar(def, val, readOnly));
    EXPECT_EQ(val.dval, 3.0);
}

TEST_F(DataTest, FlushesWriteFreeIndicesAndDefaultValuesRemoveEntries)
{
    auto dist = data("Dist");
    EXPECT_OK(dist->flushDoubles({AMSTERDAM, ROME, BERLIN, PARIS, ROME, ROME}, {1.0, 2.0, 3.0}));
    // Three tuples are written but (Berlin, Paris) was there already and is overwritten; the
    // project's (Paris, Rome) makes the fourth.
    EXPECT_EQ(cardinality("Dist"), 4);
    EXPECT_EQ(value("Dist", {BERLIN, PARIS}).dval, 2.0);
    // The default removes; a later duplicate in one flush wins.
    EXPECT_OK(dist->flushDoubles({ROME, ROME, BERLIN, PARIS, ROME, ROME}, {5.0, 0.0, 6.0}));
    // Within this flush (Rome, Rome) first becomes 5 and then 6, while the 0 for (Berlin, Paris)
    // takes that entry out: four entries become three.
    EXPECT_EQ(cardinality("Dist"), 3);
    EXPECT_EQ(value("Dist", {ROME, ROME}).dval, 6.0);
    bool found = true;
    Value v;
    EXPECT_OK(dist->find({BERLIN, PARIS}, v, found));
    EXPECT_FALSE(found);
    EXPECT_EQ(v.dval, 0.0);
    EXPECT_OK(dist->flushDoubles({AMSTERDAM, ROME}, {0.0}));
    EXPECT_EQ(cardinality("Dist"), 2);

    EXPECT_OK(data("Pop")->flushInts({BERLIN, year(2001)}, {3500000}));
    EXPECT_EQ(value("Pop", {BERLIN, year(2001)}).ival, 3500000);
    // Element values travel as plain integers through flushInts, yet read back with the element
    // tag, as the type belongs to the identifier and not to the call.
    EXPECT_OK(data("Grade")->flushInts({AMSTERDAM, PARIS}, {ROME, 0}));
    EXPECT_EQ(value("Grade", {AMSTERDAM}).tag, ElementTag);
    EXPECT_EQ(value("Grade", {AMSTERDAM}).ival, ROME);
    EXPECT_OK(data("Note")->flushStrings({ROME}, {"warm"}));
    EXPECT_EQ(value("Note", {ROME}).sval, "warm");
    EXPECT_EQ(value("Note", {PARIS}).sval, "-");
}

TEST_F(DataTest, ViewsListTheirFreeIndicesAndCountOnlyTheirPart)
{
    auto dist = data("Dist");
    EXPECT_OK(dist->flushDoubles({AMSTERDAM, BERLIN, AMSTERDAM, ROME, BERLIN, ROME}, {1, 2, 3}));
    // Index 0 fixed to Berlin: tuples name index 1 only.
    DataPtr fromBerlin;
    EXPECT_OK(dist->openDataView({{"", ""}, {BERLIN, NO_RESTRICTION}}, fromBerlin));
    int32_t c = 0;
    EXPECT_OK(fromBerlin->getCardinality(c));
    EXPECT_EQ(c, 2); // (Berlin, Paris) from the project and (Berlin, Rome)
    // The view supplies the fixed Berlin, so one number makes a tuple and the value lands at
    // (Berlin, Amsterdam) in Dist.
    EXPECT_OK(fromBerlin->flushDoubles({AMSTERDAM}, {7}));
    EXPECT_EQ(value("Dist", {BERLIN, AMSTERDAM}).dval, 7.0);
    Value v;
    bool found = false;
    EXPECT_OK(fromBerlin->find({ROME}, v, found));
    EXPECT_TRUE(found);
    EXPECT_EQ(v.dval, 3.0);
    DataInfo info;
    EXPECT_OK(fromBerlin->initData(info));
    // Only free indices count towards the dimension: one of two is fixed, which leaves 1.
    EXPECT_EQ(info.dimension, 1);

    // Index 1 restricted to Capitals: Amsterdam entries are outside.
    DataPtr toCapitals;
    EXPECT_OK(dist->openDataView({{"", "Capitals"}, {NO_RESTRICTION, NO_RESTRICTION}}, toCapitals));
    EXPECT_OK(toCapitals->getCardinality(c));
    EXPECT_EQ(c, 5); // all but (Berlin, Amsterdam)
    EXPECT_FALSE(toCapitals->flushDoubles({ROME, AMSTERDAM}, {1}).ok()) << "outside the view's set";
    auto blocks = scan(toCapitals, 100);
    // Five entries fit into one block of 100; the second block is the empty one that marks the
    // end.
    ASSERT_EQ(blocks.size(), 2u);
    // Entries come in store order, by index 0 and then index 1, not in the order they were
    // written.
    EXPECT_EQ(blocks[0].tuples, (std::vector<int32_t>{AMSTERDAM, BERLIN, AMSTERDAM, ROME, BERLIN, PARIS,
                                                      BERLIN, ROME, PARIS, ROME}));

    // Every index fixed: a scalar view.
    DataPtr one;
    EXPECT_OK(dist->openDataView({{"", ""}, {PARIS, ROME}}, one));
    Value def, val;
    bool readOnly = true;
    EXPECT_OK(one->initScalar(def, val, readOnly));
    EXPECT_EQ(val.dval, 1420.5);
    EXPECT_OK(one->setScalarValue(Value::ofDouble(1421)));
    EXPECT_EQ(value("Dist", {PARIS, ROME}).dval, 1421.0);
    EXPECT_OK(one->empty());
    EXPECT_OK(one->getCardinality(c));
    EXPECT_EQ(c, 0);
    // Emptying a view removes just the entries it shows. (Paris, Rome) went above, so this takes
    // out the remaining four with a destination in Capitals.
    EXPECT_OK(toCapitals->empty());
    EXPECT_EQ(cardinality("Dist"), 1); // (Berlin, Amsterdam) is outside that view
}

// A grid of 30 x 30 labels with every other tuple set: 450 values.
class IteratorTest : public EngineTest {
protected:
    // Writes the grid project to disk, opens it and fills V. A derived fixture has to set maxBlock
    // before calling this, because the settings are handed over when the project is opened.
    void SetUp() override
    {
        std::string labels;
        for (int i = 0; i < 30; ++i)
            labels += (i ? ",\"L" : "\"L") + std::to_string(i) + "\"";
        dir.write("grid.json", R"({"sets": [{"name": "G", "labels": [)" + labels +
                                   R"(]}], "data": [{"name": "V", "index": ["G", "G"], "type": "double"}]})");
        Settings s;
        s.projectRoot = dir.path();
        s.maxBlock = maxBlock;
        open("grid", s);
        std::vector<int32_t> tuples;
        std::vector<double> values;
        // A row has 15 columns of its own parity, so 30 rows give 450 tuples. The value is a * 100
        // + b: (17, 5) holds 1705.
        for (int32_t a = 30; a >= 1; --a) // written out of order on purpose
            for (int32_t b = 1; b <= 30; ++b)
                if ((a + b) % 2 == 0) {
                    tuples.insert(tuples.end(), {a, b});
                    values.push_back(a * 100 + b);
                }
        EXPECT_OK(data("V")->flushDoubles(tuples, values));
    }
    TempDir dir;
    // With 0 a block may hold all 450 values when the request asks for 1000.
    int maxBlock = 0;
};

TEST_F(IteratorTest, AFullScanSendsBlocksInStoreOrderThenEmptyOnes)
{
    for (int32_t size : {1, 7, 64, 450, 1000}) {
        auto blocks = scan(data("V"), size, 3);
        // Rounds up: size 7 needs (450 + 6) / 7 = 65 blocks, the last with 2 values, and size 450
        // exactly one. The scan adds the empty block that ends it.
        const std::size_t full = (450 + size - 1) / size;
        ASSERT_EQ(blocks.size(), full + 1) << size;
        // Starts below every tuple and lives outside the block loop, so the strict comparison also
        // catches a repeat or a step back between two blocks.
        std::vector<int32_t> last{INT32_MIN, INT32_MIN};
        std::size_t values = 0;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            const Block& b = blocks[i];
            EXPECT_EQ(b.seqNr, static_cast<int32_t>(i));
            EXPECT_EQ(b.requestNr, 3);
            EXPECT_TRUE(b.status.ok());
            EXPECT_LE(b.count(), static_cast<std::size_t>(size));
            ASSERT_EQ(b.tuples.size(), 2 * b.count());
            for (std::size_t k = 0; k < b.count(); ++k) {
                std::vector<int32_t> t{b.tuples[2 * k], b.tuples[2 * k + 1]};
                EXPECT_LT(last, t);
                EXPECT_EQ(b.doubles[k], t[0] * 100 + t[1]);
                last = t;
            }
            values += b.count();
        }
        EXPECT_EQ(values, 450u);
    }
}

TEST_F(IteratorTest, AfterTheEndEveryRequestGetsAnEmptyBlock)
{
    IteratorPtr it;
    int32_t size = 450, version = 0;
    EXPECT_OK(data("V")->openIterator(size, version, it));
    EXPECT_EQ(it->requestNextBlock(0)->count(), 450u);
    // The first block took exactly all the values and says nothing about the end; only this empty
    // one does.
    EXPECT_EQ(it->requestNextBlock(0)->count(), 0u);
    EXPECT_OK(data("V")->flushDoubles({1, 2}, {5})); // new data after the end is not picked up
    auto b = it->requestNextBlock(0);
    EXPECT_EQ(b->count(), 0u);
    // Empty blocks use sequence numbers too: 0 was the data, 1 and 2 came after the end.
    EXPECT_EQ(b->seqNr, 2);
}

TEST_F(IteratorTest, ResetAndSearchRestartAndStaleRequestsUseNoSequenceNumber)
{
    IteratorPtr it;
    int32_t size = 10, version = 0;
    EXPECT_OK(data("V")->openIterator(size, version, it));
    EXPECT_EQ(it->requestNextBlock(0)->seqNr, 0);
    EXPECT_EQ(it->requestNextBlock(0)->seqNr, 1);

    int32_t v2 = -1;
    // A reset makes 5 the first valid request number and starts both the scan and the sequence
    // again. The version is the old one since nothing was written.
    EXPECT_OK(it->reset(5, v2));
    EXPECT_EQ(v2, version);
    // A stale request gets no block at all, and the next valid one still starts at 0.
    EXPECT_FALSE(it->requestNextBlock(4).has_value());
    auto first = it->requestNextBlock(5);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->seqNr, 0);
    EXPECT_EQ(first->tuples[0], 1);
    EXPECT_EQ(first->tuples[1], 1);
    EXPECT_EQ(it->requestNextBlock(9)->seqNr, 1); // numbers above the first valid one are answered

    // Search from (17, 4): the first tuple not below it is (17, 5).
    auto found = it->requestSearchBlocks(8, 3, {17, 4});
    ASSERT_EQ(found.size(), 3u);
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(found[i].seqNr, i);
        EXPECT_EQ(found[i].requestNr, 8);
        EXPECT_EQ(found[i].count(), 10u);
    }
    EXPECT_EQ(found[0].tuples[0], 17);
    EXPECT_EQ(found[0].tuples[1], 5);
    // The search moved the first valid number to 8, so 7 is now stale. Its three blocks used 0 to
    // 2, and the scan goes on from them with 3.
    EXPECT_FALSE(it->requestNextBlock(7).has_value());
    EXPECT_EQ(it->requestNextBlock(8)->seqNr, 3);
    // Beyond the last tuple: the first block is already the end.
    auto none = it->requestSearchBlocks(9, 2, {31, 0});
    ASSERT_EQ(none.size(), 2u);
    EXPECT_EQ(none[0].count(), 0u);
    EXPECT_EQ(none[1].count(), 0u);
    // The largest ring a library keeps is answered in full.
    auto ring = it->requestSearchBlocks(10, Wire::MaxBlocksAhead + 1, {1, 1});
    ASSERT_EQ(ring.size(), static_cast<size_t>(Wire::MaxBlocksAhead + 1));
    EXPECT_TRUE(ring.back().status.ok());
}

TEST_F(IteratorTest, AFilteredIteratorListsOnlyTheFreeIndex)
{
    IteratorPtr it;
    int32_t size = 100, version = 0;
    // Column 4 holds the even rows 2 to 30, which makes 15 values, the first being 2 * 100 + 4 =
    // 204.
    EXPECT_OK(data("V")->openFilteredIterator({{"", ""}, {NO_RESTRICTION, 4}}, size, version, it));
    auto b = it->requestNextBlock(0);
    ASSERT_EQ(b->count(), 15u);
    EXPECT_EQ(b->tuples.size(), 15u);
    EXPECT_EQ(b->tuples[0], 2);
    EXPECT_EQ(b->doubles[0], 204);
    EXPECT_EQ(it->requestNextBlock(0)->count(), 0u);

    EXPECT_OK(data("V")->openFilteredIterator({{"", ""}, {6, NO_RESTRICTION}}, size, version, it));
    // The search key names free indices only. Row 6 has no column 9, so the search begins at 10.
    auto search = it->requestSearchBlocks(1, 1, {9});
    EXPECT_EQ(search[0].tuples.front(), 10);
    EXPECT_EQ(search[0].count(), 11u); // 10, 12, ..., 30
}

// Runs the same grid with blocks capped at 25, set before the base SetUp opens the project.
class CappedIteratorTest : public IteratorTest {
protected:
    void SetUp() override
    {
        maxBlock = 25;
        IteratorTest::SetUp();
    }
};

TEST_F(CappedIteratorTest, MaxBlockCapsTheAnsweredBlockSize)
{
    IteratorPtr it;
    // The size goes in as a wish and comes back as what will be used: 100 is cut to 25, while 10
    // below the cap is kept.
    int32_t size = 100, version = 0;
    EXPECT_OK(data("V")->openIterator(size, version, it));
    EXPECT_EQ(size, 25);
    EXPECT_EQ(it->requestNextBlock(0)->count(), 25u);
    size = 10;
    EXPECT_OK(data("V")->openIterator(size, version, it));
    EXPECT_EQ(size, 10);
}

TEST_F(DataTest, VersionsRiseOnEveryChangeAndChangesAreReportedOnce)
{
    // Loading the project does not count as a change.
    EXPECT_TRUE(changedData().empty());
    IteratorPtr it;
    int32_t size = 10, v0 = 0;
    EXPECT_OK(data("Dist")->openIterator(size, v0, it));
    // Listed once each and in name order, whatever the order of the writes.
    EXPECT_OK(data("Rate")->setScalarValue(Value::ofDouble(8)));
    EXPECT_OK(data("Dist")->flushDoubles({ROME, ROME}, {1}));
    EXPECT_OK(data("Dist")->flushDoubles({ROME, PARIS}, {2}));
    // Reading the list also clears it, which is why the second call below is empty.
    auto changes = changedData();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].name, "Dist");
    // Each of the two flushes raised the version by one.
    EXPECT_EQ(changes[0].version, v0 + 2);
    EXPECT_EQ(changes[1].name, "Rate");
    EXPECT_TRUE(changedData().empty());

    int32_t v1 = 0;
    EXPECT_OK(it->reset(1, v1));
    EXPECT_EQ(v1, v0 + 2);
    // A write of the value already held changes nothing.
    EXPECT_OK(data("Rate")->setScalarValue(Value::ofDouble(8)));
    EXPECT_TRUE(changedData().empty());
    EXPECT_OK(data("Dist")->empty());
    changes = changedData();
    ASSERT_EQ(changes.size(), 1u);
    // Emptying counts as one change however many entries go, so v0 + 2 becomes v0 + 3.
    EXPECT_EQ(changes[0].version, v0 + 3);
}

TEST_F(DataTest, ClosingReleasesObjectsAndLaterCallsFail)
{
    auto rate = data("Rate");
    auto dist = data("Dist");
    IteratorPtr it;
    int32_t size = 10, version = 0;
    EXPECT_OK(dist->openIterator(size, version, it));
    auto cities = space("Cities");
    rate->close();
    Status s = rate->setScalarValue(Value::ofDouble(3));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.messages.at(0).first, StateConflict);
    // Closing Rate leaves other objects of the session usable; size merely receives the count
    // here.
    EXPECT_OK(dist->getCardinality(size));

    EXPECT_OK(session->closeAllData());
    EXPECT_FALSE(dist->getCardinality(size).ok());
    std::vector<LabelChunk> chunks;
    EXPECT_FALSE(cities->getLabels(chunks).ok());
    // An iterator whose data was closed still answers, with a failed status in the block. No block
    // at all would mean a stale request.
    auto b = it->requestNextBlock(0);
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->status.ok());
    // The refused write of 3 left no mark: the value is still the project's 1.5.
    EXPECT_EQ(value("Rate").dval, 1.5); // reopened objects work

    EXPECT_OK(session->close());
    EXPECT_FALSE(session->closeAllData().ok());
}

} // namespace
} // namespace kelvo3::test
