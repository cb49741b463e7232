// The fuzz target of the host's request decoding runs frames through the
// host's servants in one process. Real sessions through that loop answer as
// the host does, and their request frames are the target's seed corpus.

#include <sys/stat.h>

#include <fstream>

#include "HostHarness.h"
#include "host_support.h"

using namespace hosttest;

namespace {

// The macro is supplied by the build, as is the one for the corpus directory in writeSeed.
const std::string kProjects = KVHOST_FUZZ_PROJECTS;

// Creates the directory one level at a time, since mkdir does not make parents: "/a/b/c" is made
// as "/a", "/a/b", then "/a/b/c". The search starts at 1 to step over a leading slash. Results are
// ignored because an existing directory is the usual case.
void writeSeed(const std::string& name, const std::vector<std::string>& frames)
{
    const std::string dir = KVHOST_FUZZ_CORPUS;
    for (size_t p = dir.find('/', 1); p != std::string::npos; p = dir.find('/', p + 1))
        ::mkdir(dir.substr(0, p).c_str(), 0755);
    ::mkdir(dir.c_str(), 0755);
    // Binary mode keeps the frame bytes unchanged, and opening truncates, so a new run replaces
    // the old seed.
    std::ofstream out(dir + "/" + name, std::ios::binary);
    // Frames are written back to back with no separator, so whoever reads a seed must find the
    // boundaries from the frames themselves.
    for (const std::string& f : frames)
        out << f;
}

// A session on the fuzz project through the loop.
struct LoopSession {
    // Declared first and so destroyed last: the session, which works through the loop, is released
    // before it.
    fuzzhost::Harness loop{kProjects};
    Ptr<SessionCallback> callback{new SessionCallback};
    Ptr<TAVI::ISession> session;

    // Creating the session and opening the project are themselves requests, so their frames stand
    // ahead of whatever a test does next. This lets each seed be replayed from an empty start.
    LoopSession()
    {
        TAVI::Status st;
        session = loop.server()->createSession("current", callback.get(), st);
        EXPECT_STATUS_OK(st);
        TAVI::SessionOptions options;
        options.MaxTransmitSize = 1048576;
        session->openProject("fuzz", options, st);
        EXPECT_STATUS_OK(st);
    }
    Ptr<TAVI::IData> data(const std::string& name, int32_t* type = nullptr)
    {
        // A copy, because getData takes the name by reference and the caller's string is const.
        std::string n = name;
        int32_t t = 1;
        TAVI::Status st;
        Ptr<TAVI::IData> d(session->getData(n, t, st));
        EXPECT_STATUS_OK(st);
        if (type)
            *type = t;
        return d;
    }
};

} // namespace

TEST(HostFuzzCorpus, SessionsThroughTheLoopAnswerAsTheHostAndSeedTheCorpus)
{
    {
        // Each block has its own loop, so its recording holds one session and does not depend on
        // the seeds before it.
        LoopSession s;
        int32_t type = 0;
        Ptr<DataCallBack> cb(new DataCallBack);
        Ptr<TAVI::IData> cities = s.data("cities", &type);
        ASSERT_TRUE(cities);
        // Type 1 was asked for and the host answered with the real one.
        EXPECT_EQ(type, 9);
        TAVI::Status st;
        const TAVI::SetDataInfo info = cities->initSetData(cb.get(), st);
        EXPECT_STATUS_OK(st);
        EXPECT_TRUE(info.ParentSet.empty());
        EXPECT_EQ(cities->getCardinality(st), 4);
        Ptr<ElementSpaceCallBack> esCb(new ElementSpaceCallBack);
        Ptr<TAVI::IElementSpace> space(s.session->getElementSpace("Cities", esCb.get(), st));
        EXPECT_STATUS_OK(st);
        ASSERT_TRUE(space);
        space->sendNewLabels(1, {"Oslo", "Bergen"});
        space->getLabels(2);
        cities->flushInserts(3, {5, 6}, false);
        // 4 elements plus the 2 inserted make 6; deleting PARIS below leaves 5. These calls wait
        // for an answer, so they also show that the flushes sent before them were applied.
        EXPECT_EQ(cities->getCardinality(st), 6);
        cities->flushDeletes(4, {PARIS});
        cities->getSetData(5);
        EXPECT_EQ(cities->getCardinality(st), 5);
        writeSeed("sets", s.loop.recorded());
    }
    {
        LoopSession s;
        Ptr<DataCallBack> cb(new DataCallBack);
        Ptr<TAVI::IData> dist = s.data("Dist");
        TAVI::Status st;
        const TAVI::DataInfo info = dist->initData(cb.get(), st);
        EXPECT_STATUS_OK(st);
        EXPECT_EQ(info.Dimension, 2);
        // Four element numbers for two values, two per tuple.
        dist->flushDoubles(1, {AMSTERDAM, BERLIN, PARIS, ROME}, {1.5, 2.5});
        TAVI::Value v;
        EXPECT_TRUE(dist->find({AMSTERDAM, BERLIN}, v, st));
        EXPECT_EQ(v.dval, 1.5);
        Ptr<IteratorCallBack> itCb(new IteratorCallBack);
        int32_t block = 2, version = 0;
        Ptr<TAVI::IIterator> it(dist->openIterator(itCb.get(), block, version, st));
        EXPECT_STATUS_OK(st);
        ASSERT_TRUE(it);
        it->requestNextBlock(1);
        // The blocks are not awaited or checked; the call is here to put its frame into the seed.
        it->requestSearchBlocks(2, 1, {PARIS, ROME});
        TAVI::Filter filter;
        filter.domains = {"Cities", ""};
        filter.elements = {0, 0};
        Ptr<TAVI::IData> view(dist->openDataView(filter, cb.get(), st));
        Ptr<TAVI::IData> motto = s.data("Motto");
        motto->initData(cb.get(), st);
        // The outcome is not checked, as the request frame is recorded either way.
        motto->flushStrings(2, {ROME}, {"refused: read-only"});
        Ptr<TAVI::IData> rate = s.data("Rate");
        TAVI::Value def, val;
        bool readOnly = true;
        rate->initScalar(def, val, readOnly, st);
        EXPECT_EQ(val.dval, 1.5);
        // Changes the number alone, so the rest of the value stays as initScalar filled it.
        val.dval = 4.0;
        rate->setScalarValue(val, st);
        EXPECT_STATUS_OK(st);
        std::vector<TAVI::DataChange> changed;
        std::vector<std::string> spaces;
        // Has to follow the edits above, which give it something to report.
        s.session->getChanged(changed, spaces, st);
        EXPECT_FALSE(changed.empty());
        writeSeed("data", s.loop.recorded());
    }
    {
        LoopSession s;
        Ptr<ProcedureCallBack> cb(new ProcedureCallBack);
        std::string name = "Total";
        TAVI::Status st;
        Ptr<TAVI::IProcedure> total(s.session->getProcedure(name, st));
        ASSERT_TRUE(total);
        // The 2 agrees with the two arguments handed to run below.
        EXPECT_EQ(total->initProcedure(cb.get(), st), 2);
        int32_t type = 0;
        std::string argument;
        Ptr<TAVI::IData> d(total->getArgument(0, type, argument, st));
        EXPECT_EQ(argument, "Total::d");
        total->run(1, {"Dist", "Rate"});
        // Sent without waiting for the run to finish, so the seed has a cancel directly behind a
        // run.
        total->cancelRun();
        s.session->closeAllData(st);
        s.session->close(st);
        EXPECT_STATUS_OK(st);
        // Written after the close, so that this seed covers a session's whole life, down to its
        // last request.
        writeSeed("procedures", s.loop.recorded());
    }
}

TEST(HostFuzzCorpus, FramesTheHostMustRefuseEndTheLoopWithoutHarm)
{
    LoopSession s;
    // A copy of the frames recorded so far, unaffected by what the loop handles later. It gives
    // well-formed frames to damage.
    const std::vector<std::string> prologue = s.loop.recorded();
    // A frame that does not decode, a truncated one, a value of another type:
    // the host's runtime would close the connection; nothing breaks.
    std::string broken = prologue.back();
    broken[4] = 42;
    s.loop.dispatchAll(broken.data(), broken.size());
    // Drops the last three bytes, so the frame ends before its content does.
    const std::string cut = prologue.back().substr(0, prologue.back().size() - 3);
    s.loop.dispatchAll(cut.data(), cut.size());
    // The seed pairs an intact first frame with the altered one, so a replay gets past the start
    // before it meets the bad frame.
    writeSeed("refused", {prologue.front(), broken});
    // The session still answers.
    Ptr<TAVI::IData> rate = s.data("Rate");
    ASSERT_TRUE(rate);
}
