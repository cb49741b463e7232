/*
 * Opens project files and checks three things: what the loaded model holds, how a project name
 * becomes a file path, and how a refused project is reported. Loading is tested on stored example
 * projects through the fixture's session, while paths and errors mostly use small JSON files in a
 * temporary directory and a Session made on the spot. A session takes one project: after a refused
 * open it can try another, but after a successful one a further open is a state conflict.
 */
#include "engine_support.h"

namespace kelvo3::test {
namespace {

class ProjectTest : public EngineTest {
protected:
    // Replaces the base class's SetUp, so no project is opened beforehand and a test picks its
    // own.
    void SetUp() override {}
};

TEST_F(ProjectTest, TheDesignExampleLoadsWithItsTypesAndValues)
{
    open("example"); // ".json" is added
    // The name as asked for, in varying case, then the spelling and type the session must give
    // back.
    struct Expect {
        const char* asked;
        const char* canonical;
        int32_t type;
    } expected[] = {{"cities", "Cities", RootSet},    {"CAPITALS", "Capitals", LabelSubSet},
                    {"Fixed", "Fixed", LabelSubSet},  {"years", "Years", IntegerSubSet},
                    {"rate", "Rate", DoubleScalar},   {"Count", "Count", IntScalar},
                    {"Title", "Title", StringScalar}, {"capital", "Capital", ElementScalar},
                    {"DIST", "Dist", DoubleData},     {"Pop", "Pop", IntData},
                    {"grade", "Grade", ElementData}};
    for (const Expect& e : expected) {
        std::string name = e.asked;
        // AnyKind goes in as a request without a type restriction; the call overwrites it with the
        // actual type, and the name with its declared spelling.
        int32_t type = AnyKind;
        DataPtr d;
        EXPECT_OK(session->getData(name, type, d));
        EXPECT_EQ(name, e.canonical);
        EXPECT_EQ(type, e.type) << e.asked;
        ASSERT_TRUE(d);
    }
    EXPECT_EQ(labels("Cities"), (std::vector<std::string>{"", "Amsterdam", "Berlin", "Paris", "Rome"}));
    // A subset holds the element numbers of its root set, not positions of its own: Berlin is 2 in
    // Cities and 2 here.
    EXPECT_EQ(elements("Capitals"), (std::vector<int32_t>{BERLIN, PARIS, ROME}));
    EXPECT_EQ(elements("Years"), (std::vector<int32_t>{year(2000), year(2001), year(2002)}));
    EXPECT_EQ(value("Dist", {BERLIN, PARIS}).dval, 1054.0);
    EXPECT_EQ(value("Dist", {PARIS, ROME}).dval, 1420.5);
    EXPECT_EQ(cardinality("Dist"), 2);
    Value capital = value("Capital");
    EXPECT_EQ(capital.tag, ElementTag);
    // An element scalar's value is the number of the element, kept in the integer field; the tag
    // tells it from a plain integer.
    EXPECT_EQ(capital.ival, BERLIN);

    SetDataInfo fixed, years;
    EXPECT_OK(data("Fixed")->initSetData(fixed));
    EXPECT_EQ(fixed.parentSet, "Cities");
    EXPECT_TRUE(fixed.readOnly);
    EXPECT_OK(data("Years")->initSetData(years));
    EXPECT_EQ(years.parentSet, "Integers");

    DataInfo pop;
    EXPECT_OK(data("Pop")->initData(pop));
    EXPECT_EQ(pop.dimension, 2);
    // The domain is the set an index was declared over, the root the set its numbers come from.
    // They differ for the second index, Years being a subset of Integers, and agree for Cities,
    // which is its own root.
    EXPECT_EQ(pop.rootSets, (std::vector<std::string>{"Cities", "Integers"}));
    EXPECT_EQ(pop.domainSets, (std::vector<std::string>{"Cities", "Years"}));

    Value def, val;
    // Starts as false so that the true expected below has to come from the call.
    bool readOnly = false;
    EXPECT_OK(data("Count")->initScalar(def, val, readOnly));
    EXPECT_EQ(val.tag, IntTag);
    EXPECT_EQ(val.ival, 3);
    EXPECT_TRUE(readOnly);
    std::string range;
    EXPECT_OK(data("Grade")->getRange(range));
    EXPECT_EQ(range, "Capitals");

    for (const char* p : {"Double", "slow", "TOTAL"}) {
        std::string name = p;
        ProcedurePtr proc;
        EXPECT_OK(session->getProcedure(name, proc));
    }
    // A procedure's formal argument is an identifier like others, reached through getData with the
    // procedure's name in front.
    std::string t = "Total::t";
    int32_t type = AnyKind;
    DataPtr arg;
    EXPECT_OK(session->getData(t, type, arg));
    EXPECT_EQ(type, DoubleScalar);
}

TEST_F(ProjectTest, NamesResolveAgainstTheRootAsGivenOrWithJsonAdded)
{
    TempDir dir;
    // One file has the extension and the other does not: "one" is found by adding it, "one.json"
    // and "two" are found as given.
    dir.write("one.json", R"({"sets": [{"name": "A", "labels": ["x"]}]})");
    dir.write("two", R"({"sets": [{"name": "B", "labels": ["y"]}]})");
    Settings s;
    s.projectRoot = dir.path();
    for (const char* name : {"one", "one.json", "two"}) {
        // A new session for each name, because one that has opened a project refuses the next.
        Session session(s);
        EXPECT_OK(session.openProject(name));
    }
    // It has no project root in its settings, so the full path alone must lead to the file; the
    // extension is still added.
    Session absolute; // an absolute name ignores the root
    EXPECT_OK(absolute.openProject(dir.path() + "/one"));
}

TEST_F(ProjectTest, OpeningIsRefusedForEmptyMissingOrSecondProjects)
{
    Session s;
    Status empty = s.openProject("");
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.messages.at(0).first, InvalidUse);

    Status missing = s.openProject("/nonexistent/dir/project");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.messages.at(0).second.find("/nonexistent/dir/project"), std::string::npos);

    // After two refused opens there is still no project, so a lookup must fail and leave the data
    // pointer empty.
    std::string name = "A";
    int32_t type = AnyKind;
    DataPtr d;
    Status none = s.getData(name, type, d);
    EXPECT_FALSE(none.ok());
    EXPECT_FALSE(d);

    EXPECT_OK(s.openProject(std::string(KELVO3_TEST_DATA) + "/example"));
    // Opening the very same project again is refused as well; it is not treated as a harmless
    // repeat.
    Status again = s.openProject(std::string(KELVO3_TEST_DATA) + "/example");
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.messages.at(0).first, StateConflict);
}

// Each bad project: the error names the file and the JSON path of the first problem,
// and the session stays usable for a good project afterwards.
TEST_F(ProjectTest, ErrorsNameTheFileAndTheJsonPathOfTheFirstProblem)
{
    // The second field is a piece of the expected message, often just the path. Paths count from
    // 0: "/data/0/values/0/0/1" is the first data identifier, its first value entry, the tuple in
    // that entry, and the second label of the tuple. Two cases show that case is ignored: "x" and
    // "X" are duplicate labels, and a scalar "a" clashes with a set "A".
    struct Case {
        const char* json;
        const char* path;
    } cases[] = {
        {R"({"sets": [)", "invalid JSON at byte"},
        {R"([1, 2])", "/: expected an object"},
        {R"({"sets": [{"name": "A", "labels": ["x", "X"]}]})", "/sets/0/labels/1: duplicate label"},
        {R"({"sets": [{"name": "A", "labels": ["a"]}, {"name": "B", "subsetOf": "A", "labels": ["a", "zz"]}]})",
         "/sets/1/labels/1"},
        {R"({"sets": [{"name": "A", "labels": [], "colour": 1}]})", "/sets/0/colour: unknown key"},
        {R"({"sets": [{"name": "B", "subsetOf": "Nowhere"}]})", "/sets/0/subsetOf: unknown set"},
        {R"({"sets": [{"name": "Y", "subsetOf": "Integers", "elements": [1, "two"]}]})",
         "/sets/0/elements/1"},
        {R"({"scalars": [{"name": "S", "type": "float"}]})", "/scalars/0/type"},
        {R"({"scalars": [{"name": "S", "type": "int", "value": 1.5}]})", "/scalars/0/value"},
        {R"({"sets": [{"name": "A", "labels": ["a"]}], "scalars": [{"name": "a", "type": "int"}]})",
         "/scalars/0/name: the name"},
        {R"({"sets": [{"name": "A", "labels": ["a", "b"]}, {"name": "S", "subsetOf": "A", "labels": ["a"]}],
            "scalars": [{"name": "E", "type": "element", "range": "S", "value": "b"}]})",
         "/scalars/0/value"},
        {R"({"sets": [{"name": "A", "labels": ["a"]}], "data": [{"name": "D", "index": ["A", "B"], "type": "int"}]})",
         "/data/0/index/1: unknown set"},
        {R"({"sets": [{"name": "A", "labels": ["a"]}],
            "data": [{"name": "D", "index": ["A", "A"], "type": "int", "values": [[["a", "q"], 1]]}]})",
         "/data/0/values/0/0/1"},
        {R"({"sets": [{"name": "A", "labels": ["a"]}],
            "data": [{"name": "D", "index": ["A"], "type": "int", "values": [[["a"], "x"]]}]})",
         "/data/0/values/0/1"},
        {R"({"scalars": [{"name": "R", "type": "double"}],
            "procedures": [{"name": "P", "steps": [{"sleep": 1}, {"scale": "Q", "by": 2}]}]})",
         "/procedures/0/steps/1/scale: unknown identifier"},
        {R"({"procedures": [{"name": "P", "steps": [{"jump": 1}]}]})",
         "/procedures/0/steps/0/jump: unknown step"},
        {R"({"procedures": [{"name": "P", "steps": [{"arm": {"on": "getData", "action": "explode"}}]}]})",
         "/procedures/0/steps/0/arm/action"},
        {R"({"faults": [{"on": "getData", "action": "error", "count": 0}]})", "/faults/0/count"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        // The same file is overwritten for each case, so the session must read it anew.
        std::string file = dir.write("bad.json", c.json);
        Session s;
        Status st = s.openProject(file);
        ASSERT_FALSE(st.ok()) << c.json;
        // Loading stops at the first problem: one message, even if more could be found further on.
        ASSERT_EQ(st.messages.size(), 1u);
        EXPECT_EQ(st.messages[0].first, General);
        const std::string& text = st.messages[0].second;
        EXPECT_NE(text.find("'" + file + "'"), std::string::npos) << text;
        EXPECT_NE(text.find(c.path), std::string::npos) << "expected " << c.path << " in: " << text;
        // Uses the session that just failed, so anything left behind by the half-read project
        // would get in the way here.
        EXPECT_OK(s.openProject(std::string(KELVO3_TEST_DATA) + "/example"));
    }
}

TEST_F(ProjectTest, HolesInALabelListKeepTheirNumbers)
{
    open("model");
    // The list is indexed by element number and shows the hole at 2 as an empty string, so blue
    // stays 3 instead of moving up.
    EXPECT_EQ(labels("Colours"), (std::vector<std::string>{"", "red", "", "blue"}));
    EXPECT_EQ(elements("Colours"), (std::vector<int32_t>{1, 3}));
    // Cardinality counts the members, red and blue, and not the highest number, which is 3.
    EXPECT_EQ(cardinality("Colours"), 2);
}

} // namespace
} // namespace kelvo3::test
