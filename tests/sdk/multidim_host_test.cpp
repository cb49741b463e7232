// Multi-dimensional identifiers, their views, filters, buffered and dense
// writes end to end against the bundled host, through the public interface.

#include <chrono>
#include <cmath>
#include <numeric>
#include <sstream>
#include <thread>

#include "ElementsTestSupport.h"

using namespace sdktest;

namespace {

using Texts = std::vector<std::string>;

// The filling relies on a new Tuple starting with dimension 0: dimension is both the next free
// slot and, at the end, the number of labels. Kind 0 marks an entry whose integer label counts, so
// ints({1, 20}) gives two such entries and dimension 2.
kelvo::Tuple ints(std::initializer_list<int> labels)
{
    kelvo::Tuple t;
    for (int label : labels) {
        t.entries[t.dimension].kind = 0;
        t.entries[t.dimension].value.intLabel = label;
        ++t.dimension;
    }
    return t;
}

// The counterpart of ints for text: kind 1 goes with the label member instead of intLabel. Kind
// and member must be set together, since a reader of the tuple picks the member by the kind.
kelvo::Tuple labels(std::initializer_list<const char*> texts)
{
    kelvo::Tuple t;
    for (const char* text : texts) {
        t.entries[t.dimension].kind = 1;
        t.entries[t.dimension].value.label = text;
        ++t.dimension;
    }
    return t;
}

// Fixture for the tests on the "multidim" project. Tests start from the values that project
// stores, such as the single value 1.5 at (1,10) of Price, so an expected cardinality counts these
// as well as what the test wrote.
class MultiDimHost : public ElementsHost {
protected:
    std::string project() const override { return "multidim"; }

    // Uses EXPECT because a gtest ASSERT cannot stand in a function that returns a value. A failed
    // open is therefore recorded and null still comes back, so callers need their own ASSERT
    // before they use the pointer.
    kelvo::IMultiDimData* data(const char* name)
    {
        kelvo::IMultiDimData* d = session->openMultiDim(name);
        EXPECT_NE(d, nullptr) << name << ": " << ::testing::PrintToString(lastMessages());
        return d;
    }
    // A host-side read that bypasses the client: a procedure sums Price into Total.
    double hostSumOfPrice()
    {
        // The procedure runs on the host and sees what has arrived there, not what still sits in a
        // client buffer. Callers synchronise first when they want buffered writes in the sum.
        run("SumPrice");
        kelvo::IScalarData* total = session->openScalar("Total");
        const double sum = total->asDouble();
        total->close();
        return sum;
    }
    // One-way requests sent so far have reached the host (and its trace)
    // once a two-way call behind them is answered.
    void settle() { session->getChangedData(); }
    // Gives the printed form of a filter, so that a test can compare the state of every level in
    // one string: "*" for a free level, the set's name for a restricted one, "@" and a number for
    // a fixed one.
    std::string text(kelvo::IFilter* filter)
    {
        std::ostringstream out;
        filter->print(out);
        return out.str();
    }
};

} // namespace

// Opening by name ignores case and hands out one shared object per identifier. The test then goes
// through the description of several value types, and through both ways in which an open under the
// wrong kind is refused.
TEST_F(MultiDimHost, IdentifiersOpenWithTheirDescription)
{
    kelvo::IMultiDimData* price = data("price");
    ASSERT_NE(price, nullptr);
    // A second open returns the same pointer, and the close after it undoes just that open: price
    // is still used below. Opens and closes have to stay paired here, or the later calls would
    // work on a closed object.
    EXPECT_EQ(session->openMultiDim("Price"), price);
    price->close();
    // openData returns the base interface, so the pointer is converted before the comparison; it
    // must still be the one object opened as "price" and "Price".
    EXPECT_EQ(static_cast<kelvo::IData*>(price), session->openData("PRICE"));
    price->close();
    // The name comes from the project's declaration, not from the spelling "price" used to open
    // it.
    EXPECT_STREQ(price->getName(), "Price");
    EXPECT_EQ(price->getType(), kelvo::DataType::MultiDim);
    EXPECT_EQ(price->getValueType(), kelvo::ValueType::Double);
    EXPECT_EQ(price->getDimension(), 2);
    EXPECT_EQ(price->getCardinality(), 1);
    EXPECT_EQ(price->getCardinality(), 1); // cached
    // Two reads of the cardinality but one request to the host: the second was answered from the
    // value the client kept.
    EXPECT_EQ(calls("getCardinality", "Price"), 1u);
    const kelvo::ISetData* cols = price->getIndexDomain(1);
    ASSERT_NE(cols, nullptr);
    EXPECT_STREQ(cols->getName(), "Cols");
    // Price has two indices, numbered 0 and 1, so 2 is the first number past the end. The call
    // returns null and reports one message.
    EXPECT_EQ(price->getIndexDomain(2), nullptr);
    EXPECT_EQ(lastMessages(), (Texts{"4 Price: Not a correct dimension."}));

    struct Kind {
        const char* name;
        kelvo::ValueType type;
        int dimension;
    };
    // One identifier for each remaining value type, plus one with three indices. They start
    // without values, hence cardinality 0 for all five.
    for (const Kind& k :
         {Kind{"Count", kelvo::ValueType::Int, 2}, Kind{"Note", kelvo::ValueType::String, 2},
          Kind{"Pick", kelvo::ValueType::Element, 1}, Kind{"Year", kelvo::ValueType::Element, 1},
          Kind{"Cube", kelvo::ValueType::Double, 3}}) {
        kelvo::IMultiDimData* d = data(k.name);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->getValueType(), k.type) << k.name;
        EXPECT_EQ(d->getDimension(), k.dimension) << k.name;
        EXPECT_EQ(d->getCardinality(), 0) << k.name;
        d->close();
    }
    // Another kind under that name: the host refuses it, and so does an
    // open object of another kind.
    EXPECT_EQ(session->openMultiDim("Total"), nullptr);
    EXPECT_EQ(lastMessages(), (Texts{"4 Session: 'Total' is not of the kind asked for (32)."}));
    // With Total open as a scalar, the session finds the object it already holds and refuses by
    // itself, with a different message from the one the host's refusal gave above.
    kelvo::IScalarData* total = session->openScalar("Total");
    EXPECT_EQ(session->openMultiDim("Total"), nullptr);
    EXPECT_EQ(lastMessages(), (Texts{"4 Session: Symbol (already retrieved) is not of requested type."}));
    total->close();
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
}

// Seven writes, six tuples and one repeated, wait in the client until the update and then travel
// as one flush. The sum computed on the host shows that they arrived, independently of the
// client's own reads.
TEST_F(MultiDimHost, BufferedWritesReachTheHostInOneMessageAtTheUpdate)
{
    kelvo::IMultiDimData* price = data("Price");
    ASSERT_NE(price, nullptr);
    kelvo::ITuple* t = price->createTuple();
    for (int row : {1, 2})
        for (int col : {10, 20, 30}) {
            t->getElement(0)->setIntLabel(row);
            t->getElement(1)->setIntLabel(col);
            price->setValue(t, row * 100 + col); // an int into a double
        }
    // The buffer does not merge entries: (1,10) is in it twice, first as 110 and then as 0.5, and
    // the host applies them in order. That is why the sum below has 0.5 in place of 110.
    price->setValue(ints({1, 10}), 0.5); // the same tuple again: the later write counts
    EXPECT_EQ(calls("flushDoubles"), 0u);
    session->updateData(5);
    EXPECT_EQ(calls("flushDoubles", "Price"), 1u);
    EXPECT_EQ(hostSumOfPrice(), 0.5 + 120 + 130 + 210 + 220 + 230);
    EXPECT_EQ(price->getDouble(ints({2, 20})), 220.0);
    // The tuple still holds (2,30) from the last round of the loop, so both elements are set again
    // before the read.
    t->getElement(0)->setIntLabel(1);
    t->getElement(1)->setIntLabel(10);
    EXPECT_EQ(price->getDouble(t), 0.5);
    // Price began with a value at (1,10), which the writes replaced, so the six tuples written
    // give 6 and not 7.
    EXPECT_EQ(price->getCardinality(), 6);
    t->close();
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
}

// The same label, 40, is refused by setValue and created by insert. Afterwards both index tuples
// that use it must read back, which needs the new label to reach the host along with the values.
TEST_F(MultiDimHost, InsertAddsIndexLabelsTheDomainLacksWhileSetValueRefusesThem)
{
    kelvo::IMultiDimData* price = data("Price");
    kelvo::ISetData* cols = set("Cols");
    ASSERT_TRUE(price && cols);
    // The refusal comes from the index domain Cols while the tuple is being resolved, so no entry
    // is buffered and the set stays as it was.
    price->setValue(ints({1, 40}), 2.0);
    EXPECT_EQ(lastMessages(), (Texts{"5 Cols: The element '40' is not in the set."}));
    EXPECT_FALSE(cols->contains(40));
    price->insert(ints({1, 40}), 2.0);
    price->insert(ints({2, 40}), 3, false); // an int into a double; the flag plays no part
    price->insert(ints({2, 40}), 4, true);
    EXPECT_TRUE(cols->contains(40));
    session->updateData(5);
    EXPECT_EQ(price->getDouble(ints({1, 40})), 2.0);
    // Two inserts went to (2,40), first 3 and then 4, and the later one counts.
    EXPECT_EQ(price->getDouble(ints({2, 40})), 4.0);
    // Three inserts use the label 40, but it is new just once, so the domain sends one message of
    // new labels.
    EXPECT_EQ(calls("flushInserts", "Cols"), 1u);
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
}

// Views on one identifier may overlap, so writes through different views must reach the host in
// the order they were made. The counts of flushDoubles show when a change of view, or a read,
// forces the pending entries out.
TEST_F(MultiDimHost, ViewsShareOneCurrentFlusherAndReadsSendPendingWritesFirst)
{
    kelvo::IMultiDimData* price = data("Price");
    ASSERT_NE(price, nullptr);
    kelvo::IFilter* filter = price->createFilter();
    // Fixing index 0 to label 1 takes that index out of the view. The view's tuples then hold the
    // column alone: ints({30}) in row is (1,30) in price.
    filter->restrict(0, 1);
    kelvo::IDataView* row = price->openView(filter);
    filter->close(); // the view keeps its own copy
    ASSERT_NE(row, nullptr) << ::testing::PrintToString(lastMessages());
    EXPECT_EQ(row->getDimension(), 1);
    EXPECT_STREQ(row->getName(), "Price");
    EXPECT_EQ(row->getCardinality(), 1);

    price->setValue(ints({1, 20}), 7.0);
    EXPECT_EQ(calls("flushDoubles"), 0u);
    // A write through another view sends the current flusher's entries first.
    row->setValue(ints({30}), 8.0);
    // Flushes are one-way, so without settle() the trace could be read before the request has been
    // written to it and the count would be too low.
    settle();
    EXPECT_EQ(calls("flushDoubles"), 1u);
    // Row is now the current flusher, so a second write through it joins the buffered 8.0 and
    // sends nothing.
    row->setValue(ints({10}), 9.0);
    settle();
    EXPECT_EQ(calls("flushDoubles"), 1u);
    // A read through the other view sees both.
    EXPECT_EQ(price->getDouble(ints({1, 30})), 8.0);
    // The second flush was forced by the read and carried both of row's entries, (1,30) and
    // (1,10). The first one carried price's (1,20).
    EXPECT_EQ(calls("flushDoubles"), 2u);
    EXPECT_EQ(row->getDouble(ints({20})), 7.0);
    // The tuples (1,10), (1,20) and (1,30). The first had a value from the start and was
    // overwritten, and row 2 has none, so price counts 3 as well.
    EXPECT_EQ(row->getCardinality(), 3);
    EXPECT_EQ(price->getCardinality(), 3);
    // Nothing buffered: sync and flush send nothing.
    price->sync();
    // flush returns false when there was nothing to send; with entries in the buffer it returns
    // true.
    EXPECT_FALSE(row->flush());
    EXPECT_EQ(calls("flushDoubles"), 2u);
    row->close();
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
}

// Follows one filter through its states, opening views along the way, then checks that refused
// restrictions report one message and leave the filter alone. Restricting to a set keeps the index
// in the view; fixing it to a label or element removes it.
TEST_F(MultiDimHost, FiltersFixAndRestrictLevels)
{
    kelvo::IMultiDimData* price = data("Price");
    kelvo::IMultiDimData* cube = data("Cube");
    kelvo::ISetData* some = set("Some");
    kelvo::ISetData* other = set("Other");
    kelvo::ISetData* rows = set("Rows");
    ASSERT_TRUE(price && cube && some && other && rows);
    // With the stored (1,10) these make four values: (1,10), (1,20), (2,10) and (2,20). The
    // cardinalities below count subsets of these four.
    price->setValue(ints({1, 20}), 2.0);
    price->setValue(ints({2, 20}), 3.0);
    price->setValue(ints({2, 10}), 4.0);

    kelvo::IFilter* filter = price->createFilter();
    EXPECT_EQ(text(filter), "Filter<*,*>");
    filter->restrict(1, some);
    EXPECT_EQ(text(filter), "Filter<*,Some>");
    kelvo::IDataView* someCols = price->openView(filter);
    ASSERT_NE(someCols, nullptr);
    EXPECT_EQ(someCols->getDimension(), 2);
    // The view reports the restricting set as its index domain, not the full domain Cols.
    EXPECT_STREQ(someCols->getIndexDomain(1)->getName(), "Some");
    EXPECT_EQ(someCols->getCardinality(), 2); // (1,20) and (2,20)
    filter->restrict(0, 2);
    EXPECT_EQ(text(filter), "Filter<@2,Some>");
    kelvo::IDataView* row2 = price->openView(filter);
    ASSERT_NE(row2, nullptr);
    // Of the two indices, the first is fixed and drops out; the second is merely restricted to
    // Some and stays.
    EXPECT_EQ(row2->getDimension(), 1);
    // Row 2 has values at 10 and 20, but 10 is not in Some, so one is left.
    EXPECT_EQ(row2->getCardinality(), 1);
    EXPECT_EQ(row2->getDouble(ints({20})), 3.0);
    // Restricting a level to its own domain frees it; an element replaces a set.
    filter->restrict(1, set("Cols"));
    kelvo::IElement* element = rows->createElement();
    element->setIntLabel(1);
    // Level 0 was fixed to label 2; the later restriction replaces the earlier one instead of
    // combining with it.
    filter->restrict(0, element);
    EXPECT_EQ(text(filter), "Filter<@1,*>");
    filter->restrict(0, rows);
    EXPECT_EQ(text(filter), "Filter<*,*>");
    // With both levels free again the view sees all four values. It also shows that a filter can
    // be changed and reused after a view was opened with it.
    EXPECT_EQ(price->openView(filter)->getCardinality(), 4);

    using Call = std::function<void()>;
    struct Case {
        Call call;
        const char* message;
    };
    kelvo::IElement* unassigned = rows->createElement();
    // The casts on the null pointers pick the overload under test, as a bare nullptr would fit
    // several. The cube case passes a filter of two levels to data with three indices.
    const Case cases[] = {
        {[&] { filter->restrict(-1, 1); }, "4 Filter: The index is negative."},
        {[&] { filter->restrict(2, 1); }, "4 Filter: The index is too high."},
        {[&] { filter->restrict(0, 7); }, "4 Filter: label '7' is not part of domain set 'Rows' on level 0."},
        {[&] { filter->restrict(0, other); },
         "4 Filter: specified set 'Other' is not a subset of domain - filter level 0 ('Rows')"},
        {[&] { filter->restrict(0, unassigned); }, "4 Filter: Element is not assigned."},
        {[&] { filter->restrict(0, static_cast<const kelvo::ISetData*>(nullptr)); },
         "4 Filter: The set argument cannot be null."},
        {[&] { filter->restrict(0, static_cast<const kelvo::IElement*>(nullptr)); },
         "4 Filter: The element argument cannot be null."},
        {[&] { filter->restrict(0, static_cast<const char*>(nullptr)); },
         "4 Filter: The label argument cannot be null."},
        {[&] { EXPECT_EQ(cube->openView(filter), nullptr); },
         "4 Filter: This filter dimension does not match the number of index domains."},
        {[&] { EXPECT_EQ(price->openView(nullptr), nullptr); },
         "4 Price: The filter argument cannot be null."},
    };
    // Comparing the whole list shows that a refusal gives exactly one message, and that nothing
    // from the previous case is left over.
    for (const Case& c : cases) {
        c.call();
        EXPECT_EQ(lastMessages(), (Texts{c.message}));
    }
    EXPECT_EQ(text(filter), "Filter<*,*>"); // refusals left it as it was
    // A filter that fixes every index addresses one value.
    filter->restrict(0, 1);
    filter->restrict(1, 20);
    // No index is left after fixing both levels, so the view is of the scalar kind instead of a
    // multi-dimensional one with dimension 0.
    kelvo::IDataView* one = price->openView(filter);
    ASSERT_NE(one, nullptr) << ::testing::PrintToString(lastMessages());
    EXPECT_EQ(one->getType(), kelvo::DataType::Scalar);
    one->close();
    element->close();
    unassigned->close();
    filter->close();
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
}

// An int is accepted where a double is stored, as other tests use, but no other conversion is made
// here: a double is not cut to an int, and an int is not widened when read as a double. A refused
// read returns 0, 0.0 or null besides the message.
TEST_F(MultiDimHost, ValueTypesAcceptTheirOwnAccessorsOnly)
{
    kelvo::IMultiDimData* price = data("Price");
    kelvo::IMultiDimData* count = data("Count");
    kelvo::IMultiDimData* note = data("Note");
    ASSERT_TRUE(price && count && note);
    count->setValue(ints({1, 10}), 3);
    count->insert(ints({1, 20}), 4, true);
    note->setValue(ints({1, 10}), "ten");
    note->insert(ints({2, 30}), "thirty", false);
    EXPECT_EQ(count->getInt(ints({1, 20})), 4);
    EXPECT_STREQ(note->getString(ints({1, 10})), "ten");
    // The returned text belongs to the view and lasts until its next string read. The pointer is
    // kept on purpose, to show that the following read changes what it points to; code that needs
    // the text longer must copy it.
    const char* kept = note->getString(ints({2, 30}));
    EXPECT_STREQ(kept, "thirty");
    note->getString(ints({2, 20})); // no value: the default ""
    EXPECT_STREQ(kept, "");         // the view's own text, reused
    using Call = std::function<void()>;
    struct Case {
        Call call;
        const char* message;
    };
    const Case cases[] = {
        {[&] {
             EXPECT_EQ(price->getInt(ints({1, 10})), 0);
         },
         "4 Price: Cannot cast from 'double' to 'int'."},
        {[&] {
             EXPECT_EQ(price->getString(ints({1, 10})), nullptr);
         },
         "4 Price: Cannot cast from 'double' to 'const char*'."},
        {[&] {
             price->setValue(ints({1, 10}), "x");
         },
         "4 Price: Cannot cast from 'const char*' to 'double'."},
        {[&] { EXPECT_EQ(price->createElementValue(), nullptr); },
         "4 Price: Cannot cast from 'double' to 'kelvo::IElement'."},
        {[&] {
             count->setValue(ints({1, 10}), 2.5);
         },
         "4 Count: Cannot cast from 'double' to 'int'."},
        {[&] {
             EXPECT_EQ(count->getDouble(ints({1, 10})), 0.0);
         },
         "4 Count: Cannot cast from 'int' to 'double'."},
        {[&] {
             const double values[6] = {};
             count->setValues(values, 6);
         },
         "4 Count: Cannot cast from 'double' to 'int'."},
        {[&] {
             note->setValue(ints({1, 10}), 1);
         },
         "4 Note: Cannot cast from 'int' to 'string'."},
        {[&] {
             EXPECT_EQ(note->getElement(ints({1, 10})), nullptr);
         },
         "4 Note: Cannot cast from 'string' to 'kelvo::IElement'."},
    };
    for (const Case& c : cases) {
        c.call();
        EXPECT_EQ(lastMessages(), (Texts{c.message}));
    }
    session->updateData(5);
    // The refused write of 2.5 left no trace: the earlier 3 is what arrived.
    EXPECT_EQ(count->getInt(ints({1, 10})), 3);
    // 1.5 is the value the project starts with, so the refused text write did not reach Price
    // either.
    EXPECT_EQ(price->getDouble(ints({1, 10})), 1.5);
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
}

namespace {

// Transmissions of the smallest size: 320 double entries of two indices each.
class MultiDimSmallTransmit : public MultiDimHost {
protected:
    void adjust(kelvo::IConfig& c) override
    {
        // An entry with two indices and a double takes 4 + 4 + 8 = 16 bytes, so 5120 / 16 = 320
        // fit. The chunk counts in the tests below follow from this number.
        c.setMaxTransmitSize(5120);
        // The write budget is set to the same size, so that a buffer of a few hundred entries is
        // enough to exhaust it.
        c.setMaxBufferSize(5120);
    }
    // Wide holds the integers 1 to n.
    void widen(int n)
    {
        std::vector<int> labels(static_cast<size_t>(n));
        std::iota(labels.begin(), labels.end(), 1);
        kelvo::ISetData* wide = set("Wide");
        wide->setLabels(labels.data(), n);
        // The labels have to be on the host before a test writes values over Wide; the update also
        // takes the change of the set out of the way of the later counts.
        session->updateData(5);
    }
    // The request numbers of the host's trace lines of method, in order.
    std::vector<std::string> requestNumbers(const std::string& method)
    {
        std::vector<std::string> out;
        std::istringstream lines(traceLines(method));
        for (std::string line; std::getline(lines, line);) {
            // The result keeps the key with the number, up to the next comma or closing brace,
            // which is enough to compare requests with each other. A line without the key adds an
            // empty string, so the size of the result is still the number of lines.
            const size_t at = line.find("\"requestNr\":");
            out.push_back(at == std::string::npos ? "" : line.substr(at, line.find_first_of(",}", at) - at));
        }
        return out;
    }
};

} // namespace

// A dense write turns a plain array into tuples and sends them at once, split by the transmission
// size. The test fixes which tuple a position belongs to in both orders, and how many messages
// that takes.
TEST_F(MultiDimSmallTransmit, DenseWritesInBothOrdersGoInChunksOfOneTransmission)
{
    widen(40);
    kelvo::IMultiDimData* grid = data("Grid");
    ASSERT_NE(grid, nullptr);
    std::vector<double> values(1600);
    std::iota(values.begin(), values.end(), 1.0);
    // Grid is indexed by Wide twice, so the array must hold 40 * 40 = 1600 values. Position p
    // carries p + 1, which makes a misplaced value visible.
    grid->setValues(values.data(), 1600);
    EXPECT_EQ(grid->getDouble(ints({1, 2})), 2.0); // the last index varies fastest
    // In this order the tuple (r,c) holds (r - 1) * 40 + c: (2,1) gives 41 and (40,40) gives 1600.
    EXPECT_EQ(grid->getDouble(ints({2, 1})), 41.0);
    EXPECT_EQ(grid->getDouble(ints({40, 40})), 1600.0);
    // 1600 / 320 = 5. The reads before this line were answered by the host, so the one-way flushes
    // ahead of them are already in the trace and no settle() is needed.
    EXPECT_EQ(calls("flushDoubles", "Grid"), 5u); // 320 values per chunk
    const std::vector<std::string> numbers = requestNumbers("flushDoubles");
    ASSERT_EQ(numbers.size(), 5u);
    for (const std::string& n : numbers)
        EXPECT_EQ(n, numbers[0]);            // one request number for the whole array
    grid->setValuesCMO(values.data(), 1600); // the first index varies fastest
    // Now (r,c) holds (c - 1) * 40 + r, so (1,2) and (2,1) have swapped their values.
    EXPECT_EQ(grid->getDouble(ints({1, 2})), 41.0);
    EXPECT_EQ(grid->getDouble(ints({2, 1})), 2.0);
    // The trace keeps growing, so this is the five chunks from before plus five more.
    EXPECT_EQ(calls("flushDoubles", "Grid"), 10u);
    const std::vector<int> whole(1600, 7); // integers into doubles
    grid->setValues(whole.data(), 1600);
    EXPECT_EQ(grid->getDouble(ints({3, 4})), 7.0);
    EXPECT_EQ(grid->getCardinality(), 1600);
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
}

// Every value of a dense write lands on its tuple, for every number of indices (the
// writer has a way of its own for one to four), in both orders, over chunks that end
// within a run of the fastest index.
TEST_F(MultiDimSmallTransmit, DenseWritesOfTwoToFiveIndicesPutEveryValueOnItsTuple)
{
    widen(12);
    // These lists repeat the domains' contents in the domains' own order. That order decides which
    // tuple a position of the array means, so they have to stay in step with the project.
    const std::vector<int> wide = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, rows = {1, 2}, cols = {10, 20, 30};
    const std::vector<std::pair<const char*, std::vector<const std::vector<int>*>>> cases = {
        {"Grid", {&wide, &wide}},
        {"Huge", {&wide, &wide, &wide}},
        {"Hyper", {&wide, &rows, &cols, &wide}},
        {"Penta", {&rows, &wide, &cols, &rows, &wide}},
    };
    for (const auto& [name, domains] : cases) {
        kelvo::IMultiDimData* d = data(name);
        ASSERT_NE(d, nullptr) << name;
        // The products are 144 for Grid, 1728 for Huge, 864 for Hyper and 1728 for Penta.
        size_t n = 1;
        for (const std::vector<int>* domain : domains)
            n *= domain->size();
        std::vector<double> values(n);
        std::iota(values.begin(), values.end(), 1.0);
        for (bool columnMajor : {false, true}) {
            SCOPED_TRACE(std::string(name) + (columnMajor ? " column-major" : " row-major"));
            // Both orders write to the same identifier, so each round counts the flushes made
            // since this point.
            const size_t before = calls("flushDoubles", name);
            if (columnMajor)
                d->setValuesCMO(values.data(), static_cast<int>(n));
            else
                d->setValues(values.data(), static_cast<int>(n));
            // The odometer over the domains: the last index fastest, or the first.
            std::vector<size_t> at(domains.size(), 0);
            for (size_t p = 0; p < n; ++p) {
                kelvo::Tuple t;
                for (size_t i = 0; i < domains.size(); ++i) {
                    t.entries[i].kind = 0;
                    t.entries[i].value.intLabel = (*domains[i])[at[i]];
                }
                t.dimension = static_cast<int>(domains.size());
                // ASSERT ends the test at the first wrong value; with EXPECT one shifted chunk
                // would report hundreds of them.
                ASSERT_EQ(d->getDouble(t), values[p]) << "position " << p;
                // Step 0 is the fastest index. It is advanced, and if it runs past its domain it
                // returns to 0 and the carry moves to the next slower one; the break ends the
                // carry. For Grid in row-major order, at = {0,11} becomes {1,0}, so position 12 is
                // the tuple (2,1).
                for (size_t step = 0; step < domains.size(); ++step) {
                    const size_t i = columnMajor ? step : domains.size() - 1 - step;
                    if (++at[i] < domains[i]->size())
                        break;
                    at[i] = 0;
                }
            }
            // Chunks of as many entries (the numbers and the value) as a transmission holds.
            const size_t perChunk = 5120 / (4 * domains.size() + 8);
            // Division rounded up, for the partly filled last chunk. Huge needs (1728 + 255) / 256
            // = 7 messages, Hyper 5 with 213 entries per chunk, Penta 10 with 182, and Grid 1.
            EXPECT_EQ(calls("flushDoubles", name) - before, (n + perChunk - 1) / perChunk);
            std::reverse(values.begin(), values.end()); // the other order writes other values
        }
        EXPECT_EQ(d->getCardinality(), static_cast<int>(n));
    }
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
}

// A buffer reserves room in growing steps and is sent when the next step would exceed the budget,
// not when 320 entries are in it. The 1000 writes therefore leave in messages of 248 entries, with
// a rest for the update.
TEST_F(MultiDimSmallTransmit, TheWriteBudgetSendsBufferedWritesInMessagesOfOneTransmission)
{
    widen(40);
    kelvo::IMultiDimData* grid = data("Grid");
    ASSERT_NE(grid, nullptr);
    kelvo::ITuple* t = grid->createTuple();
    for (int i = 1; i <= 40; ++i)
        for (int j = 1; j <= 25; ++j) {
            t->getElement(0)->setIntLabel(i);
            t->getElement(1)->setIntLabel(j);
            grid->setValue(t, i * 1000.0 + j);
        }
    settle();
    // 8 + 16 + ... + 128 = 248 entries fill a transmission of 5120 bytes.
    EXPECT_EQ(calls("flushDoubles", "Grid"), 4u);
    session->updateData(5);
    // The remaining 1000 - 992 = 8 entries go with the update.
    EXPECT_EQ(calls("flushDoubles", "Grid"), 5u);
    std::istringstream lines(traceLines("flushDoubles"));
    // A line that shows 248 passes; any other line must show the rest of 8, so a message of
    // another size fails here with its trace line printed.
    for (std::string line; std::getline(lines, line);)
        EXPECT_NE(
            line.find(line.find("\"count\":248") != std::string::npos ? "\"count\":248" : "\"count\":8"),
            std::string::npos)
            << line;
    EXPECT_EQ(grid->getCardinality(), 1000);
    EXPECT_EQ(grid->getDouble(ints({40, 25})), 40025.0);
    t->close();
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
}

// The budget belongs to the session, not to one identifier: when Count cannot grow, the buffer of
// Grid is sent too, though Grid itself was not being written.
TEST_F(MultiDimSmallTransmit, AFullWriteBudgetSendsTheBuffersOfEveryIdentifier)
{
    widen(40);
    kelvo::IMultiDimData* grid = data("Grid");
    kelvo::IMultiDimData* count = data("Count");
    ASSERT_TRUE(grid && count);
    kelvo::ITuple* t = grid->createTuple();
    // 248 entries of 16 bytes reserve 3968 bytes of the budget of 5120.
    for (int i = 1; i <= 200; ++i) {
        // i % 40 and i / 40 together determine i, so the 200 writes go to 200 different tuples,
        // which the cardinality below relies on.
        t->getElement(0)->setIntLabel(1 + i % 40);
        t->getElement(1)->setIntLabel(1 + i / 40);
        grid->setValue(t, double(i));
    }
    // Entries of 12 bytes: the growth to 120 entries does not fit any more.
    for (int i = 0; i < 100; ++i)
        count->setValue(ints({1 + i % 2, 10 * (1 + i % 3)}), i);
    settle();
    // Grid holds 3968 bytes, and Count's 56 entries 672 more. The 57th write to Count needs 64
    // further entries, 768 bytes: 3968 + 672 + 768 = 5408 is above 5120, so both buffers leave.
    // The remaining 44 writes fit in the steps 8 + 16 + 32 and wait for the update.
    EXPECT_EQ(calls("flushDoubles", "Grid"), 1u);
    EXPECT_EQ(calls("flushInts", "Count"), 1u);
    session->updateData(5);
    EXPECT_EQ(grid->getCardinality(), 200);
    // The tuple (2,30) is written when i % 2 is 1 and i % 3 is 2. Below 100 the last such i is 95.
    EXPECT_EQ(count->getInt(ints({2, 30})), 95); // the last i odd and 2 modulo 3
    t->close();
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
}

// A flush is acknowledged after the write call has returned, so its error has to wait for a later
// call that synchronises. For both kinds of fault, the first half of the loop picks it up with a
// read and the second with an update.
TEST_F(MultiDimHost, HostErrorsOfFlushesReachTheApplicationOnceAndLaterWritesStillArrive)
{
    kelvo::IMultiDimData* price = data("Price");
    ASSERT_NE(price, nullptr);
    // The host refuses a flush (nothing applied) or applies it and answers
    // with an error; either way the application is told once, at the next
    // synchronisation: a read or an update.
    for (const char* fault : {"RefuseNextPriceFlush", "RefuseNextPriceAck"}) {
        SCOPED_TRACE(fault);
        // The fault holds for one flush and has to be armed again before the second half. That is
        // why the writes that follow a reported error go through.
        run(fault);
        price->setValue(ints({1, 20}), 2.0);
        // The read sends the buffered write ahead of itself and waits for its outcome, which is
        // where the message comes from. The value read is not checked here, as it depends on
        // whether the fault let the write through.
        price->getDouble(ints({1, 20}));
        EXPECT_EQ(lastMessages(), (Texts{"5 Price: Refused on purpose."}));
        price->setValue(ints({2, 20}), 3.0);
        session->updateData(5);
        EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
        EXPECT_EQ(price->getDouble(ints({2, 20})), 3.0);

        run(fault);
        price->setValue(ints({2, 30}), 4.0);
        session->updateData(5);
        EXPECT_EQ(lastMessages(), (Texts{"5 Price: Refused on purpose."}));
        price->setValue(ints({2, 10}), 5.0);
        session->updateData(5);
        EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
        EXPECT_EQ(price->getDouble(ints({2, 10})), 5.0);
    }
    // Both values stem from the second round, with the refused acknowledgement: there the host
    // stored 2.0 and 4.0 before it answered with the error.
    EXPECT_EQ(price->getDouble(ints({1, 20})), 2.0); // the acknowledged error was applied
    EXPECT_EQ(price->getDouble(ints({2, 30})), 4.0);
}

// Dense writes do not pass through the entry buffer, so they have to drop the cached cardinality
// and mark the identifier as changed on their own.
TEST_F(MultiDimHost, ADenseWriteAnnouncesItsChange)
{
    kelvo::IMultiDimData* price = data("Price");
    ASSERT_NE(price, nullptr);
    // This read puts 1 into the client's cache. Were it not dropped by the dense write, the next
    // one would give 1 again.
    EXPECT_EQ(price->getCardinality(), 1);
    const double values[6] = {1, 2, 3, 4, 5, 6};
    price->setValues(values, 6);
    EXPECT_EQ(price->getCardinality(), 6);
    std::vector<kelvo::IData*> changed;
    session->updateData(changed, 5);
    // The update names price as changed although the change came from this client and was sent
    // before the update.
    EXPECT_EQ(changed, (std::vector<kelvo::IData*>{price}));
    EXPECT_EQ(hostSumOfPrice(), 21.0);
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
}

// The checks on a dense write run before anything is sent or discarded, so a refusal must not push
// out, or lose, an entry buffered earlier. A domain without elements is the border case at the
// end.
TEST_F(MultiDimHost, ARefusedDenseWriteSendsNothingAndKeepsTheBufferedWrites)
{
    kelvo::IMultiDimData* price = data("Price");
    kelvo::IMultiDimData* line = data("Line");
    ASSERT_TRUE(price && line);
    price->setValue(ints({1, 20}), 9.0);
    const double values[6] = {1, 2, 3, 4, 5, 6};
    // Price has 2 rows and 3 columns, so an array must hold 6 values; the length passed is one
    // short.
    price->setValues(values, 5);
    EXPECT_EQ(
        lastMessages(),
        (Texts{"5 Price: The arraysize: 5 is not the product of the cardinality of the domainsets: 6.\n"}));
    price->setValuesCMO(static_cast<const double*>(nullptr), 6);
    EXPECT_EQ(lastMessages(), (Texts{"4 Price: The values argument cannot be null."}));
    settle();
    // Still no flush: neither the refused arrays nor the buffered 9.0 have left the client.
    EXPECT_EQ(calls("flushDoubles"), 0u);
    session->updateData(5);
    // The buffered write arrived; had the refused array been applied, this would be 2.0 and the
    // next value 1.0.
    EXPECT_EQ(price->getDouble(ints({1, 20})), 9.0);
    EXPECT_EQ(price->getDouble(ints({1, 10})), 1.5);
    // An empty domain takes an empty array and nothing else.
    line->setValues(static_cast<const double*>(nullptr), 0);
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
    // The domain of Line is empty, so the product is 0 and a single value is already too many.
    line->setValues(values, 1);
    EXPECT_EQ(
        lastMessages(),
        (Texts{"5 Line: The arraysize: 1 is not the product of the cardinality of the domainsets: 0.\n"}));
    settle();
    EXPECT_EQ(calls("flushDoubles", "Line"), 0u);
}

TEST_F(MultiDimSmallTransmit, DenseWritesRefuseWhatTheyCannotSendBeforeSendingAnything)
{
    widen(1300);
    kelvo::IMultiDimData* mark = data("Mark");
    kelvo::IMultiDimData* huge = data("Huge");
    ASSERT_TRUE(mark && huge);
    // Two chunks of 640 labels; one label outside the range.
    std::vector<int> labels(1300);
    std::iota(labels.begin(), labels.end(), 1);
    // An entry of Mark takes 4 + 4 = 8 bytes, so chunks hold 640 labels and position 900 lies in
    // the second one. A check made chunk by chunk would have sent the first 640 before it met this
    // label.
    labels[900] = 2000;
    mark->setValues(labels.data(), 1300);
    EXPECT_EQ(lastMessages(), (Texts{"5 Mark: The label 2000 is not part of the range Wide."}));
    settle();
    EXPECT_EQ(calls("flushInts", "Mark"), 0u);
    labels[900] = 901;
    mark->setValuesCMO(labels.data(), 1300);
    EXPECT_EQ(mark->getInt(ints({1300})), 1300);
    // 1300 labels make chunks of 640, 640 and 20. The read of index 1300 above covers the short
    // last one.
    EXPECT_EQ(calls("flushInts", "Mark"), 3u);
    // 1300 cubed is beyond any array.
    huge->setValues(static_cast<const double*>(nullptr), 0);
    // 1300 * 1300 * 1300 = 2197000000, which does not fit in an int. The null array and the length
    // 0 are not complained about, so the product is checked before them.
    EXPECT_EQ(lastMessages(),
              (Texts{"4 Huge: The product of the cardinality of the domainsets exceeds 2147483647."}));
}

// Not even one entry fits in a message: 1300 * 4 + 8 = 5208 bytes against 5120. The write must be
// refused, as no way of splitting into chunks would help.
TEST_F(MultiDimSmallTransmit, AnEntryLargerThanATransmissionIsRefused)
{
    // 1300 indices: one double with its tuple takes 5208 bytes.
    std::ostringstream project;
    project << R"({"sets": [{"name": "One", "subsetOf": "Integers", "elements": [1]}], "data": [)"
            << R"({"name": "Deep", "type": "double", "index": [)";
    // The 1300 indices share the set One with its single element, so the product of the domains is
    // 1 and an array of one value has the right length. The entry's size is then the one thing
    // left to refuse.
    for (int i = 0; i < 1300; ++i)
        project << (i ? "," : "") << "\"One\"";
    project << "]}]}";
    const std::string path = dir + "/deep.json";
    // The stream is a temporary, closed at the end of this statement, so the file is complete when
    // the session below reads it.
    std::ofstream(path) << project.str();
    // A second session beside the fixture's own, with the same small sizes from config. It needs
    // its own callback object, which must live until deep is closed.
    auto* deep = dynamic_cast<tavi4cxx::Session*>(
        kelvo::openSession(engineHome().c_str(), path.c_str(), config.get()));
    ASSERT_NE(deep, nullptr);
    RecordingCallBack messages;
    deep->setCallBack(&messages);
    kelvo::IMultiDimData* d = deep->openMultiDim("Deep");
    ASSERT_NE(d, nullptr) << ::testing::PrintToString(messages.calls);
    const double one = 1;
    d->setValues(&one, 1);
    ASSERT_EQ(messages.calls.size(), 1u);
    EXPECT_EQ(texts(messages.calls[0]), (Texts{"4 Deep: One value with its tuple takes 5208 bytes, more than "
                                               "the maximum transmit size (5120)."}));
    deep->close();
}

// Emptying a view has to take effect on values the host does not have yet, whichever view buffered
// them, and must not trust a cached cardinality of 0.
TEST_F(MultiDimHost, EmptyReachesWritesBufferedInAnotherView)
{
    kelvo::IMultiDimData* price = data("Price");
    ASSERT_NE(price, nullptr);
    kelvo::IFilter* filter = price->createFilter();
    filter->restrict(0, 1);
    kelvo::IDataView* row = price->openView(filter);
    filter->close();
    ASSERT_NE(row, nullptr);
    price->empty();
    EXPECT_EQ(price->getCardinality(), 0);
    // Besides the check, this read leaves 0 in row's cache, which the second half of the test
    // depends on.
    EXPECT_EQ(row->getCardinality(), 0);
    EXPECT_EQ(hostSumOfPrice(), 0.0);
    price->setValue(ints({1, 20}), 5.0);
    row->empty(); // its cache says empty, but the write above falls into its domain
    EXPECT_EQ(price->getDouble(ints({1, 20})), 0.0);
    // The view's own buffered writes go unsent.
    row->setValue(ints({30}), 6.0);
    row->empty();
    session->updateData(5);
    EXPECT_EQ(hostSumOfPrice(), 0.0);
    // The one flush is price's 5.0. Row's 6.0 was dropped from the buffer instead of being sent
    // and then emptied on the host.
    EXPECT_EQ(calls("flushDoubles"), 1u);
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
}

// The read-only check has to come ahead of everything else a write does, above all ahead of an
// insert's creation of index labels.
TEST_F(MultiDimHost, ReadOnlyDataRefusesEveryWriteWithNothingChanged)
{
    kelvo::IMultiDimData* fixed = data("Fixed");
    kelvo::ISetData* cols = set("Cols");
    ASSERT_TRUE(fixed && cols);
    kelvo::ITuple* t = fixed->createTuple();
    t->getElement(0)->setIntLabel(2);
    t->getElement(1)->setIntLabel(30);
    const double values[6] = {};
    using Call = std::function<void()>;
    for (const Call& write :
         std::initializer_list<Call>{[&] { fixed->setValue(t, 1.0); },
                                     [&] {
                                         fixed->setValue(ints({2, 30}), 1);
                                     },
                                     [&] {
                                         // 40 is not in Cols. If the insert resolved its tuple
                                         // first, the label would be created although the value is
                                         // refused; the check on cols after the loop covers this.
                                         fixed->insert(ints({2, 40}), 1.0);
                                     },
                                     [&] { fixed->setValues(values, 6); },
                                     [&] { fixed->setValuesCMO(values, 6); }, [&] { fixed->empty(); }}) {
        write();
        EXPECT_EQ(lastMessages(), (Texts{"4 Fixed: Write attempt on read only data."}));
    }
    EXPECT_FALSE(cols->contains(40));
    session->updateData(5);
    // 4.0 is the value Fixed had at (2,30) from the start.
    EXPECT_EQ(fixed->getDouble(t), 4.0);
    EXPECT_EQ(calls("flushDoubles"), 0u);
    EXPECT_EQ(calls("empty"), 0u);
    t->close();
}

// Goes through the refusals of unusable arguments: tuples of the wrong length, and null tuples,
// elements, texts and arrays. None of them may leave an entry in a buffer.
TEST_F(MultiDimHost, TuplesOfAnotherDimensionAndNullArgumentsAreRefused)
{
    kelvo::IMultiDimData* price = data("Price");
    kelvo::IMultiDimData* pick = data("Pick");
    kelvo::IMultiDimData* note = data("Note");
    ASSERT_TRUE(price && pick && note);
    kelvo::ITuple* one = pick->createTuple();
    one->getElement(0)->setIntLabel(1);
    kelvo::Tuple tooLong = ints({1, 10});
    // Only two entries were filled, but the tuple claims 40. The dimension has to be compared
    // before any entry is read, or the resolving would run into entries that were not set.
    tooLong.dimension = 40;
    // The null sits at position 2, counted from 0 as in the message. Note stores plain text, for
    // which null is no value; data over text elements does take it.
    const char* labels[6] = {"a", "b", nullptr, "d", "e", "f"};
    using Call = std::function<void()>;
    struct Case {
        Call call;
        const char* message;
    };
    const char* dimension =
        "4 Price: The dimension of the tuple (1) does not match the dimension of the data (2).\n";
    const Case cases[] = {
        {[&] { price->setValue(one, 1.0); }, dimension},
        {[&] { EXPECT_EQ(price->getDouble(one), 0.0); }, dimension},
        {[&] { price->getDouble(tooLong); },
         "4 Price: The dimension of the tuple (40) does not match the dimension of the data (2).\n"},
        {[&] { price->setValue(ints({1}), 1.0); },
         "4 Tuple: The dimension of the tuple (1) does not match the dimension of the data (2).\n"},
        {[&] { price->setValue(static_cast<const kelvo::ITuple*>(nullptr), 1.0); },
         "4 Price: The tuple argument cannot be null."},
        {[&] { price->getDouble(static_cast<const kelvo::ITuple*>(nullptr)); },
         "4 Price: The tuple argument cannot be null."},
        {[&] { EXPECT_FALSE(price->tupleValid(nullptr)); }, "4 Price: The tuple argument cannot be null."},
        {[&] { EXPECT_FALSE(price->tupleCompatible(nullptr)); },
         "4 Price: The tuple argument cannot be null."},
        {[&] { pick->setValue(one, static_cast<const kelvo::IElement*>(nullptr)); },
         "4 Pick: The element argument cannot be null."},
        {[&] { pick->insert(ints({1}), static_cast<const kelvo::IElement*>(nullptr)); },
         "4 Pick: The element argument cannot be null."},
        {[&] {
             note->setValue(ints({1, 10}), static_cast<const char*>(nullptr));
         },
         "4 Note: The value argument cannot be null."},
        {[&] {
             note->insert(ints({1, 10}), static_cast<const char*>(nullptr), false);
         },
         "4 Note: The value argument cannot be null."},
        {[&] { note->setValues(labels, 6); }, "4 Note: The value at position 2 cannot be null."},
        {[&] { price->setValues(static_cast<const int*>(nullptr), 6); },
         "4 Price: The values argument cannot be null."},
    };
    for (const Case& c : cases) {
        c.call();
        EXPECT_EQ(lastMessages(), (Texts{c.message}));
    }
    EXPECT_TRUE(price->tupleCompatible(price->createTuple()));
    EXPECT_FALSE(price->tupleCompatible(one));
    settle();
    // Covers the three kinds of value message, since the cases write to double, string and element
    // data.
    EXPECT_EQ(calls("flushDoubles") + calls("flushStrings") + calls("flushInts"), 0u);
    one->close();
}

// The first write is sent by flush and its error comes back with the acknowledgement, while a
// second write is already buffered. The close then has both to deal with, and the session must be
// usable afterwards.
TEST_F(MultiDimHost, ACloseWhoseFlushFailedStillLeavesTheSessionClean)
{
    kelvo::IMultiDimData* price = data("Price");
    ASSERT_NE(price, nullptr);
    run("RefuseNextPriceAck");
    price->setValue(ints({1, 20}), 2.0);
    // True means that entries were sent, not that the host accepted them; the refusal is not known
    // here yet.
    EXPECT_TRUE(price->flush());
    price->setValue(ints({2, 20}), 3.0);
    price->close();
    // One message for the one failing flush, handed out by the close because it is the first call
    // that waits for the outcome.
    EXPECT_EQ(lastMessages(), (Texts{"5 Price: Refused on purpose."}));
    session->updateData(5);
    // A different identifier completes a normal write and read, so the failed close left no
    // outstanding flush or stored error behind in the session.
    kelvo::IMultiDimData* count = data("Count");
    count->setValue(ints({1, 10}), 1);
    session->updateData(5);
    EXPECT_EQ(count->getInt(ints({1, 10})), 1);
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
}

// A host object may not be closed while a flush sent through it is unacknowledged. With slow
// acknowledgements the client's close returns first and the host's close follows later, so the
// order has to be read from the trace.
TEST_F(MultiDimHost, ClosesWithFlushesOutstandingCloseTheHostObjectsOnceAcknowledged)
{
    kelvo::IMultiDimData* price = data("Price");
    ASSERT_NE(price, nullptr);
    kelvo::IFilter* filter = price->createFilter();
    filter->restrict(0, 2);
    kelvo::IDataView* row = price->openView(filter);
    filter->close();
    ASSERT_NE(row, nullptr);
    run("DelayPriceAcks");
    row->setValue(ints({20}), 5.0);
    row->close(); // sends, and closes its host object after the acknowledgement
    price->setValue(ints({1, 30}), 6.0);
    price->close(); // waits for the first acknowledgement, sends, defers the close
    // Opened again while the earlier close may still be pending; both values must be visible
    // through the new object.
    kelvo::IMultiDimData* again = data("Price");
    EXPECT_EQ(again->getDouble(ints({2, 20})), 5.0);
    EXPECT_EQ(again->getDouble(ints({1, 30})), 6.0);
    // The second acknowledgement comes late; each host object is closed
    // after the acknowledgement it waited for.
    const std::string closeOfPrice = R"("method":"close","name":"Price","object":"Data")";
    std::string trace;
    // The closes happen on their own time, so the trace file is read again every 10 ms, for up to
    // 500 rounds or about 5 seconds, until both are in it.
    for (int i = 0; i < 500 && occurrences(trace, closeOfPrice) < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        trace = readFile(dir + "/trace.json");
    }
    ASSERT_EQ(occurrences(trace, closeOfPrice), 2u);
    size_t ack = 0;
    size_t close = 0;
    for (int n = 0; n < 2; ++n) {
        // Each search goes on behind the previous hit, which pairs the first acknowledgement with
        // the first close and the second with the second. A missing acknowledgement gives npos,
        // the largest value, and fails the comparison.
        ack = trace.find("\"method\":\"flushComplete\"", ack + 1);
        close = trace.find(closeOfPrice, close + 1);
        EXPECT_LT(ack, close);
    }
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
}

// Pick stores elements of Cols, and Year elements of "Integers". Integers given as values are
// labels in that range, so they are checked against it, unlike the plain numbers of Count.
TEST_F(MultiDimHost, ElementViewsWriteElementsAndIntegerLabels)
{
    kelvo::IMultiDimData* pick = data("Pick");
    kelvo::IMultiDimData* year = data("Year");
    kelvo::ISetData* cols = set("Cols");
    ASSERT_TRUE(pick && year && cols);
    pick->setValue(ints({1}), 20);
    // createElementValue gives an element over the range of values, where createTuple gives
    // elements over the index domains.
    kelvo::IElement* thirty = pick->createElementValue();
    thirty->setIntLabel(30);
    pick->setValue(ints({2}), thirty);
    EXPECT_EQ(pick->getInt(ints({1})), 20);
    const kelvo::IElement* read = pick->getElement(ints({2}));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->getIntLabel(), 30);
    EXPECT_EQ(pick->getElement(ints({1})), read); // the view's own element, now the second read's
    EXPECT_EQ(read->getIntLabel(), 20);
    // Labels outside the range: refused by the setter, created by an insert.
    pick->setValue(ints({1}), 40);
    EXPECT_EQ(lastMessages(), (Texts{"5 Cols: The element '40' is not in the set."}));
    // For element data the last argument decides whether an unknown value label may be created:
    // false refuses it, true adds 40 to Cols. For doubles the same argument has no effect.
    pick->insert(ints({1}), 40, false);
    EXPECT_EQ(lastMessages(), (Texts{"5 Pick: The element '40' is not in the set 'Cols'."}));
    pick->insert(ints({1}), 40, true);
    EXPECT_TRUE(cols->contains(40));
    EXPECT_EQ(pick->getInt(ints({1})), 40);
    // "Integers" as the range: every integer is an element, none can be added.
    year->setValue(ints({1}), 2024);
    year->insert(ints({2}), 7, true);
    EXPECT_EQ(lastMessages(), (Texts{"4 Integers: The integer root set is readonly."}));
    const int years[2] = {1999, 2000};
    // Replaces the 2024 written above. With one index both array orders mean the same.
    year->setValuesCMO(years, 2);
    EXPECT_EQ(year->getInt(ints({2})), 2000);
    // 10 is a valid label and 99 is not. Index 2 keeps its 30, since the array is refused as a
    // whole.
    const int outside[2] = {10, 99};
    pick->setValues(outside, 2);
    EXPECT_EQ(lastMessages(), (Texts{"5 Pick: The label 99 is not part of the range Cols."}));
    EXPECT_EQ(pick->getInt(ints({2})), 30);
    pick->setValue(ints({1}), 2.5);
    EXPECT_EQ(lastMessages(), (Texts{"4 Pick: Cannot cast from 'double' to 'integer element'."}));
    // A refused text read returns null, which sets it apart from the empty string that stands for
    // the empty element.
    EXPECT_EQ(pick->getString(ints({1})), nullptr);
    EXPECT_EQ(lastMessages(), (Texts{"4 Pick: Cannot cast from 'integer element' to 'const char*'."}));
    kelvo::IElement* unassigned = pick->createElementValue();
    pick->setValue(ints({1}), unassigned);
    EXPECT_EQ(lastMessages(), (Texts{"4 Pick: Invalid element."}));
    thirty->close();
    unassigned->close();
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
}

// Grade maps cities to capitals, both by text label. New labels can appear on the index side and
// on the value side of one insert, and dense writes take labels in the order of the domain.
TEST_F(MultiDimHost, ElementViewsWriteTextLabelsAndCreateThemOnInsert)
{
    kelvo::IMultiDimData* grade = data("Grade");
    kelvo::ISetData* capitals = set("Capitals");
    kelvo::ISetData* cities = set("Cities");
    ASSERT_TRUE(grade && capitals && cities);
    grade->setValue(labels({"Amsterdam"}), "Berlin");
    grade->setValue(labels({"Paris"}), "");          // the empty element
    grade->insert(labels({"Oslo"}), "Madrid", true); // a new index label and a new value label
    EXPECT_STREQ(grade->getString(labels({"Oslo"})), "Madrid");
    EXPECT_STREQ(grade->getString(labels({"Amsterdam"})), "Berlin");
    EXPECT_STREQ(grade->getString(labels({"Paris"})), "");
    // Madrid entered the range as a value, and Oslo the domain as an index label, both from the
    // one insert above.
    EXPECT_TRUE(capitals->contains("Madrid"));
    EXPECT_TRUE(cities->contains("Oslo"));
    const kelvo::IElement* read = grade->getElement(labels({"Oslo"}));
    ASSERT_NE(read, nullptr);
    EXPECT_STREQ(read->getLabel(), "Madrid");

    using Call = std::function<void()>;
    struct Case {
        Call call;
        const char* message;
    };
    // Two ways to be unknown: Amsterdam exists among the cities but not in Capitals, while Nowhere
    // is in no set at all. The insert with false creates neither, and with true a null label is
    // still refused.
    const Case cases[] = {
        {[&] { grade->setValue(labels({"Rome"}), "Amsterdam"); },
         "5 Capitals: The label 'Amsterdam' does not exist in the set."},
        {[&] { grade->setValue(labels({"Rome"}), "Nowhere"); },
         "5 Capitals: The label 'Nowhere' does not exist in the root set."},
        {[&] { grade->insert(labels({"Rome"}), "Amsterdam", false); },
         "5 Grade: The element 'Amsterdam' is not in the set 'Capitals'."},
        {[&] { grade->insert(labels({"Rome"}), "Nowhere", false); },
         "5 Grade: The label 'Nowhere' does not exist in the root set."},
        {[&] { grade->insert(labels({"Rome"}), static_cast<const char*>(nullptr), true); },
         "4 Grade: The label argument cannot be null."},
        {[&] { grade->setValue(labels({"Rome"}), 3); },
         "4 Grade: Cannot cast from 'int' to 'string element'."},
    };
    for (const Case& c : cases) {
        c.call();
        EXPECT_EQ(lastMessages(), (Texts{c.message}));
    }
    // Dense writes by label, in both array kinds: six cities now, Madrid
    // joined Cities as an implied insert.
    EXPECT_EQ(cities->getCardinality(), 6);
    // Positions follow the order of Cities, where the labels added last stand at the end: Oslo is
    // position 4 and Madrid position 5. Null and "" are both taken as the empty element.
    const char* row[6] = {"Rome", nullptr, "", "Berlin", "Madrid", "Paris"};
    grade->setValues(row, 6);
    EXPECT_STREQ(grade->getString(labels({"Amsterdam"})), "Rome");
    EXPECT_STREQ(grade->getString(labels({"Berlin"})), "");
    EXPECT_STREQ(grade->getString(labels({"Oslo"})), "Madrid");
    EXPECT_STREQ(grade->getString(labels({"Madrid"})), "Paris");
    // The second array kind, std::string instead of const char*. The bad label is the last one, so
    // the whole array has to be looked through before anything is sent.
    const std::string wrong[6] = {"Rome", "Rome", "Rome", "Rome", "Rome", "Amsterdam"};
    grade->setValuesCMO(wrong, 6);
    EXPECT_EQ(lastMessages(), (Texts{"5 Grade: The label 'Amsterdam' is not part of the range Capitals."}));
    EXPECT_STREQ(grade->getString(labels({"Amsterdam"})), "Rome");
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
}

// A label created in the client has a temporary number until the host assigns one. Values, index
// tuples and filters refer to labels by number, so the new label has to be sent and renumbered
// before anything that uses it goes out.
TEST_F(MultiDimHost, NewLabelsReachTheHostNumberedBeforeAnyValueOrFilterUsesThem)
{
    kelvo::IMultiDimData* tag = data("Tag");
    kelvo::IMultiDimData* dist = data("Dist");
    kelvo::ISetData* cities = set("Cities");
    ASSERT_TRUE(tag && dist && cities);
    // The value label is new in the range's space; the index is an integer.
    tag->insert(ints({1}), "Purple", true);
    EXPECT_STREQ(tag->getString(ints({1})), "Purple");
    tag->insert(ints({2}), "Orange", true);
    // Overwrites Purple while the insert of Orange may still be buffered, so one buffer can mix a
    // new label with an existing one.
    tag->setValue(ints({1}), "Red");
    tag->sync();
    EXPECT_STREQ(tag->getString(ints({2})), "Orange");
    // A filter fixed to a label created on the client.
    cities->add("Oslo");
    kelvo::IFilter* filter = dist->createFilter();
    // Oslo exists in the client alone at this point, so opening the view has to get it numbered by
    // the host first; the filter cannot go out with the temporary number.
    filter->restrict(0, "Oslo");
    kelvo::IDataView* fromOslo = dist->openView(filter);
    filter->close();
    ASSERT_NE(fromOslo, nullptr) << ::testing::PrintToString(lastMessages());
    fromOslo->setValue(labels({"Rome"}), 2000.0);
    // Reading through the unfiltered identifier shows that the view wrote to Oslo under the number
    // the host knows.
    EXPECT_EQ(dist->getDouble(labels({"Oslo", "Rome"})), 2000.0);
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
}
