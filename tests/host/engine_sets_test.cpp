#include <numeric>

#include "engine_support.h"

namespace kelvo3::test {
namespace {

class SetsTest : public EngineTest {};

// Chunks cover positions 0..L-1 exactly once, in order, each with the same total.
void expectExactCover(const std::vector<LabelChunk>& chunks, const std::vector<std::string>& all)
{
    ASSERT_FALSE(chunks.empty());
    std::size_t next = 0;
    for (const LabelChunk& c : chunks) {
        EXPECT_EQ(c.totalLength, static_cast<int32_t>(all.size()));
        EXPECT_EQ(c.offset, static_cast<int32_t>(next));
        EXPECT_FALSE(c.names.empty());
        for (std::size_t i = 0; i < c.names.size(); ++i)
            EXPECT_EQ(c.names[i], all.at(next + i));
        next += c.names.size();
    }
    EXPECT_EQ(next, all.size());
}

TEST_F(SetsTest, LabelChunksCoverTheArrayExactlyOnceUnderAnyChunkSize)
{
    TempDir dir;
    std::string labelsJson;
    std::vector<std::string> all{""};
    for (int i = 1; i <= 23; ++i) {
        std::string l = "label-" + std::string(static_cast<std::size_t>(i), 'x');
        all.push_back(l);
        labelsJson += (i > 1 ? ",\"" : "\"") + l + "\"";
    }
    dir.write("many.json", R"({"sets": [{"name": "S", "labels": [)" + labelsJson + "]}]}");
    struct Case {
        int chunk;
        int32_t transmit;
        std::size_t chunks; // 0: not checked
    } cases[] = {{1, 1048576, 24}, {5, 1048576, 5}, {24, 1048576, 1}, {100, 1048576, 1},
                 {0, 1048576, 1},  {0, 64, 0},      {0, 200, 0}};
    for (const Case& c : cases) {
        Settings s;
        s.projectRoot = dir.path();
        s.chunk = c.chunk;
        open("many", s, c.transmit);
        std::vector<LabelChunk> chunks;
        EXPECT_OK(space("S")->getLabels(chunks));
        expectExactCover(chunks, all);
        if (c.chunks) {
            EXPECT_EQ(chunks.size(), c.chunks) << "chunk " << c.chunk;
        }
        if (c.transmit == 64) {
            EXPECT_GT(chunks.size(), 5u);
        }
    }
}

TEST_F(SetsTest, SetDataComesInAscendingChunks)
{
    Settings s;
    s.chunk = 2;
    open("model", s);
    std::vector<ElementChunk> chunks = setChunks("Capitals");
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].offset, 0);
    EXPECT_EQ(chunks[0].elements, (std::vector<int32_t>{BERLIN, PARIS}));
    EXPECT_EQ(chunks[1].offset, 2);
    EXPECT_EQ(chunks[1].elements, (std::vector<int32_t>{ROME}));
    // A root set's chunks skip its holes and count offsets in members.
    EXPECT_OK(data("Cities")->flushDeletes({BERLIN}));
    chunks = setChunks("Cities");
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].offset, 0);
    EXPECT_EQ(chunks[0].elements, (std::vector<int32_t>{AMSTERDAM, PARIS}));
    EXPECT_EQ(chunks[1].offset, 2);
    EXPECT_EQ(chunks[1].elements, (std::vector<int32_t>{ROME}));
    // An empty set still gets one (empty) chunk.
    chunks = setChunks("FixedKid");
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_TRUE(chunks[0].elements.empty());
}

TEST_F(SetsTest, NewLabelsKeepExistingNumbersAlsoForCaseDuplicatesInOneList)
{
    std::vector<int32_t> nrs;
    EXPECT_OK(space("Cities")->sendNewLabels({"Madrid", "berlin", "MADRID", "Oslo", "madrid"}, nrs));
    EXPECT_EQ(nrs, (std::vector<int32_t>{5, BERLIN, 5, 6, 5}));
    EXPECT_EQ(labels("Cities"),
              (std::vector<std::string>{"", "Amsterdam", "Berlin", "Paris", "Rome", "Madrid", "Oslo"}));
    EXPECT_EQ(cardinality("Cities"), 6);
    std::vector<DataChange> d;
    std::vector<std::string> spaces;
    EXPECT_OK(session->getChanged(d, spaces));
    EXPECT_EQ(spaces, (std::vector<std::string>{"Cities"}));
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].name, "Cities");

    // Known labels only: nothing changes.
    EXPECT_OK(space("Cities")->sendNewLabels({"ROME"}, nrs));
    EXPECT_EQ(nrs, (std::vector<int32_t>{ROME}));
    EXPECT_TRUE(changedData().empty());
}

TEST_F(SetsTest, DeletedLabelsLeaveHolesAndTheirNumbersAreNeverReused)
{
    EXPECT_OK(data("Cities")->flushDeletes({BERLIN}));
    EXPECT_EQ(labels("Cities"), (std::vector<std::string>{"", "Amsterdam", "", "Paris", "Rome"}));
    EXPECT_EQ(elements("Capitals"), (std::vector<int32_t>{PARIS, ROME}));
    std::vector<int32_t> nrs;
    EXPECT_OK(space("Cities")->sendNewLabels({"Berlin"}, nrs));
    EXPECT_EQ(nrs, (std::vector<int32_t>{5}));
    // Data on the deleted element went with it.
    EXPECT_EQ(cardinality("Dist"), 1);
    // An element value that left its range falls back to the default (the empty element).
    EXPECT_EQ(value("Capital").ival, 0);
}

TEST_F(SetsTest, InsertsReachEveryAncestorAndDeletesEveryDescendant)
{
    std::vector<int32_t> nrs;
    EXPECT_OK(space("Cities")->sendNewLabels({"Lisbon"}, nrs));
    const int32_t lisbon = nrs.at(0);
    EXPECT_OK(data("South")->flushInserts({lisbon, AMSTERDAM}, false));
    EXPECT_EQ(elements("South"), (std::vector<int32_t>{AMSTERDAM, ROME, lisbon}));
    EXPECT_EQ(elements("Capitals"), (std::vector<int32_t>{AMSTERDAM, BERLIN, PARIS, ROME, lisbon}));

    EXPECT_OK(data("Capitals")->flushDeletes({ROME}));
    EXPECT_EQ(elements("Capitals"), (std::vector<int32_t>{AMSTERDAM, BERLIN, PARIS, lisbon}));
    EXPECT_EQ(elements("South"), (std::vector<int32_t>{AMSTERDAM, lisbon}));
    EXPECT_EQ(labels("Cities").at(ROME), "Rome"); // still a label: only the subset lost it

    // Deleting a number the set no longer holds is harmless.
    EXPECT_OK(data("Capitals")->flushDeletes({ROME}));

    // clearFirst empties the set and its descendants before inserting.
    EXPECT_OK(data("Capitals")->flushInserts({PARIS}, true));
    EXPECT_EQ(elements("Capitals"), (std::vector<int32_t>{PARIS}));
    EXPECT_TRUE(elements("South").empty());
    // Data indexed over a set that lost elements lose those entries.
    EXPECT_OK(data("Note")->flushStrings({PARIS}, {"p"}));
    EXPECT_OK(data("Capitals")->flushDeletes({PARIS}));
    EXPECT_EQ(cardinality("Note"), 0);
}

TEST_F(SetsTest, ReadOnlySetsAreNeverChangedThroughTheirRelatives)
{
    // FixedKid's parent Fixed is read-only: Berlin cannot reach it.
    Status s = data("FixedKid")->flushInserts({BERLIN}, false);
    EXPECT_FALSE(s.ok());
    // Amsterdam is in Fixed already: fine.
    EXPECT_OK(data("FixedKid")->flushInserts({AMSTERDAM}, false));
    // Deleting Amsterdam from Cities would change Fixed.
    s = data("Cities")->flushDeletes({AMSTERDAM});
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(labels("Cities").at(AMSTERDAM), "Amsterdam");
    EXPECT_EQ(elements("FixedKid"), (std::vector<int32_t>{AMSTERDAM}));
}

TEST_F(SetsTest, RootSetReplaceKeepsTheInsertedLabelsOnly)
{
    EXPECT_OK(data("FixedKid")->empty());
    Status readOnlyBelow = data("Cities")->flushInserts({BERLIN, PARIS}, true);
    EXPECT_FALSE(readOnlyBelow.ok()) << "Fixed holds Amsterdam";
    EXPECT_OK(data("Cities")->flushInserts({AMSTERDAM, BERLIN, PARIS}, true));
    EXPECT_EQ(labels("Cities"), (std::vector<std::string>{"", "Amsterdam", "Berlin", "Paris", ""}));
    EXPECT_EQ(elements("Capitals"), (std::vector<int32_t>{BERLIN, PARIS}));
}

TEST_F(SetsTest, RootSetReplacedInSeveralBatchesKeepsEveryLabelAtItsNumber)
{
    auto cities = data("Cities");
    EXPECT_OK(cities->flushInserts({BERLIN, AMSTERDAM}, true));
    // Until a later batch brings them back, the labels the first one left out read as holes.
    EXPECT_EQ(labels("Cities"), (std::vector<std::string>{"", "Amsterdam", "Berlin", "", ""}));
    EXPECT_EQ(cardinality("Cities"), 2);
    EXPECT_OK(cities->flushInserts({ROME, PARIS}, false));
    EXPECT_EQ(labels("Cities"), (std::vector<std::string>{"", "Amsterdam", "Berlin", "Paris", "Rome"}));
    EXPECT_EQ(elements("Cities"), (std::vector<int32_t>{AMSTERDAM, BERLIN, PARIS, ROME}));
    // What came back is the label at its number; the subsets and data lost it with the first batch.
    EXPECT_EQ(elements("Capitals"), (std::vector<int32_t>{BERLIN}));
    EXPECT_EQ(cardinality("Dist"), 0);

    // A dropped label asked for by text gets its old number back, in the host's spelling.
    EXPECT_OK(cities->flushInserts({AMSTERDAM}, true));
    std::vector<int32_t> nrs;
    EXPECT_OK(space("Cities")->sendNewLabels({"paris"}, nrs));
    EXPECT_EQ(nrs, (std::vector<int32_t>{PARIS}));
    EXPECT_EQ(labels("Cities").at(PARIS), "Paris");

    // The next replacement ends it: what the previous one dropped is a hole for good.
    EXPECT_OK(cities->flushInserts({AMSTERDAM, PARIS}, true));
    EXPECT_FALSE(cities->flushInserts({BERLIN}, false).ok());
    EXPECT_OK(space("Cities")->sendNewLabels({"Berlin"}, nrs));
    EXPECT_EQ(nrs, (std::vector<int32_t>{5}));
    // So does a delete.
    EXPECT_OK(cities->flushInserts({AMSTERDAM}, true));
    EXPECT_OK(cities->flushDeletes({PARIS}));
    EXPECT_FALSE(cities->flushInserts({PARIS}, false).ok());
    EXPECT_EQ(labels("Cities"), (std::vector<std::string>{"", "Amsterdam", "", "", "", ""}));
}

TEST_F(SetsTest, AnElementScalarLeavingItsRangeFallsBackToADefaultStillInIt)
{
    TempDir dir;
    dir.write("fallback.json", R"({"sets": [{"name": "S", "labels": ["a", "b", "c"]},
                                           {"name": "T", "subsetOf": "S", "labels": ["a", "b", "c"]}],
        "scalars": [{"name": "KeepsDefault", "type": "element", "range": "T", "default": "a", "value": "c"},
                    {"name": "LosesDefault", "type": "element", "range": "T", "default": "b", "value": "c"}]})");
    Settings settings;
    settings.projectRoot = dir.path();
    open("fallback", settings);
    const int32_t a = 1, b = 2;
    EXPECT_OK(data("T")->flushDeletes({b, 3}));
    EXPECT_EQ(value("KeepsDefault").ival, a);
    EXPECT_EQ(value("LosesDefault").ival, 0) << "the default left the range: the empty element";
    Value def, val;
    bool readOnly = true;
    EXPECT_OK(data("LosesDefault")->initScalar(def, val, readOnly));
    EXPECT_EQ(def.ival, b) << "the declared default stays what it is";
    // Emptying resets to the same fallback.
    EXPECT_OK(data("LosesDefault")->setScalarValue(Value::ofElement(a)));
    EXPECT_OK(data("LosesDefault")->empty());
    EXPECT_EQ(value("LosesDefault").ival, 0);
}

TEST_F(SetsTest, IntegerSubsetsTakeAnyValidIntegerElement)
{
    EXPECT_OK(data("Years")->flushInserts({year(1999), year(-5)}, false));
    EXPECT_EQ(elements("Years"),
              (std::vector<int32_t>{year(-5), year(1999), year(2000), year(2001), year(2002)}));
    EXPECT_EQ(cardinality("Years"), 5);
    for (int32_t bad : {0, 1, INTEGER_MAX_ELNR + 1, -7})
        EXPECT_FALSE(data("Years")->flushInserts({bad}, false).ok());
    EXPECT_OK(data("Years")->flushInserts({INTEGER_MIN_ELNR, INTEGER_MAX_ELNR}, false));
    EXPECT_OK(data("Years")->empty());
    EXPECT_EQ(cardinality("Years"), 0);
}

} // namespace
} // namespace kelvo3::test
