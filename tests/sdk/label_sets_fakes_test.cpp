// Label element spaces and label root sets against fake host objects, for
// what the bundled host cannot show: loads that time out or arrive late,
// a space that changes without its set, chunks the host would never send,
// labels that differ only in case, an empty label array.

#include <chrono>
#include <thread>

#include "BaseSetIterator.h"
#include "LabelElementSpace.h"
#include "LabelRootSet.h"
#include "SessionTestSupport.h"

using namespace sdktest;
using tavi4cxx::ElNr;
using tavi4cxx::ElNrNotFound;

namespace {

using Texts = std::vector<std::string>;

// A session on a fake host whose only identifier is the root set "Cities".
struct CitiesHost {
    explicit CitiesHost(std::vector<std::string> labels, int silentLoads = 0)
        : host([](kelvo::IConfig& c) { c.setTimeout(1); })
    {
        host.remote->spaceLabels["Cities"] = std::move(labels);
        host.remote->silentLoads["Cities"] = silentLoads;
        host.remote->data["Cities"] = {[this] {
                                           data = new RecordingRemoteData("Cities", &host.log);
                                           data->session = host.session;
                                           return data;
                                       },
                                       Wire::RootSet, ""};
        host.session->setCallBack(&host.callback);
    }
    kelvo::ISetData* open()
    {
        kelvo::ISetData* set = host.session->openSet("Cities");
        EXPECT_NE(set, nullptr) << ::testing::PrintToString(last());
        return set;
    }
    FakeElementSpace* fake() { return host.remote->spaces["Cities"]; }
    tavi4cxx::LabelElementSpace* space()
    {
        return dynamic_cast<tavi4cxx::LabelElementSpace*>(
            host.session->getElementSpaceRegistry().at("Cities"));
    }
    Texts last()
    {
        if (host.callback.calls.empty())
            return {};
        Texts out = texts(host.callback.calls.back());
        host.callback.calls.clear();
        return out;
    }

    FakeHost host;
    RecordingRemoteData* data = nullptr;
};

// A space loaded from one chunk of labels, without a host.
struct LoadedSpace {
    explicit LoadedSpace(const std::vector<std::string>& labels)
        : data(new tavi4cxx::LabelElementSpaceData(host.session->getCallBackField(), "Cities")),
          space(data, host.session, "Cities")
    {
        data->onElementNames(data->nextRequestNumber(), static_cast<int32_t>(labels.size()), 0, labels,
                             TAVI::Status());
    }
    FakeHost host;
    tavi4cxx::LabelElementSpaceData* data;
    tavi4cxx::LabelElementSpace space;
};

} // namespace

TEST(LabelSpaces, ALoadThatTimedOutIsAskedForAgainByTheNextLookUp)
{
    CitiesHost f({"", "Amsterdam", "Berlin"}, 1);
    kelvo::ISetData* cities = f.open();
    EXPECT_FALSE(cities->contains("Berlin"));
    EXPECT_EQ(f.last(), (Texts{"7 Cities: Timeout while waiting for labels."}));
    // A late chunk of the abandoned load is dropped.
    f.fake()->deliver(f.fake()->loadRequests.at(0));
    EXPECT_TRUE(cities->contains("berlin"));
    EXPECT_EQ(f.last(), Texts{});
    ASSERT_EQ(f.fake()->loadRequests.size(), 2u);
    EXPECT_NE(f.fake()->loadRequests[0], f.fake()->loadRequests[1]);
}

TEST(LabelSpaces, AReloadMakesRootSetIteratorsOutOfDateAndLookUpsWaitForIt)
{
    CitiesHost f({"", "Amsterdam", "Berlin"});
    kelvo::ISetData* cities = f.open();
    auto* root = dynamic_cast<tavi4cxx::LabelRootSet*>(cities);
    ASSERT_NE(root, nullptr);
    kelvo::ISetIterator* it = cities->createIterator();
    ASSERT_TRUE(it && it->next());
    f.fake()->setLabels({"", "Amsterdam", "Berlin", "Oslo"});
    f.fake()->holdLoads = true;
    // Only the space changed, not the set: the iterator walked the old holes.
    f.host.session->onElementSpaceChange({"Cities"});
    EXPECT_FALSE(it->next());
    EXPECT_EQ(f.last(), (Texts{"5 Cities: Iterator out of date."}));
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        f.fake()->deliver(f.fake()->loadRequests.back());
    });
    // The label map of the load under way is not read before it is complete.
    EXPECT_EQ(root->findLabelInSet("oslo"), 3);
    late.join();
    it->reset();
    std::vector<std::string> walked;
    while (it->next())
        walked.push_back(it->element()->getLabel());
    EXPECT_EQ(walked, (std::vector<std::string>{"Amsterdam", "Berlin", "Oslo"}));
    EXPECT_EQ(f.last(), Texts{});
    it->close();
}

TEST(LabelSpaces, ChunksThatOverlapOrChangeTheTotalAreRefusedWithNothingWritten)
{
    struct Chunk {
        int32_t total, offset;
        std::vector<std::string> names;
    };
    struct Case {
        const char* what;
        std::vector<Chunk> chunks;
        const char* message;
    };
    const Case cases[] = {
        {"overlap",
         {{4, 0, {"", "a"}}, {4, 1, {"b"}}},
         "9 Cities: getLabels: The host sent labels over labels it had sent already."},
        {"total changed",
         {{4, 0, {"", "a"}}, {5, 2, {"b", "c"}}},
         "9 Cities: getLabels: The host changed the number of labels within one load."},
        {"past the total",
         {{4, 0, {"", "a"}}, {4, 3, {"b", "c"}}},
         "9 Cities: getLabels: The host sent labels outside the announced range."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeHost host;
        auto* data = new tavi4cxx::LabelElementSpaceData(host.session->getCallBackField(), "Cities");
        tavi4cxx::LabelElementSpace space(data, host.session, "Cities");
        const int request = data->nextRequestNumber();
        for (const Chunk& chunk : c.chunks)
            data->onElementNames(request, chunk.total, chunk.offset, chunk.names, TAVI::Status());
        // Nothing of the refused chunk was written.
        ASSERT_NE(data->labelAt(1), nullptr);
        EXPECT_EQ(*data->labelAt(1), "a");
        EXPECT_EQ(*data->labelAt(2), "");
        try {
            space.findElement("a");
            FAIL() << "no error";
        } catch (const tavi4cxx::InternalException& e) {
            EXPECT_EQ(texts(e.getMessages()), (Texts{c.message}));
        }
    }
}

TEST(LabelSpaces, LookUpsOfCaseVariantsHighBytesAndAnEmptyArray)
{
    {
        // Labels that differ only in case: the later wins the look-up, each keeps its text.
        LoadedSpace s({"", "x", "y", "Rome", "p", "q", "r", "ROME"});
        for (const char* variant : {"Rome", "rome", "ROME", "rOmE"})
            EXPECT_EQ(s.space.findElement(variant), 7) << variant;
        EXPECT_EQ(s.space.getLabel(3), "Rome");
        EXPECT_EQ(s.space.findElement("Rom"), ElNrNotFound);
        EXPECT_EQ(s.space.findElement(""), ElNrNotFound);
    }
    {
        // Bytes above 0x7F compare as they are; only ASCII letters fold.
        LoadedSpace s({"", "\xE9t\xE9", "\xC9T\xC9",
                       "Stra\xDF"
                       "e"});
        EXPECT_EQ(s.space.findElement("\xE9T\xE9"), 1);
        EXPECT_EQ(s.space.findElement("\xC9t\xC9"), 2);
        EXPECT_EQ(s.space.findElement("STRA\xDF"
                                      "E"),
                  3);
        EXPECT_EQ(s.space.findElement("\xE9t"), ElNrNotFound);
    }
    {
        // A total of 0: the first chunk completes the load.
        LoadedSpace s({});
        EXPECT_EQ(s.space.findElement("a"), ElNrNotFound);
        EXPECT_EQ(s.space.ordToElNr(1), ElNrNotFound);
        EXPECT_FALSE(s.space.isValid(0));
    }
}

TEST(LabelSpaces, OrdinalsCountOnlyTheNumbersThatHoldALabel)
{
    struct Case {
        std::vector<std::string> labels;
        std::vector<ElNr> byOrdinal; // ordinals 1, 2, ...; then one past the last
    };
    const Case cases[] = {
        {{"", "a", "b", "c"}, {1, 2, 3, ElNrNotFound}},
        {{"", "", "", "a", "b"}, {3, 4, ElNrNotFound}},
        {{"", "a", "b", "", "c", "d"}, {1, 2, 4, 5, ElNrNotFound}},
        // Outside the host's contract (0 always is a hole), yet counted right.
        {{"a", "", "b"}, {0, 2, ElNrNotFound}},
        {{"a", "b"}, {0, 1, ElNrNotFound}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.labels));
        LoadedSpace s(c.labels);
        for (size_t i = 0; i < c.byOrdinal.size(); ++i) {
            const int ordinal = static_cast<int>(i) + 1;
            EXPECT_EQ(s.space.ordToElNr(ordinal), c.byOrdinal[i]) << ordinal;
            if (c.byOrdinal[i] != ElNrNotFound) {
                EXPECT_EQ(s.space.elnrToOrd(c.byOrdinal[i]), ordinal);
            }
        }
        EXPECT_EQ(s.space.ordToElNr(0), ElNrNotFound);
        EXPECT_EQ(s.space.ordToElNr(-3), ElNrNotFound);
    }
    LoadedSpace s({"", "a", "", "b"});
    EXPECT_EQ(s.space.elnrToOrd(2), -1); // a hole has no ordinal
    EXPECT_EQ(s.space.elnrToOrd(0), -1);
}

TEST(LabelSpaces, ALateAnswerAfterATimeOutDropsNoLabelMadeSince)
{
    CitiesHost f({"", "Amsterdam"});
    kelvo::ISetData* cities = f.open();
    cities->add("Berlin");
    f.fake()->silentSends = 1;
    f.host.session->updateData(0);
    EXPECT_EQ(f.last(), (Texts{"7 Session: Timeout while waiting for new elementnumbers."}));
    const int stale = f.host.session->getEpoch() - 1;
    cities->add("Paris");
    // The answer for the abandoned epoch arrives now.
    f.fake()->callback()->newElementNumbers(stale, {2}, TAVI::Status());
    EXPECT_EQ(f.space()->getNewLabelCount(), 2);
    EXPECT_TRUE(tavi4cxx::isTemporaryElNr(f.space()->findElement("Paris")));
    EXPECT_TRUE(cities->contains("Berlin"));
    f.host.session->updateData(0);
    EXPECT_EQ(f.last(), Texts{});
    EXPECT_EQ(f.space()->getNewLabelCount(), 0);
    EXPECT_EQ(f.fake()->labels(), (std::vector<std::string>{"", "Amsterdam", "Berlin", "Paris"}));
}

TEST(LabelSpaces, TheUncheckedStepOfARootSetIteratorSkipsHolesAndStartsOver)
{
    CitiesHost f({"", "a", "", "b"});
    kelvo::ISetData* cities = f.open();
    auto* it = dynamic_cast<tavi4cxx::BaseSetIterator*>(cities->createIterator());
    ASSERT_NE(it, nullptr);
    std::vector<ElNr> steps;
    for (int i = 0; i < 6; ++i)
        steps.push_back(it->nextElementNumber());
    EXPECT_EQ(steps, (std::vector<ElNr>{1, 3, 0, 1, 3, 0}));
    it->close();
}
