/*
 * Sends the engine requests it must refuse and checks that each comes back as an error and leaves
 * the model as it was. The requests sit in one table, each a label with a function that takes the
 * running test and returns a Status. The single test first takes a textual snapshot of the model,
 * then for each row reopens the model, runs the request, judges the Status and compares a new
 * snapshot with the first. Helpers above the table hold steps that several rows share.
 */
#include <functional>

#include "engine_support.h"

namespace kelvo3::test {
namespace {

// These bit patterns are above the int32_t maximum, so they are written as unsigned and cast,
// which makes them negative: 0xDFDFDFDF becomes -538976289. The cases put them where an element
// number belongs, and the engine has to refuse them there.
constexpr int32_t NOT_FOUND = static_cast<int32_t>(0xDFDFDFDFu);
constexpr int32_t INVALIDATED = static_cast<int32_t>(0xCDCDCDCDu);
constexpr int32_t DEAD = static_cast<int32_t>(0xDEADDEADu);
// Also negative, -536870913, but equal to none of the markers above, so a check that only compares
// with those constants would let it through and fail its case.
constexpr int32_t UNASSIGNED = -0x20000001;

// The table's functions are not members, so the using declarations make the fixture's accessors
// public for them. The digest can stay protected, as only the test body calls it, and TEST_F puts
// that in a derived class.
class BadInputTest : public EngineTest {
public:
    using EngineTest::data;
    using EngineTest::session;
    using EngineTest::space;

protected:
    // Everything the model holds, as text, read through the public operations.
    std::string digest()
    {
        // Each list starts with its name, so an element that moved from one set to another still
        // changes the text. The names are listed by hand: an identifier added to the model is
        // compared only once it is added here.
        std::ostringstream o;
        for (const char* s : {"Cities", "Colours"}) {
            o << s << ':';
            for (auto& l : labels(s))
                o << l << ',';
        }
        // Printed as element numbers, where the loop above prints labels. The baseline comes from
        // an earlier opening of the model, so equal text also needs the same numbers after every
        // open().
        for (const char* s : {"Capitals", "South", "Fixed", "FixedKid", "Years"}) {
            o << s << ':';
            for (int32_t e : elements(s))
                o << e << ',';
        }
        for (const char* s : {"Rate", "Count", "Level", "Title", "Capital"}) {
            Value v = value(s);
            // The tag is printed with the payloads, so a scalar that kept its number but changed
            // its type shows too.
            o << s << '=' << v.tag << '/' << v.dval << '/' << v.ival << '/' << v.sval << ';';
        }
        for (const char* s : {"Dist", "Pop", "Grade", "Note", "Frozen"}) {
            o << s << ':';
            for (const Block& b : scan(data(s), 1000)) {
                // The tuples of a block come first and then its values, both in order, so a value
                // that moved to another tuple changes the text as well.
                for (int32_t t : b.tuples)
                    o << t << ',';
                for (double v : b.doubles)
                    o << v << ',';
                for (int32_t v : b.ints)
                    o << v << ',';
                for (auto& v : b.strings)
                    o << v << ',';
            }
        }
        return o.str();
    }
};

using Request = std::function<Status(BadInputTest&)>;

// One row of the table; the test adds the label to its failure messages, since all rows run inside
// one test.
struct BadCase {
    const char* what;
    Request request;
};

Status flushDist(BadInputTest& t, std::vector<int32_t> tuples, std::vector<double> values);

// Runs the request on a fresh object of the test's session.
#define BAD(what, ...)                                                                                       \
    BadCase                                                                                                  \
    {                                                                                                        \
        what, [](BadInputTest & t) -> Status __VA_ARGS__                                                     \
    }

// Hands the fixture back unchanged; the fresh model a request sees comes from the open() call in
// the test loop.
BadInputTest& a(BadInputTest& t)
{
    return t;
}

// The tuples are one flat list with two indices per value, as Dist has two dimensions: {BERLIN,
// ROME, PARIS, ROME} names two tuples and needs two values. The lists are passed on unchecked, so
// a case can send lengths that do not match.
Status flushDist(BadInputTest& t, std::vector<int32_t> tuples, std::vector<double> values)
{
    return a(t).data("Dist")->flushDoubles(tuples, values);
}

Status view(BadInputTest& t, const char* name, FilterSpec f)
{
    // Starts out null and must still be null after the call, which a look at the status alone
    // would not show. ADD_FAILURE does not end the function, so the status is still returned and
    // judged.
    DataPtr v;
    Status s = a(t).data(name)->openDataView(f, v);
    if (v)
        ADD_FAILURE() << "a view despite an error";
    return s;
}

// A search on an iterator over Dist, which must be answered by one block:
// its status.
Status search(BadInputTest& t, int32_t nrBlocks, const std::vector<int32_t>& key)
{
    int32_t size = 10, version;
    IteratorPtr it;
    Status s = a(t).data("Dist")->openIterator(size, version, it);
    if (!s.ok())
        return Status{};
    // Only the search arguments are bad here, not the iterator. Had opening it failed, the default
    // Status returned above keeps that error from passing for the refusal under test.
    auto blocks = it->requestSearchBlocks(1, nrBlocks, key);
    if (blocks.size() != 1)
        ADD_FAILURE() << "one error answer expected";
    // at() throws on an empty answer, where plain indexing would read past the end; the size check
    // above reports a failure but does not stop the function.
    return blocks.at(0).status;
}

// A body in braces holds commas, which the preprocessor takes as argument separators, so BAD
// collects the pieces in __VA_ARGS__ and puts them back together. The lambdas capture nothing and
// reach the model through t. In the batch case the tuples are (BERLIN, ROME), (ROME, ROME) and
// (AMSTERDAM, 99) with values 1, 2 and 3; only the last is bad, and the unchanged digest demands
// that the first two are not kept either. The rows that refine a view return a default Status if
// the first view fails to open.
const BadCase badCases[] = {
    BAD("unknown name",
        {
            std::string n = "Nowhere";
            int32_t type = AnyKind;
            DataPtr d;
            Status s = a(t).session->getData(n, type, d);
            if (d)
                ADD_FAILURE() << "an object for an unknown name";
            return s;
        }),
    BAD("Integers through the host",
        {
            std::string n = "Integers";
            int32_t type = AnyKind;
            DataPtr d;
            return a(t).session->getData(n, type, d);
        }),
    BAD("scalar asked for as a set",
        {
            std::string n = "Rate";
            int32_t type = SetKind;
            DataPtr d;
            return a(t).session->getData(n, type, d);
        }),
    BAD("unknown type request",
        {
            std::string n = "Rate";
            int32_t type = 2;
            DataPtr d;
            return a(t).session->getData(n, type, d);
        }),
    BAD("unknown procedure",
        {
            std::string n = "Nothing";
            ProcedurePtr p;
            return a(t).session->getProcedure(n, p);
        }),
    BAD("unknown element space",
        {
            ElementSpacePtr e;
            return a(t).session->getElementSpace("Capitals", e);
        }),
    BAD("empty project name", { return a(t).session->openProject(""); }),
    BAD("second project", { return a(t).session->openProject("model"); }),
    BAD("tuple list not a multiple of the dimension",
        {
            return flushDist(t, {BERLIN, ROME, PARIS}, {1});
        }),
    BAD("more tuples than values",
        {
            return flushDist(t, {BERLIN, ROME, PARIS, ROME}, {1});
        }),
    BAD("more values than tuples",
        {
            return flushDist(t, {BERLIN, ROME}, {1, 2});
        }),
    BAD("temporary number",
        {
            return flushDist(t, {-1, ROME}, {1});
        }),
    BAD("not-found marker",
        {
            return flushDist(t, {NOT_FOUND, ROME}, {1});
        }),
    BAD("invalidated marker",
        {
            return flushDist(t, {BERLIN, INVALIDATED}, {1});
        }),
    BAD("dead marker",
        {
            return flushDist(t, {DEAD, ROME}, {1});
        }),
    BAD("unassigned number",
        {
            return flushDist(t, {BERLIN, UNASSIGNED}, {1});
        }),
    BAD("the empty element as an index",
        {
            return flushDist(t, {0, ROME}, {1});
        }),
    BAD("beyond the labels",
        {
            return flushDist(t, {BERLIN, 99}, {1});
        }),
    BAD("one bad tuple at the end of a good batch",
        {
            return flushDist(t, {BERLIN, ROME, ROME, ROME, AMSTERDAM, 99}, {1, 2, 3});
        }),
    BAD("ints to double data",
        {
            return a(t).data("Dist")->flushInts({BERLIN, ROME}, {1});
        }),
    BAD("doubles to int data",
        {
            return a(t).data("Pop")->flushDoubles({BERLIN, year(2000)}, {1});
        }),
    BAD("bools",
        {
            return a(t).data("Pop")->flushBools({BERLIN, year(2000)}, {true});
        }),
    BAD("integer index outside its subset",
        {
            return a(t).data("Pop")->flushInts({BERLIN, year(1990)}, {1});
        }),
    BAD("element value outside the range", { return a(t).data("Grade")->flushInts({ROME}, {AMSTERDAM}); }),
    BAD("negative element value", { return a(t).data("Grade")->flushInts({ROME}, {-4}); }),
    BAD("write to read-only data", { return a(t).data("Frozen")->flushDoubles({ROME}, {3}); }),
    BAD("empty read-only data", { return a(t).data("Frozen")->empty(); }),
    BAD("wrong scalar tag", { return a(t).data("Rate")->setScalarValue(Value::ofString("1")); }),
    BAD("empty tag", { return a(t).data("Rate")->setScalarValue(Value{}); }),
    BAD("read-only scalar", { return a(t).data("Count")->setScalarValue(Value::ofInt(9)); }),
    BAD("element scalar outside its range",
        { return a(t).data("Capital")->setScalarValue(Value::ofElement(AMSTERDAM)); }),
    BAD("element scalar marker",
        { return a(t).data("Capital")->setScalarValue(Value::ofElement(NOT_FOUND)); }),
    BAD("scalar write to a multi-dimensional identifier",
        { return a(t).data("Dist")->setScalarValue(Value::ofDouble(1)); }),
    BAD("find with a tuple too long",
        {
            Value v;
            bool found;
            return a(t).data("Dist")->find({BERLIN, ROME, ROME}, v, found);
        }),
    BAD("find with a marker",
        {
            Value v;
            bool found;
            return a(t).data("Dist")->find({BERLIN, DEAD}, v, found);
        }),
    BAD("filter of the wrong length",
        {
            return view(t, "Dist", {{""}, {NO_RESTRICTION}});
        }),
    BAD("filter with an unknown set",
        {
            return view(t, "Dist", {{"", "Nowhere"}, {NO_RESTRICTION, NO_RESTRICTION}});
        }),
    BAD("filter with a set of another root",
        {
            return view(t, "Dist", {{"", "Years"}, {NO_RESTRICTION, NO_RESTRICTION}});
        }),
    BAD("filter fixed to a marker",
        {
            return view(t, "Dist", {{"", ""}, {INVALIDATED, NO_RESTRICTION}});
        }),
    BAD("filter restricting to a set above the domain",
        {
            return view(t, "Note", {{"Cities"}, {NO_RESTRICTION}});
        }),
    BAD("filter restricting to a set beside the domain",
        {
            return view(t, "Note", {{"Fixed"}, {NO_RESTRICTION}});
        }),
    BAD("filter fixed to an element outside the domain",
        {
            return view(t, "Note", {{""}, {AMSTERDAM}});
        }),
    BAD("filter fixed to an integer outside the domain",
        {
            return view(t, "Pop", {{"", ""}, {NO_RESTRICTION, year(1999)}});
        }),
    BAD("view of a view restricting beyond it",
        {
            DataPtr capitals;
            if (!a(t).data("Dist")
                     ->openDataView({{"", "Capitals"}, {NO_RESTRICTION, NO_RESTRICTION}}, capitals)
                     .ok())
                return Status{};
            DataPtr v;
            return capitals->openDataView({{"", "Fixed"}, {NO_RESTRICTION, NO_RESTRICTION}}, v);
        }),
    BAD("view of a view fixed outside it",
        {
            DataPtr capitals;
            if (!a(t).data("Dist")
                     ->openDataView({{"", "Capitals"}, {NO_RESTRICTION, NO_RESTRICTION}}, capitals)
                     .ok())
                return Status{};
            DataPtr v;
            return capitals->openDataView({{"", ""}, {NO_RESTRICTION, AMSTERDAM}}, v);
        }),
    BAD("iterator over a filter fixing every index",
        {
            int32_t size = 10, version;
            IteratorPtr it;
            Status s = a(t).data("Dist")->openFilteredIterator({{"", ""}, {PARIS, ROME}}, size, version, it);
            if (it)
                ADD_FAILURE() << "an iterator despite an error";
            return s;
        }),
    BAD("iterator of a scalar view",
        {
            DataPtr one;
            if (!a(t).data("Dist")->openDataView({{"", ""}, {PARIS, ROME}}, one).ok())
                return Status{};
            int32_t size = 10, version;
            IteratorPtr it;
            return one->openIterator(size, version, it);
        }),
    BAD("iterator block size 0",
        {
            int32_t size = 0, version;
            IteratorPtr it;
            return a(t).data("Dist")->openIterator(size, version, it);
        }),
    BAD("iterator on a scalar",
        {
            int32_t size = 10, version;
            IteratorPtr it;
            return a(t).data("Rate")->openIterator(size, version, it);
        }),
    BAD("search key of the wrong length", { return search(t, 2, {BERLIN}); }),
    BAD("search for more blocks than one ring",
        {
            return search(t, Wire::MaxBlocksAhead + 2, {BERLIN, PARIS});
        }),
    BAD("subset insert of a marker", { return a(t).data("Capitals")->flushInserts({INVALIDATED}, false); }),
    BAD("subset insert of a hole", { return a(t).data("Colours")->flushInserts({2}, false); }),
    BAD("insert into a read-only set", { return a(t).data("Fixed")->flushInserts({BERLIN}, false); }),
    BAD("insert reaching a read-only parent", { return a(t).data("FixedKid")->flushInserts({ROME}, false); }),
    BAD("delete of a temporary number", { return a(t).data("Capitals")->flushDeletes({-3}); }),
    BAD("delete from a read-only set", { return a(t).data("Fixed")->flushDeletes({AMSTERDAM}); }),
    BAD("delete reaching a read-only subset", { return a(t).data("Cities")->flushDeletes({AMSTERDAM}); }),
    BAD("empty a set with a read-only subset", { return a(t).data("Cities")->empty(); }),
    BAD("set operation on data", { return a(t).data("Dist")->flushInserts({BERLIN}, false); }),
    BAD("set data of a scalar",
        {
            return a(t).data("Rate")->getSetData(
                [](ElementChunk&&) { ADD_FAILURE() << "a chunk of a scalar"; });
        }),
    BAD("range of a double",
        {
            std::string r;
            return a(t).data("Rate")->getRange(r);
        }),
    BAD("initData on a set",
        {
            DataInfo i;
            return a(t).data("Cities")->initData(i);
        }),
    BAD("initScalar on data",
        {
            Value d, v;
            bool ro;
            return a(t).data("Dist")->initScalar(d, v, ro);
        }),
    BAD("empty new label",
        {
            std::vector<int32_t> nrs;
            Status s = a(t).space("Cities")->sendNewLabels({"Lima", ""}, nrs);
            if (!nrs.empty())
                ADD_FAILURE() << "numbers despite an error";
            return s;
        }),
    BAD("closed data object",
        {
            DataPtr d = a(t).data("Dist");
            d->close();
            return d->flushDoubles({BERLIN, ROME}, {1});
        }),
    BAD("closed element space",
        {
            ElementSpacePtr e = a(t).space("Cities");
            e->close();
            std::vector<int32_t> nrs;
            return e->sendNewLabels({"Lima"}, nrs);
        }),
    BAD("argument index out of bounds",
        {
            std::string n = "Total";
            ProcedurePtr p;
            a(t).session->getProcedure(n, p);
            int32_t type = 1;
            std::string name;
            DataPtr d;
            return p->getArgument(2, type, name, d);
        }),
};

TEST_F(BadInputTest, EveryBadRequestIsAnErrorAndChangesNothing)
{
    // One snapshot serves all rows because each starts from a newly opened model that must have
    // the same content. It is taken before the loop, so no refused request can have touched it.
    const std::string before = digest();
    for (const BadCase& c : badCases) {
        open(); // each case on a fresh model, so one fault cannot hide behind another
        Status s = c.request(*this);
        // The flags must be exactly 1; a further bit set fails the row as well. EXPECT is used and
        // not ASSERT, so one failing row does not keep the rest from running.
        EXPECT_EQ(s.flags, 1) << c.what;
        EXPECT_FALSE(s.messages.empty()) << c.what;
        for (auto& [code, text] : s.messages) {
            EXPECT_TRUE(code == InvalidUse || code == StateConflict || code == General)
                << c.what << ": " << code;
            EXPECT_FALSE(text.empty()) << c.what;
        }
        // A refused request could leave the values alone and still mark data as changed, which the
        // digest does not show, so the record of changes is checked separately.
        EXPECT_TRUE(changedData().empty()) << c.what << " recorded a change";
        // Read right after the refusal, before the next open() replaces the model and with it any
        // trace of a partial write.
        EXPECT_EQ(digest(), before) << c.what << " changed the model";
    }
    // The engine keeps working.
    EXPECT_OK(data("Dist")->flushDoubles({ROME, ROME}, {4}));
    // No open() comes after the last row, so this write and read use the session that has just
    // refused a request. 4.0 is exact in binary, so comparing for equality holds.
    EXPECT_EQ(value("Dist", {ROME, ROME}).dval, 4.0);
}

} // namespace
} // namespace kelvo3::test
