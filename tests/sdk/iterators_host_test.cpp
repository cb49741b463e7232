// Block iterators, scalar views and the scalar view iterator end to end
// against the bundled host, through the public interface; the host's fault
// actions send the malformed answers the library must refuse.

#include <functional>
#include <numeric>
#include <sstream>
#include <utility>

#include "ElementsTestSupport.h"
#include "MultiDimIterator.h"

using namespace sdktest;

namespace {

using Texts = std::vector<std::string>;
// The integer labels of a tuple and its value.
using Entry = std::pair<std::vector<int>, double>;

// Builds a tuple of integer labels, one entry for each argument in index order. The loop uses the
// dimension both as write position and as count, so it relies on a new Tuple starting at dimension
// 0. For example, ints({2, 3}) gives labels 2 and 3 and dimension 2.
kelvo::Tuple ints(std::initializer_list<int> labels)
{
    kelvo::Tuple t;
    for (int label : labels) {
        // The kind is set together with the member of value that is filled, since a reader needs
        // it to tell which member holds the label.
        t.entries[t.dimension].kind = 0;
        t.entries[t.dimension].value.intLabel = label;
        ++t.dimension;
    }
    return t;
}

// Grid over Rows (1 .. 10) x Cols (1 .. 6): rows 1 to 9 hold row * 10 + col,
// row 10 only the default, so 54 tuples are stored.
constexpr int rowCount = 10;
constexpr int colCount = 6;
// Two walks' worth of arithmetic rests on this: storedRows * colCount = 54 tuples, which in blocks
// of 4 makes 13 full blocks and one of 2.
constexpr int storedRows = 9;

// The expected walk of Grid in row-major order, the last index running fastest. fromIndex is the
// zero-based position of the first entry kept: row r and column c stand at (r - 1) * 6 + c - 1, so
// gridEntries(13) begins at (3,2) with value 32.
std::vector<Entry> gridEntries(int fromIndex = 0)
{
    std::vector<Entry> out;
    for (int row = 1; row <= storedRows; ++row)
        for (int col = 1; col <= colCount; ++col)
            out.push_back({{row, col}, row * 10.0 + col});
    // fromIndex must lie between 0 and 54; 54 gives an empty list, and a larger one would move the
    // start past the end.
    return std::vector<Entry>(out.begin() + fromIndex, out.end());
}

// An element that is not one of the library's.
class ForeignElement : public kelvo::IElement {
public:
    // Counts the calls that would change the element, so that a test can show that a refused
    // target was left untouched.
    int writes = 0;
    void setLabel(const char*) override { ++writes; }
    void setIntLabel(int) override { ++writes; }
    void setOrdinal(int) override { ++writes; }
    const char* getLabel() const override { return ""; }
    int getIntLabel() const override { return 0; }
    int getOrdinal() const override { return 0; }
    void getLabel(std::string&) const override {}
    void getIntLabel(int&) const override {}
    void getOrdinal(int&) const override {}
    void setEmpty() override { ++writes; }
    bool isEmpty() const override { return true; }
    // The comma operator counts the attempt first and then returns false, as a check that did not
    // succeed.
    bool check_setLabel(const char*) override { return ++writes, false; }
    bool check_setIntLabel(int) override { return ++writes, false; }
    bool check_setOrdinal(int) override { return ++writes, false; }
    void nocheck_setLabel(const char*) override { ++writes; }
    void nocheck_setIntLabel(int) override { ++writes; }
    void add(const char*) override { ++writes; }
    void add(int) override { ++writes; }
    void copy(const kelvo::IElement*) override { ++writes; }
    kelvo::IElement* clone() const override { return nullptr; }
    // Does nothing, because the tests keep these elements on the stack and a close that deleted
    // the object would be an error.
    void close() override {}
    void printLabel(std::ostream&) const override {}
    operator const char*() const override { return ""; }
    const std::string& asString() const override { return text; }
    const int& asInt() const override { return number; }

private:
    // The members behind asString and asInt, which return references and so need something that
    // outlives the call.
    std::string text;
    int number = 0;
};

// Fixture for the tests below: it starts the host with small blocks, opens Grid and fills it, and
// offers helpers to walk an iterator and to count what reached the host. Tests rely on the
// callback having recorded nothing when they start, because they compare the full list of messages
// after a failing call.
class IteratorHost : public ElementsHost {
protected:
    std::string project() const override { return "iterators"; }
    // Blocks of at most 4 tuples: every walk crosses many of them.
    std::string hostOptions() const override { return "--max-block 4"; }

    void SetUp() override
    {
        // The base class goes first, since it provides the session that the rest of this method
        // uses.
        ElementsHost::SetUp();
        // Without a session there is nothing to open, and going on would dereference a null
        // pointer.
        if (!session)
            return;
        grid = data("Grid");
        ASSERT_NE(grid, nullptr);
        // One value for each cell of the whole domain, 60 in all, laid out row by row. For
        // example, k = 13 gives row 13 / 6 + 1 = 3 and column 13 % 6 + 1 = 2, so the value is 32.
        std::vector<double> values(rowCount * colCount);
        for (int k = 0; k < rowCount * colCount; ++k) {
            const int row = k / colCount + 1, col = k % colCount + 1;
            // Row 10 is written with 0.0, the default, and so adds no tuples to a walk.
            values[static_cast<size_t>(k)] = row <= storedRows ? row * 10.0 + col : 0.0;
        }
        grid->setValues(values.data(), rowCount * colCount);
        session->updateData(5);
        // A fill that reported anything would make the later comparisons meaningless, so the test
        // stops here and shows the messages.
        ASSERT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
    }

    // Opens an identifier for the test, which closes it itself or leaves it to the session. A
    // failure is recorded without stopping the test, so the result can be null and callers that
    // depend on it assert on it.
    kelvo::IMultiDimData* data(const char* name)
    {
        kelvo::IMultiDimData* d = session->openMultiDim(name);
        EXPECT_NE(d, nullptr) << name << ": " << ::testing::PrintToString(lastMessages());
        return d;
    }
    // The rest of a walk of a double iterator, from where it stands.
    std::vector<Entry> walk(kelvo::IIterator* it, bool fromCurrent = false)
    {
        std::vector<Entry> out;
        // With fromCurrent the iterator already stands on a tuple, and the short circuit keeps
        // next from skipping it. Without it the first next moves onto the first tuple.
        for (bool on = fromCurrent || it->next(); on; on = it->next()) {
            // A null tuple ends the walk early instead of being dereferenced; the caller then sees
            // the problem as a list that is too short.
            const kelvo::ITuple* t = it->tuple();
            if (!t)
                break;
            std::vector<int> labels;
            for (int i = 0; i < t->getDimension(); ++i)
                labels.push_back(t->getElement(i)->getIntLabel());
            out.push_back({labels, it->asDouble()});
        }
        return out;
    }
    // The host's calls of an Iterator method (a one-way request has arrived
    // once a two-way call behind it is answered).
    size_t iteratorCalls(const std::string& method)
    {
        session->getChangedData();
        // The trace is read from its beginning on each call, so the result is a running total for
        // this host. Tests that need the calls of one step take the count before and after it and
        // compare the two.
        std::istringstream lines(readFile(dir + "/trace.json"));
        size_t n = 0;
        // A line counts when it names both the method and the Iterator object, since other objects
        // have methods of the same name, such as close.
        for (std::string line; std::getline(lines, line);)
            if (line.find("\"method\":\"" + method + "\"") != std::string::npos &&
                line.find("\"object\":\"Iterator\"") != std::string::npos)
                ++n;
        return n;
    }
    // One-way requests sent so far have reached the host (and its trace)
    // once a two-way call behind them is answered.
    void settle() { session->getChangedData(); }
    // Fixes both indices of a two-dimensional identifier, which leaves no free index: a view
    // opened with this filter is a scalar view. The caller closes the filter.
    kelvo::IFilter* fixed(kelvo::IMultiDimData* d, int row, int col)
    {
        kelvo::IFilter* f = d->createFilter();
        f->restrict(0, row);
        f->restrict(1, col);
        return f;
    }

    // Opened and filled by SetUp. A test that closes it must open it again before using it
    // further.
    kelvo::IMultiDimData* grid = nullptr;
};

} // namespace

// ------------------------------------------------------------ walking

TEST_F(IteratorHost, AFullWalkDeliversEveryTupleInOrderAcrossManyBlocks)
{
    // The read-ahead of 4 tuples equals the largest block the host sends, so one block ahead
    // covers it.
    kelvo::IIterator* it = grid->createIterator(4);
    ASSERT_NE(it, nullptr) << ::testing::PrintToString(lastMessages());
    EXPECT_EQ(it->getDimension(), 2);
    // The first next asks for one block and one ahead; each exhausted block for one more.
    EXPECT_TRUE(it->next());
    EXPECT_EQ(iteratorCalls("requestNextBlock"), 2u);
    const kelvo::ITuple* own = it->tuple();
    kelvo::ITuple* copy = it->createTuple();
    // Copies the current position, here (1,1), into a tuple that belongs to the test and has to be
    // closed by it.
    it->getTuple(copy);
    EXPECT_EQ(copy->getElement(1)->getIntLabel(), 1);
    own->getElement(0); // the iterator's own tuple: closing it leaves it to the iterator
    // The tuple is handed out as const while close is not a const method, hence the cast. The walk
    // that follows reads through the same tuple and would break if the close had destroyed it.
    const_cast<kelvo::ITuple*>(own)->close();
    std::vector<Entry> seen = walk(it, true);
    EXPECT_EQ(seen, gridEntries());
    EXPECT_EQ(it->tuple(), nullptr);
    // Reading the messages also clears the recorded calls; otherwise the checks for an empty
    // callback further down would fail on errors that were expected here.
    EXPECT_EQ(lastMessages(), (Texts{"4 Grid: Not currently on a position."}));
    EXPECT_FALSE(it->next());
    EXPECT_EQ(lastMessages(), (Texts{"4 Grid: Iterator already at end."}));
    // 54 tuples: blocks 0 to 13 and the empty block 14, each asked for once,
    // and one more behind the end.
    EXPECT_EQ(iteratorCalls("requestNextBlock"), 16u);

    // A reset is what makes an iterator at its end usable again: the second walk has to deliver
    // the same 54 tuples from the start.
    it->reset();
    EXPECT_EQ(walk(it), gridEntries());
    EXPECT_EQ(it->tuple(), nullptr); // at the end there is no current tuple
    // Discards the report caused by asking for the tuple at the end, so that the final check sees
    // just unexpected ones.
    lastMessages();
    copy->close();
    it->close();
    EXPECT_EQ(iteratorCalls("close"), 1u);
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
}

// Walks an integer and a string identifier to compare the accessors of one value with each other,
// then calls accessors of the wrong type on three iterators. A refused call must report exactly
// one message, return a neutral value and leave its output argument alone.
TEST_F(IteratorHost, EveryValueKindIsDeliveredWithItsOwnAccessors)
{
    kelvo::IMultiDimData* count = data("Count");
    kelvo::IMultiDimData* note = data("Note");
    ASSERT_TRUE(count && note);
    std::vector<int> numbers(60);
    // The numbers 1 to 60 avoid the default 0, so all 60 cells are stored and the walk must return
    // the same list.
    std::iota(numbers.begin(), numbers.end(), 1);
    count->setValues(numbers.data(), 60);
    std::vector<std::string> texts;
    // Even positions get the empty string, which is the default and is not stored. The walk
    // therefore delivers 30 texts, \"odd 1\" to \"odd 59\".
    for (int k = 0; k < 60; ++k)
        texts.push_back(k % 2 ? "odd " + std::to_string(k) : "");
    note->setValues(texts.data(), 60);

    kelvo::IIterator* integers = count->createIterator(3);
    ASSERT_NE(integers, nullptr) << ::testing::PrintToString(lastMessages());
    std::vector<int> seenInts;
    while (integers->next()) {
        int v = 0;
        integers->getValue(v);
        EXPECT_EQ(v, integers->asInt());
        seenInts.push_back(v);
    }
    EXPECT_EQ(seenInts, numbers);
    kelvo::IIterator* strings = note->createIterator(3);
    ASSERT_NE(strings, nullptr);
    std::vector<std::string> seenTexts;
    while (strings->next()) {
        std::string v;
        strings->getValue(v);
        EXPECT_STREQ(strings->asCString(), v.c_str());
        EXPECT_EQ(strings->asString(), v);
        seenTexts.push_back(v);
    }
    std::vector<std::string> stored;
    for (const std::string& t : texts)
        if (!t.empty())
            stored.push_back(t);
    EXPECT_EQ(seenTexts, stored);
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());

    // Accessors of other types: the cast error, a neutral value, the argument unchanged.
    kelvo::IIterator* doubles = grid->createIterator(4);
    // The three iterators must stand on a tuple before the cases run. Off a position an accessor
    // reports the missing position, and the cast message would not be what is tested. The first
    // two walks ended behind the last tuple, so those iterators are reset first.
    ASSERT_TRUE(doubles->next());
    integers->reset();
    ASSERT_TRUE(integers->next());
    strings->reset();
    ASSERT_TRUE(strings->next());
    // Start values that differ from the neutral results, so that a refused getValue that still
    // wrote to its argument would show.
    double d = 5;
    int i = 5;
    std::string s = "kept";
    using Call = std::function<void()>;
    const std::pair<Call, const char*> cases[] = {
        {[&] { EXPECT_EQ(integers->asDouble(), 0.0); }, "4 Count: Cannot cast from 'int' to 'double'."},
        {[&] { integers->getValue(s); }, "4 Count: Cannot cast from 'int' to 'std::string'."},
        {[&] { EXPECT_EQ(doubles->asInt(), 0); }, "4 Grid: Cannot cast from 'double' to 'int'."},
        {[&] { doubles->getValue(i); }, "4 Grid: Cannot cast from 'double' to 'int'."},
        {[&] { EXPECT_EQ(doubles->asCString(), nullptr); },
         "4 Grid: Cannot cast from 'double' to 'const char*'."},
        {[&] { EXPECT_EQ(doubles->asElement(), nullptr); },
         "4 Grid: Cannot cast from 'double' to 'kelvo::IElement'."},
        {[&] { strings->getValue(d); }, "4 Note: Cannot cast from 'string' to 'double'."},
        {[&] { EXPECT_EQ(strings->createElementValue(), nullptr); },
         "4 Note: Cannot cast from 'string' to 'kelvo::IElement'."},
    };
    for (const auto& c : cases) {
        c.first();
        // The comparison with the whole list also proves that a wrong cast reports once and not
        // twice.
        EXPECT_EQ(lastMessages(), (Texts{c.second})) << c.second;
    }
    EXPECT_EQ(d, 5);
    EXPECT_EQ(i, 5);
    EXPECT_EQ(s, "kept");
    doubles->close();
    integers->close();
    strings->close();
    count->close();
    note->close();
}

// Reaching the end for the first time is a normal result and reports nothing, while calling next
// again from there is an error. With no stored tuple the first next is already at the end, and a
// reset makes the next call the silent one again.
TEST_F(IteratorHost, EmptyDataEndsAtOnceAndStartsOverAfterAReset)
{
    kelvo::IMultiDimData* nothing = data("Nothing");
    kelvo::IIterator* it = nothing->createIterator(10);
    ASSERT_NE(it, nullptr);
    EXPECT_FALSE(it->next());
    EXPECT_TRUE(callback.calls.empty());
    EXPECT_FALSE(it->next());
    EXPECT_EQ(lastMessages(), (Texts{"4 Nothing: Iterator already at end."}));
    it->reset();
    EXPECT_FALSE(it->next());
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
    // A read-ahead below 1 is refused before an iterator exists, so the result is null and there
    // is nothing to close. The overload with a filter applies the same rule, and its null filter
    // is not the cause of the message.
    EXPECT_EQ(nothing->createIterator(0), nullptr);
    EXPECT_EQ(lastMessages(), (Texts{"4 Nothing: TuplesAhead must be a positive number."}));
    EXPECT_EQ(nothing->createIterator(nullptr, -1), nullptr);
    EXPECT_EQ(lastMessages(), (Texts{"4 Nothing: TuplesAhead must be a positive number."}));
    it->close();
    nothing->close();
}

// ------------------------------------------------------------ lowerBound

TEST_F(IteratorHost, LowerBoundRepositionsForwardBackwardAndBeyondTheEnd)
{
    kelvo::IIterator* it = grid->createIterator(4);
    ASSERT_NE(it, nullptr);
    ASSERT_EQ(walk(it).size(), 54u); // at the end
    // Taken after the full walk, as the base for the check further down that the jumps did ask the
    // host to search.
    const size_t searches = iteratorCalls("requestSearchBlocks");
    // From the end, backward, onto an existing tuple and between tuples.
    EXPECT_TRUE(it->lowerBound(ints({3, 2})));
    // (3,2) stands at position 2 * 6 + 1 = 13, and walking from the current tuple must give the 41
    // entries from there to the end.
    EXPECT_EQ(walk(it, true), gridEntries(2 * colCount + 1));
    EXPECT_TRUE(it->lowerBound(ints({1, 4})));
    EXPECT_EQ(it->asDouble(), 14.0);
    // Forward: the rest of the walk goes on from the tuple found.
    EXPECT_TRUE(it->lowerBound(ints({6, 5})));
    // (6,5) stands at position 5 * 6 + 4 = 34, so 20 entries are left.
    EXPECT_EQ(walk(it, true), gridEntries(5 * colCount + 4));
    // Beyond every stored tuple (row 10 holds only the default).
    EXPECT_FALSE(it->lowerBound(ints({10, 1})));
    // Finding nothing is a plain false without a report. The iterator then behaves as at its end:
    // next and tuple both fail with their usual messages.
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
    EXPECT_FALSE(it->next());
    EXPECT_EQ(lastMessages(), (Texts{"4 Grid: Iterator already at end."}));
    EXPECT_EQ(it->tuple(), nullptr);
    EXPECT_EQ(lastMessages(), (Texts{"4 Grid: Not currently on a position."}));
    // An iterator that ran past the end through a search can still go back, here to the very first
    // tuple.
    EXPECT_TRUE(it->lowerBound(ints({1, 1})));
    EXPECT_EQ(walk(it, true), gridEntries());
    EXPECT_GT(iteratorCalls("requestSearchBlocks"), searches);

    // A tuple inside the block being read is found without host traffic.
    it->reset();
    // Seven steps end on (2,1). With blocks of 4, the second block holds (1,5), (1,6), (2,1) and
    // (2,2), so both searches that follow stay inside it.
    for (int k = 0; k < 7; ++k)
        ASSERT_TRUE(it->next());
    // The counts are taken after the steps, so the requests made by next are already included and
    // a difference can come from the searches alone.
    const size_t requests = iteratorCalls("requestNextBlock");
    const size_t searchesNow = iteratorCalls("requestSearchBlocks");
    const size_t resets = iteratorCalls("reset");
    EXPECT_TRUE(it->lowerBound(ints({2, 1})));
    EXPECT_EQ(it->asDouble(), 21.0);
    kelvo::ITuple* t = grid->createTuple();
    t->getElement(0)->setIntLabel(2);
    t->getElement(1)->setIntLabel(2);
    // The same search through the ITuple overload, one tuple further on in the same block.
    EXPECT_TRUE(it->lowerBound(t));
    EXPECT_EQ(it->asDouble(), 22.0);
    EXPECT_EQ(iteratorCalls("requestNextBlock"), requests);
    EXPECT_EQ(iteratorCalls("requestSearchBlocks"), searchesNow);
    EXPECT_EQ(iteratorCalls("reset"), resets);

    // Tuples the iterator cannot use.
    kelvo::IMultiDimData* pick = data("Pick");
    kelvo::ITuple* one = pick->createTuple();
    // Null, a tuple of another identifier and a short label list are all refused with false and
    // one message. The cast in the first case is needed to choose the pointer overload. The last
    // case is reported under the name Tuple, not Grid.
    const std::pair<std::function<bool()>, const char*> refused[] = {
        {[&] { return it->lowerBound(static_cast<const kelvo::ITuple*>(nullptr)); },
         "4 Grid: The tuple argument cannot be null."},
        {[&] { return it->lowerBound(one); },
         "4 Grid: The dimension of the tuple (1) does not match the dimension of the data (2).\n"},
        {[&] { return it->lowerBound(ints({1})); },
         "4 Tuple: The dimension of the tuple (1) does not match the dimension of the data (2).\n"},
    };
    for (const auto& c : refused) {
        EXPECT_FALSE(c.first());
        EXPECT_EQ(lastMessages(), (Texts{c.second}));
    }
    // Unlike lowerBound, tupleValid just answers: it returns false for null and for a wrong
    // dimension without reporting, which the callback check below confirms.
    EXPECT_FALSE(it->tupleValid(nullptr));
    EXPECT_FALSE(it->tupleValid(one));
    EXPECT_TRUE(it->tupleValid(t));
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
    one->close();
    t->close();
    it->close();
    pick->close();
}

// ------------------------------------------------------------ out of date

TEST_F(IteratorHost, ChangesMakeTheIteratorOutOfDateUntilAResetOrALowerBound)
{
    // The iterator is moved step by step through (1,1), (1,2) and (1,3) while changes arrive, so
    // the expected values tell which tuple it stands on.
    kelvo::IIterator* it = grid->createIterator(4);
    kelvo::IMultiDimData* count = data("Count");
    ASSERT_TRUE(it && count);
    ASSERT_TRUE(it->next());
    // Another identifier's change leaves the iterator running.
    run("ChangeCount");
    EXPECT_TRUE(it->next());
    EXPECT_EQ(it->asDouble(), 12.0);

    // The client's own writes, once sent.
    grid->setValue(ints({1, 3}), 5.0);
    // The write is still in the client's buffer, so the iterator goes on to (1,3).
    EXPECT_TRUE(it->next()); // not sent yet
    grid->flush();
    EXPECT_FALSE(it->next());
    EXPECT_EQ(lastMessages(), (Texts{"5 Grid: Iterator out of date."}));
    // Being out of date also blocks reading the current value: the neutral 0.0 comes back together
    // with the same message.
    EXPECT_EQ(it->asDouble(), 0.0);
    EXPECT_EQ(lastMessages(), (Texts{"5 Grid: Iterator out of date."}));
    // A lowerBound brings the iterator up to date like a reset does, but at a chosen position. It
    // lands on (1,2), and the next tuple (1,3) shows the new value 5.0.
    EXPECT_TRUE(it->lowerBound(ints({1, 2})));
    ASSERT_TRUE(it->next());
    EXPECT_EQ(it->asDouble(), 5.0);

    // The host's change, reported after a procedure run.
    run("ChangeGrid");
    EXPECT_FALSE(it->next());
    EXPECT_EQ(lastMessages(), (Texts{"5 Grid: Iterator out of date."}));
    it->reset();
    ASSERT_TRUE(it->next());
    // The first tuple now holds the host's 99.0 in place of the original 11.0, so the reset
    // fetched fresh data.
    EXPECT_EQ(it->asDouble(), 99.0);

    // A write buffered before the reset is sent by it.
    grid->setValue(ints({1, 1}), 3.0);
    it->reset();
    ASSERT_TRUE(it->next());
    EXPECT_EQ(it->asDouble(), 3.0);
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
    it->close();
    count->close();
}

// ------------------------------------------------------------ filters

TEST_F(IteratorHost, FilteredIteratorsWalkTheirFreeLevels)
{
    // Fixing the row to 2 takes that index out of the iterator's tuples: they have one label, the
    // column, and the values run from 21 to 26.
    kelvo::IFilter* row2 = grid->createFilter();
    row2->restrict(0, 2);
    kelvo::IIterator* it = grid->createIterator(row2, 4);
    ASSERT_NE(it, nullptr) << ::testing::PrintToString(lastMessages());
    EXPECT_EQ(it->getDimension(), 1);
    std::vector<Entry> seen = walk(it);
    std::vector<Entry> expected;
    for (int col = 1; col <= colCount; ++col)
        expected.push_back({{col}, 20.0 + col});
    EXPECT_EQ(seen, expected);
    it->close();

    kelvo::IFilter* low = grid->createFilter();
    kelvo::ISetData* lowSet = set("Low");
    // Restricting an index to a set narrows it but leaves it free, so the tuples keep both labels.
    // The expected walk has columns 1 to 3 of nine rows, 27 tuples.
    low->restrict(1, lowSet);
    it = grid->createIterator(low, 5);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->getDimension(), 2);
    expected.clear();
    for (int row = 1; row <= storedRows; ++row)
        for (int col = 1; col <= 3; ++col)
            expected.push_back({{row, col}, row * 10.0 + col});
    EXPECT_EQ(walk(it), expected);
    it->close();

    // A view's own filter; closing the view ends its iterators, on the host too.
    kelvo::IDataView* view = grid->openView(row2);
    ASSERT_NE(view, nullptr);
    it = view->createIterator(2);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->getDimension(), 1);
    ASSERT_TRUE(it->next());
    EXPECT_EQ(it->asDouble(), 21.0);
    const size_t closes = iteratorCalls("close");
    // This also ends the iterator created from the view, so the pointer must not be used or closed
    // afterwards. The host count rises by one without a close by the test.
    view->close();
    EXPECT_EQ(iteratorCalls("close"), closes + 1);
    row2->close();
    low->close();
    lowSet->close();
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
}

// Runs the element accessors once over an integer range and once over a label range. In both the
// iterator hands out one element of its own that moves along, while elements made with
// createElementValue belong to the test and receive copies.
TEST_F(IteratorHost, ElementIteratorsOverIntegerAndLabelRanges)
{
    kelvo::IMultiDimData* pick = data("Pick");
    kelvo::IMultiDimData* town = data("Town");
    ASSERT_TRUE(pick && town);
    const int picks[] = {2, 4, 6, 1, 3, 5, 2, 4, 6, 1};
    pick->setValues(picks, rowCount);
    const char* towns[] = {"Paris", "", "Rome", "Berlin", "", "", "", "", "", "Paris"};
    // The empty strings stand for the empty element, which is the default, so four of the ten
    // towns are delivered.
    town->setValues(towns, rowCount);

    kelvo::IIterator* it = pick->createIterator(3);
    ASSERT_NE(it, nullptr);
    // Over integers there is no label text, whatever the position.
    EXPECT_EQ(it->asString(), "");
    EXPECT_EQ(lastMessages(), (Texts{"4 Pick: The range is a subset of Integers."}));
    kelvo::IElement* mine = it->createElementValue();
    ASSERT_NE(mine, nullptr);
    ForeignElement foreign;
    std::vector<int> seen;
    // Null until the first tuple has been read; from then on each step compares the element's
    // address with that of the step before.
    const kelvo::IElement* own = nullptr;
    while (it->next()) {
        const kelvo::IElement* e = it->asElement();
        if (own) {
            EXPECT_EQ(e, own); // the iterator's one element, moved
        }
        own = e;
        EXPECT_EQ(it->asInt(), e->getIntLabel());
        it->getValue(mine);
        EXPECT_EQ(mine->getIntLabel(), e->getIntLabel());
        seen.push_back(e->getIntLabel());
    }
    EXPECT_EQ(seen, std::vector<int>(std::begin(picks), std::end(picks)));
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
    it->reset();
    ASSERT_TRUE(it->next());
    int label = 9;
    // The label can be read with asInt, but getValue with an int argument is refused for an
    // element value and leaves the 9 in place.
    it->getValue(label);
    EXPECT_EQ(lastMessages(), (Texts{"4 Pick: Cannot cast from 'integer element' to 'int'."}));
    EXPECT_EQ(label, 9);
    // Written only through an element of the library.
    mine->setIntLabel(6);
    for (kelvo::IElement* target :
         {static_cast<kelvo::IElement*>(nullptr), static_cast<kelvo::IElement*>(&foreign)}) {
        it->getValue(target);
        EXPECT_EQ(lastMessages(), (Texts{"4 Pick: Invalid element."}));
    }
    // The refused calls must not have written to the foreign element, not even to clear it.
    EXPECT_EQ(foreign.writes, 0);
    it->getValue(mine);
    EXPECT_EQ(mine->getIntLabel(), 2);
    mine->close();
    it->close();

    it = town->createIterator(2);
    ASSERT_NE(it, nullptr);
    std::vector<std::string> labels;
    while (it->next()) {
        EXPECT_STREQ(it->asCString(), it->asString().c_str());
        EXPECT_STREQ(it->asElement()->getLabel(), it->asCString());
        labels.push_back(it->asString());
    }
    EXPECT_EQ(labels, (Texts{"Paris", "Rome", "Berlin", "Paris"}));
    // The counterpart of the integer case: a label range has no integer labels to return, so asInt
    // reports and gives 0. This holds at the end too, where the iterator stands here.
    EXPECT_EQ(it->asInt(), 0);
    EXPECT_EQ(lastMessages(), (Texts{"4 Town: The range is not a subset of Integers."}));
    std::string text = "kept";
    it->reset();
    ASSERT_TRUE(it->next());
    it->getValue(text);
    EXPECT_EQ(lastMessages(), (Texts{"4 Town: Cannot cast from 'string element' to 'std::string'."}));
    EXPECT_EQ(text, "kept");
    // Closing the identifier ends the iterators still open.
    town->close();
    pick->close();
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
}

// ------------------------------------------------------------ refused host answers

TEST_F(IteratorHost, MalformedBlocksAreRefusedAndLeaveNoCurrentTuple)
{
    struct Case {
        const char* fault;
        const char* message;
    };
    // Each fault spoils one block the host sends, and the message tells which check refused it:
    // the counts, the sequence number, the generation, the value kind, or an error sent by the
    // host itself.
    const Case cases[] = {
        {"CorruptCount", "9 Grid: The host sent an iterator block whose tuples do not match its values."},
        {"CorruptSeq", "9 Grid: The host sent an iterator block outside the window of requested blocks."},
        {"CorruptGeneration", "9 Grid: The host sent an iterator block for a request that was not made."},
        {"CorruptKind", "9 Grid: The host sent an iterator block of another value type."},
        {"RefuseBlock", "5 Grid: Refused on purpose."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // The fault is set before the iterator is created, so it applies to that iterator's
        // blocks.
        run(c.fault);
        kelvo::IIterator* it = grid->createIterator(4);
        ASSERT_NE(it, nullptr);
        // Blocks 0 and 1 are sound; block 2 is not.
        for (int k = 0; k < 8; ++k)
            ASSERT_TRUE(it->next()) << k << ::testing::PrintToString(lastMessages());
        // Eight steps use up the two sound blocks: the first six tuples are row 1, and the eighth
        // is (2,2) with value 22.
        EXPECT_EQ(it->asDouble(), 22.0);
        EXPECT_FALSE(it->next());
        EXPECT_EQ(lastMessages(), (Texts{c.message}));
        // Nothing of the failed window is read, not even the last block.
        EXPECT_EQ(it->asDouble(), 0.0);
        EXPECT_EQ(lastMessages(), (Texts{"4 Grid: Not currently on a position."}));
        // The failed iterator stays unusable, now with the out-of-date message, until it is reset.
        EXPECT_FALSE(it->next());
        EXPECT_EQ(lastMessages(), (Texts{"5 Grid: Iterator out of date."}));
        it->reset();
        // The full walk after the reset shows that the fault struck once and left nothing behind,
        // so the next case starts clean.
        EXPECT_EQ(walk(it), gridEntries());
        EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
        it->close();
    }
}

// The host chooses the block size, and the client accepts it only between 1 and the requested
// read-ahead. With a read-ahead of 10, the answers 0, -1 and 20 make createIterator return null.
TEST_F(IteratorHost, HostBlockSizesOutsideTheReadAheadAreRefused)
{
    const std::pair<const char*, const char*> cases[] = {
        {"ZeroBlockSize",
         "9 Grid: Host returned an unexpected blocksize: 0. Expected something between 1 and 10."},
        {"NegativeBlockSize",
         "9 Grid: Host returned an unexpected blocksize: -1. Expected something between 1 and 10."},
        {"HugeBlockSize",
         "9 Grid: Host returned an unexpected blocksize: 20. Expected something smaller or equal 10."},
    };
    for (const auto& c : cases) {
        // Taken before the fault is set, since the host's iterator is opened and closed again
        // within the one createIterator call.
        const size_t closes = iteratorCalls("close");
        run(c.first);
        EXPECT_EQ(grid->createIterator(10), nullptr);
        EXPECT_EQ(lastMessages(), (Texts{c.second}));
        // The host's iterator is closed again.
        EXPECT_EQ(iteratorCalls("close"), closes + 1) << c.first;
    }
    // A tiny block size over a large read-ahead: the ring is capped, so the
    // first next asks for a bounded number of blocks.
    run("TinyBlockSize");
    kelvo::IIterator* it = grid->createIterator(100000);
    ASSERT_NE(it, nullptr);
    const size_t before = iteratorCalls("requestNextBlock");
    ASSERT_TRUE(it->next());
    // A read-ahead of 100000 tuples in tiny blocks would otherwise mean a flood of requests; the
    // first next stays at 33.
    EXPECT_EQ(iteratorCalls("requestNextBlock") - before, 33u);
    // The cap limits what is requested ahead, not what is delivered: all 54 tuples still arrive in
    // order.
    EXPECT_EQ(walk(it, true), gridEntries());
    it->close();
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
}

// ------------------------------------------------------------ scalar views

TEST_F(IteratorHost, ScalarViewsOfValueKindsAreReadAndWrittenAtOnce)
{
    kelvo::IFilter* at23 = fixed(grid, 2, 3);
    // openView returns the general view type. The cast gives the scalar interface when no index is
    // left free, and null otherwise or when opening failed.
    auto* one = dynamic_cast<kelvo::IScalarDataView*>(grid->openView(at23));
    ASSERT_NE(one, nullptr) << ::testing::PrintToString(lastMessages());
    EXPECT_EQ(one->getType(), kelvo::DataType::Scalar);
    EXPECT_EQ(one->getDimension(), 0);
    EXPECT_STREQ(one->getName(), "Grid");
    // Answered from what the view was opened with.
    const size_t finds = calls("find", "Grid");
    EXPECT_EQ(one->asDouble(), 23.0);
    EXPECT_EQ(one->getCardinality(), 1);
    EXPECT_EQ(calls("find", "Grid"), finds);
    // An int into a double view; the same value again sends nothing.
    const size_t writes = calls("setScalarValue", "Grid");
    // The int 7 is converted to 7.0 and sent. The second call finds the same value in the view's
    // cache, so the two calls add one host write.
    one->setValue(7);
    one->setValue(7.0);
    EXPECT_EQ(calls("setScalarValue", "Grid"), writes + 1);
    EXPECT_EQ(grid->getDouble(ints({2, 3})), 7.0); // the identifier's other views fetch again
    kelvo::ITuple* none = one->createTuple();
    EXPECT_EQ(one->getDouble(none), 7.0);
    // Storing the default removes the tuple, which is why the cardinality falls from 1 to 0.
    one->setValue(none, 0.0); // the default
    EXPECT_EQ(one->getCardinality(), 0);
    // Starts at 1 so that the 0.0 read back must have been written by getValue.
    double d = 1;
    one->getValue(d);
    EXPECT_EQ(d, 0.0);
    const double three[] = {3.0, 4.0};
    // The count decides, not the length of the array: one value is taken and the 4.0 is ignored.
    one->setValues(three, 1);
    EXPECT_EQ(one->asDouble(), 3.0);
    one->empty();
    EXPECT_EQ(grid->getDouble(ints({2, 3})), 0.0);
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());

    kelvo::IMultiDimData* count = data("Count");
    kelvo::IMultiDimData* note = data("Note");
    kelvo::IMultiDimData* fixedData = data("Fixed");
    kelvo::IFilter* countAt = fixed(count, 1, 1);
    kelvo::IFilter* noteAt = fixed(note, 1, 1);
    kelvo::IFilter* fixedAt = fixed(fixedData, 2, 3);
    auto* n = dynamic_cast<kelvo::IScalarDataView*>(count->openView(countAt));
    auto* s = dynamic_cast<kelvo::IScalarDataView*>(note->openView(noteAt));
    auto* ro = dynamic_cast<kelvo::IScalarDataView*>(fixedData->openView(fixedAt));
    ASSERT_TRUE(n && s && ro) << ::testing::PrintToString(lastMessages());
    n->setValue(12);
    EXPECT_EQ(count->getInt(ints({1, 1})), 12);
    s->setValue("twelve");
    std::string text;
    s->getValue(text);
    EXPECT_EQ(text, "twelve");
    // The empty tuple was made by another view, but with dimension 0 it fits any scalar view.
    EXPECT_STREQ(s->getString(none), "twelve");
    EXPECT_EQ(note->getString(ints({1, 1})), std::string("twelve"));
    EXPECT_EQ(ro->asDouble(), 4.5);
    kelvo::ITuple* pair = grid->createTuple();
    int i = 5;
    std::string kept = "kept";
    using Call = std::function<void()>;
    // Wrong types, a value count other than 1, a tuple with dimensions and writes to read-only
    // data are each refused with one message. The conversion from int to double is allowed above,
    // but the one from double to int is not.
    const std::pair<Call, const char*> cases[] = {
        {[&] { n->setValue(2.5); }, "4 Count: Cannot cast from 'double' to 'int'."},
        {[&] { EXPECT_EQ(n->asDouble(), 0.0); }, "4 Count: Cannot cast from 'int' to 'double'."},
        {[&] { n->getValue(kept); }, "4 Count: Cannot cast from 'int' to 'std::string'."},
        {[&] { one->getValue(i); }, "4 Grid: Cannot cast from 'double' to 'int'."},
        {[&] { one->setValue("x"); }, "4 Grid: Cannot cast from 'const char*' to 'double'."},
        {[&] { EXPECT_EQ(one->createElementValue(), nullptr); },
         "4 Grid: Cannot cast from 'double' to 'kelvo::IElement'."},
        {[&] { s->setValue(1); }, "4 Note: Cannot cast from 'int' to 'string'."},
        {[&] { one->setValues(three, 2); }, "4 Grid: Scalar views have 1 value."},
        {[&] { one->setValue(pair, 1.0); }, "4 Grid: scalar 'Grid_0': tuple dimension must be 0.\n"},
        {[&] { EXPECT_EQ(one->getIndexDomain(0), nullptr); },
         "4 Grid: Scalar does not have an index-domain."},
        {[&] { ro->setValue(1.0); }, "4 Fixed: Write attempt on read only data."},
        {[&] { ro->empty(); }, "4 Fixed: Write attempt on read only data."},
    };
    for (const auto& c : cases) {
        c.first();
        EXPECT_EQ(lastMessages(), (Texts{c.second})) << c.second;
    }
    EXPECT_EQ(i, 5);
    EXPECT_EQ(kept, "kept");
    // The validity checks answer without reporting: a tuple of dimension 2 does not fit, the empty
    // one does.
    EXPECT_FALSE(one->tupleValid(pair));
    EXPECT_TRUE(one->tupleCompatible(none));
    EXPECT_FALSE(one->flush());
    pair->close();
    none->close();
    for (kelvo::IFilter* f : {at23, countAt, noteAt, fixedAt})
        f->close();
    one->close();
    count->close();
    note->close();
    fixedData->close();
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
}

// After a refused write the view cannot know which value the host holds, so it drops its cached
// one. Keeping 8.0 would make the next read wrong and would suppress the repeated write as
// unchanged.
TEST_F(IteratorHost, ARefusedScalarViewWriteLeavesTheCacheUnknown)
{
    kelvo::IFilter* at11 = fixed(grid, 1, 1);
    auto* one = dynamic_cast<kelvo::IScalarDataView*>(grid->openView(at11));
    ASSERT_NE(one, nullptr);
    run("RefuseScalarWrite");
    const size_t finds = calls("find", "Grid");
    const size_t writes = calls("setScalarValue", "Grid");
    one->setValue(8.0);
    EXPECT_EQ(lastMessages(), (Texts{"5 Grid: Refused on purpose."}));
    // The next read asks the host, which kept its value; the next write is sent.
    EXPECT_EQ(one->asDouble(), 11.0);
    EXPECT_EQ(calls("find", "Grid"), finds + 1);
    one->setValue(8.0);
    // Both attempts reached the host, the refused one included, which makes two. The second is
    // sent because the read in between put 11.0 in the cache.
    EXPECT_EQ(calls("setScalarValue", "Grid"), writes + 2);
    EXPECT_EQ(one->asDouble(), 8.0);
    EXPECT_EQ(grid->getDouble(ints({1, 1})), 8.0);
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
    at11->close();
    one->close();
}

// Scalar views over element ranges, one with integer labels and one with text labels. Values may
// be given as labels or as elements, and are checked against the range set before they replace the
// current one.
TEST_F(IteratorHost, ElementScalarViewsTakeElementsAndLabels)
{
    kelvo::IMultiDimData* pick = data("Pick");
    kelvo::IMultiDimData* town = data("Town");
    ASSERT_TRUE(pick && town);
    kelvo::IFilter* pickAt = pick->createFilter();
    pickAt->restrict(0, 3);
    kelvo::IFilter* townAt = town->createFilter();
    townAt->restrict(0, 4);
    auto* p = dynamic_cast<kelvo::IScalarDataView*>(pick->openView(pickAt));
    auto* t = dynamic_cast<kelvo::IScalarDataView*>(town->openView(townAt));
    ASSERT_TRUE(p && t) << ::testing::PrintToString(lastMessages());
    EXPECT_EQ(p->getValueType(), kelvo::ValueType::Element);
    p->setValue(5);
    EXPECT_EQ(p->asInt(), 5);
    EXPECT_EQ(p->asElement()->getIntLabel(), 5);
    EXPECT_EQ(pick->getElement(ints({3}))->getIntLabel(), 5);
    t->setValue("Rome");
    EXPECT_EQ(t->asString(), "Rome");
    kelvo::IElement* paris = t->createElementValue();
    paris->setLabel("Paris");
    t->setValue(paris);
    std::string label;
    t->getValue(label);
    EXPECT_EQ(label, "Paris");
    kelvo::IElement* copy = t->createElementValue();
    t->getValue(copy);
    EXPECT_STREQ(copy->getLabel(), "Paris");
    // Holds label 2 whatever its name says. What matters below is its integer range, which makes
    // it incompatible with the text labels of Town.
    kelvo::IElement* five = p->createElementValue();
    five->setIntLabel(2);
    ForeignElement foreign;
    kelvo::ITuple* none = t->createTuple();
    const kelvo::Tuple empty;
    using Call = std::function<void()>;
    // Amsterdam and Nowhere fail for different reasons: the first is known to the root set but is
    // not a capital, the second does not exist there at all. Errors about an element object are
    // reported under the set Capitals, not under the identifier.
    const std::pair<Call, const char*> cases[] = {
        {[&] { p->setValue(9); }, "5 Pick: The element '9' is not in the set 'Cols'.\n"},
        {[&] { t->setValue("Amsterdam"); },
         "5 Town: The element 'Amsterdam' is not in the set 'Capitals'.\n"},
        {[&] { t->setValue("Nowhere"); }, "5 Town: The label 'Nowhere' does not exist in the root set.\n"},
        {[&] { t->setValue(five); }, "4 Capitals: The elements are not compatible."},
        {[&] { t->setValue(&foreign); }, "4 Capitals: Invalid element."},
        {[&] { EXPECT_EQ(p->asString(), ""); },
         "4 Pick: Cannot cast from 'integer element' to 'std::string'."},
        {[&] { EXPECT_EQ(t->asInt(), 0); }, "4 Town: Cannot cast from 'string element' to 'int'."},
        {[&] { t->setValue(none, 2.0); }, "4 Town: Cannot cast from 'double' to 'string element'."},
    };
    for (const auto& c : cases) {
        c.first();
        EXPECT_EQ(lastMessages(), (Texts{c.second})) << c.second;
    }
    EXPECT_EQ(t->asString(), "Paris"); // every refusal left the value
    // A new label is numbered by the host before the value is sent.
    t->insert(empty, "Lisbon", true);
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
    EXPECT_EQ(t->asString(), "Lisbon");
    session->updateData(5);
    EXPECT_STREQ(town->getString(ints({4})), "Lisbon");
    kelvo::ISetData* capitals = set("Capitals");
    EXPECT_TRUE(capitals->contains("Lisbon"));
    capitals->close();
    p->insert(empty, 6, false);
    EXPECT_EQ(p->asInt(), 6);
    // The cast selects the overload for labels; a null label stores the empty element and reports
    // nothing.
    t->setValue(static_cast<const char*>(nullptr)); // the empty element
    EXPECT_TRUE(t->asElement()->isEmpty());
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
    for (kelvo::IElement* e : {paris, copy, five})
        e->close();
    none->close();
    pickAt->close();
    townAt->close();
    pick->close();
    town->close();
}

// ------------------------------------------------------------ the scalar view iterator

TEST_F(IteratorHost, TheScalarViewIteratorWalksItsOneTuple)
{
    kelvo::IFilter* at12 = fixed(grid, 1, 2);
    auto* one = dynamic_cast<kelvo::IScalarDataView*>(grid->openView(at12));
    ASSERT_NE(one, nullptr);
    // A read-ahead of -1 is accepted here, while a block iterator refuses it: there is a single
    // tuple and nothing to read ahead.
    kelvo::IIterator* it = one->createIterator(-1);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->getDimension(), 0);
    // The tuple is available before the first next, and the same object is returned on the
    // position later on.
    const kelvo::ITuple* own = it->tuple();
    EXPECT_EQ(it->asDouble(), 0.0);
    EXPECT_EQ(lastMessages(), (Texts{"4 Grid: Not currently on position."}));
    EXPECT_TRUE(it->next());
    EXPECT_EQ(it->asDouble(), 12.0);
    EXPECT_EQ(it->tuple(), own);
    EXPECT_FALSE(it->next());
    // A second next at the end stays silent, unlike that of a block iterator.
    EXPECT_FALSE(it->next());
    it->reset();
    EXPECT_TRUE(it->next());
    // The empty tuple is the one possible key, so the search succeeds exactly when the value is
    // stored.
    EXPECT_TRUE(it->lowerBound(kelvo::Tuple()));
    one->setValue(0.0); // the default: no tuple any more
    it->reset();
    EXPECT_FALSE(it->next());
    EXPECT_FALSE(it->lowerBound(kelvo::Tuple()));
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
    it->close(); // the view stays open
    EXPECT_EQ(one->asDouble(), 0.0);

    // An iterator over a filter that fixes every index has a view of its own.
    grid->getDouble(ints({1, 1})); // the identifier's own tuple made now
    // Both counts are taken before the filter and the iterator exist, so that after closing them
    // the session must be back at the same numbers.
    const size_t tuples = session->getTupleCount();
    const size_t filters = session->getFilterCount();
    kelvo::IFilter* at34 = fixed(grid, 3, 4);
    const size_t closes = calls("close", "Grid");
    it = grid->createIterator(at34, 10);
    ASSERT_NE(it, nullptr) << ::testing::PrintToString(lastMessages());
    EXPECT_TRUE(it->next());
    EXPECT_EQ(it->asDouble(), 34.0);
    double d = 0;
    it->getValue(d);
    EXPECT_EQ(d, 34.0);
    EXPECT_EQ(it->asString(), "");
    EXPECT_EQ(lastMessages(), (Texts{"4 Grid: Cannot cast from 'double' to 'std::string'."}));
    EXPECT_EQ(it->asCString(), nullptr);
    EXPECT_EQ(lastMessages(), (Texts{"4 Grid: Cannot cast from 'double' to 'const char*'."}));
    // It sees changes of the identifier like the identifier's views.
    grid->setValue(ints({3, 4}), 1.5);
    grid->flush();
    it->reset();
    EXPECT_TRUE(it->next());
    EXPECT_EQ(it->asDouble(), 1.5);
    it->close();
    at34->close();
    // The close of the view's host object is a one-way request, so the trace is complete only
    // after this wait.
    settle();
    EXPECT_EQ(calls("close", "Grid"), closes + 1); // its view's host object
    EXPECT_EQ(session->getTupleCount(), tuples);
    // Equal although the iterator's view had a filter of its own: closing the iterator released
    // that as well as its tuples.
    EXPECT_EQ(session->getFilterCount(), filters);
    at12->close();
    one->close();
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
}

// Leaves iterators of each origin open: over blocks, over a view of its own, and over a view the
// test opened. Closing the identifier has to end them all, after which none of the pointers may be
// used. The second half leaves the same work to the end of the session.
TEST_F(IteratorHost, IteratorsStillOpenEndWithTheirViewsAndTheSession)
{
    // Closing the identifier, then the session: nothing is ended twice.
    kelvo::IFilter* at11 = fixed(grid, 1, 1);
    kelvo::IIterator* blocks = grid->createIterator(4);
    kelvo::IIterator* single = grid->createIterator(at11, 4);
    auto* view = dynamic_cast<kelvo::IScalarDataView*>(grid->openView(at11));
    ASSERT_TRUE(blocks && single && view);
    ASSERT_TRUE(blocks->next() && single->next());
    kelvo::IIterator* viewIterator = view->createIterator(1);
    ASSERT_TRUE(viewIterator->next());
    // Makes the iterator create its tuple, so that there is one to release when the identifier
    // closes.
    blocks->tuple();
    // The views keep working without the filter they were opened with, so it can be closed first.
    at11->close();
    const size_t tuples = session->getTupleCount();
    const size_t closes = iteratorCalls("close");
    grid->close();
    // The intern tuple, both empty tuples and the levels of both views' filters.
    EXPECT_EQ(tuples, 5u);
    EXPECT_EQ(session->getTupleCount(), 0u);
    // The host's block iterator ends with it (the scalar ones have none).
    EXPECT_EQ(iteratorCalls("close"), closes + 1);
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());

    // Left open for the session's close.
    grid = data("Grid");
    blocks = grid->createIterator(4);
    ASSERT_TRUE(blocks->next());
    blocks->tuple();
    kelvo::IMultiDimData* pick = data("Pick");
    kelvo::IIterator* elements = pick->createIterator(2);
    elements->next();
}

// The refusal of an earlier flush surfaces in the following setValues, which then fails before its
// own values are written. The buffer space it had reserved must be returned, or repeated failures
// would use up the budget.
TEST_F(IteratorHost, AFailedWholeDomainWriteGivesItsBudgetBack)
{
    run("RefuseGridFlush");
    grid->setValue(ints({1, 1}), 1.0);
    grid->flush(); // refused by the host: the next wait of the identifier reports it
    // Measured after the refused flush, so the comparisons below concern the whole-domain writes
    // alone.
    const int inUse = session->getBufferInUse();
    std::vector<double> values(rowCount * colCount, 2.0);
    grid->setValues(values.data(), rowCount * colCount);
    EXPECT_EQ(lastMessages(), (Texts{"5 Grid: Refused on purpose."}));
    EXPECT_EQ(session->getBufferInUse(), inUse);
    // The refusal was reported once and is used up, so the same write now succeeds. Cell (10,6) is
    // the last of the 60 and held the default before, so reading 2.0 there shows that the write
    // reached the end of the domain.
    grid->setValues(values.data(), rowCount * colCount);
    EXPECT_EQ(grid->getDouble(ints({10, 6})), 2.0);
    EXPECT_EQ(session->getBufferInUse(), inUse);
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
}
