// Integer subsets, their elements, iterators and tuples end to end against
// the bundled host.

#include <algorithm>
#include <sstream>

#include <log4cxx/logger.h>

#include "ElementsTestSupport.h"
#include "IntegerSubSet.h"
#include "IntegerSubSetIterator.h"
#include "TestRpc.h"
#include "Tuple.h"

using namespace sdktest;
using tavi4cxx::ElNr;
using tavi4cxx::IntegerOffset;

namespace {

using Labels = std::vector<int>;

// Gives access to members the public interface lacks, such as element numbers and pending inserts.
// It returns null for a set of another class, and the callers use the result unchecked.
tavi4cxx::IntegerSubSet* typed(kelvo::ISetData* set)
{
    return dynamic_cast<tavi4cxx::IntegerSubSet*>(set);
}

} // namespace

TEST_F(ElementsHost, ASubsetIsFetchedInPiecesAndAnswersMembershipAndOrdinals)
{
    kelvo::ISetData* years = set("Years");
    EXPECT_EQ(years->getCardinality(), 3);
    EXPECT_EQ(labelsOf(years), (Labels{2000, 2001, 2002}));
    // calls() counts the traced messages of one kind for one name, which lets a test check the
    // traffic with the host as well as the results.
    EXPECT_EQ(calls("onData", "Years"), 3u); // one chunk per element
    // The extremes of int, the two neighbours of the contents, and the two labels just outside
    // "Integers", whose ends are -1073741820 and 1073741819. None may be found, and none may wrap
    // round to an element number that is.
    for (int label : {INT_MIN, INT_MAX, 1999, 2003, -1073741821, 1073741820})
        EXPECT_FALSE(years->contains(label)) << label;
    EXPECT_TRUE(years->contains(2001));
    auto* subset = typed(years);
    // An element number is the label plus IntegerOffset. Ordinals start at 1, so for 2000, 2001
    // and 2002 they run from 1 to 3, and 0 and 4 find nothing.
    EXPECT_EQ(subset->ordToElNr(1), 2000 + IntegerOffset);
    EXPECT_EQ(subset->ordToElNr(0), tavi4cxx::ElNrNotFound);
    EXPECT_EQ(subset->ordToElNr(4), tavi4cxx::ElNrNotFound);
    EXPECT_EQ(subset->elnrToOrd(2002 + IntegerOffset), 3);
    EXPECT_EQ(subset->findIntLabelInSet(2001), 2001 + IntegerOffset);
    EXPECT_EQ(subset->findIntLabelInSet(INT_MAX), tavi4cxx::ElNrNotFound);
    // Everything came from one fetch.
    EXPECT_EQ(calls("getSetData", "Years"), 1u);
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
    // "Recent" opened its parent on the way; the parent is the same object.
    kelvo::ISetData* recent = set("Recent");
    // Compares pointers: opening a subset must reuse the set already open, or changes recorded in
    // one parent object would be missing in the other.
    EXPECT_EQ(typed(recent)->getParent(), subset);
    EXPECT_EQ(labelsOf(recent), (Labels{2001, 2002}));
}

TEST_F(ElementsHost, AddsRecordImpliedAncestorEntriesAndReachTheHostAtTheNextUpdate)
{
    kelvo::ISetData* years = set("Years");
    kelvo::ISetData* recent = set("Recent");
    // An add is recorded in the set and in its parent. The maps checked below are keyed by element
    // number, so the second add of 2005 leaves one entry; the flag is true where the label was
    // added directly and false where it is only implied by a subset.
    recent->add(2005);
    recent->add(2005);
    recent->add(2001); // already held: nothing recorded
    EXPECT_EQ(typed(recent)->getRealInserts(), (tavi4cxx::BaseSet::InsertMap{{2005 + IntegerOffset, true}}));
    EXPECT_EQ(typed(years)->getRealInserts(), (tavi4cxx::BaseSet::InsertMap{{2005 + IntegerOffset, false}}));
    // The two labels held, 2001 and 2002, plus the pending 2005, counted before the host knows of
    // it.
    EXPECT_EQ(recent->getCardinality(), 3);
    EXPECT_TRUE(recent->contains(2005));
    EXPECT_TRUE(years->contains(2005));
    EXPECT_EQ(calls("flushInserts"), 0u);
    // Errors of single adds, each reported with the set's name.
    recent->add(INT_MAX);
    // lastMessages() also empties the recorder: other tests here find callback.calls empty
    // straight after it. Each expectation therefore sees just the messages since the one before.
    EXPECT_EQ(lastMessages(), (std::vector<std::string>{"4 Recent: Element does not exist."}));
    recent->add("2006");
    EXPECT_EQ(lastMessages(),
              (std::vector<std::string>{"4 Recent: The set is a subset of integers, use add(int label)."}));
    // The cast selects the element overload; a bare nullptr would fit the text overload as well.
    recent->add(static_cast<const kelvo::IElement*>(nullptr));
    EXPECT_EQ(lastMessages(), (std::vector<std::string>{"4 Recent: This is not an element of Integers."}));
    set("Frozen")->add(2);
    EXPECT_EQ(lastMessages(), (std::vector<std::string>{"4 Frozen: Write attempt on read only data."}));

    session->updateData(5);
    // Only the explicit entry was sent; the host put it into the parent too.
    EXPECT_EQ(calls("flushInserts", "Recent"), 1u);
    EXPECT_EQ(calls("flushInserts", "Years"), 0u);
    // The implied entry is dropped without a call of its own once the host has propagated the
    // insert, and the parent's contents below already include 2005.
    EXPECT_TRUE(typed(years)->getRealInserts().empty());
    EXPECT_EQ(labelsOf(years), (Labels{2000, 2001, 2002, 2005}));
    EXPECT_EQ(labelsOf(recent), (Labels{2001, 2002, 2005}));

    recent->remove(2001);
    recent->remove(1999);    // not held: nothing recorded
    recent->remove(INT_MIN); // no element at all
    // Only 2001 counts as a pending delete; the other two removals are ignored without a message.
    EXPECT_EQ(typed(recent)->getDeleteCount(), 1);
    session->updateData(5);
    EXPECT_EQ(labelsOf(recent), (Labels{2002, 2005}));
    // A delete does not travel upwards: 2001 leaves the subset and stays in the parent.
    EXPECT_EQ(labelsOf(years), (Labels{2000, 2001, 2002, 2005}));
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
}

TEST_F(ElementsHost, ASubsetThatTheHostEmptiedIteratesAsEmpty)
{
    kelvo::ISetData* recent = set("Recent");
    EXPECT_EQ(labelsOf(recent), (Labels{2001, 2002}));
    // Removing the last elements one by one has to end in the same state as an emptied set,
    // although the contents fetched earlier still listed both.
    recent->remove(2001);
    recent->remove(2002);
    session->updateData(5);
    EXPECT_FALSE(recent->contains(2002));
    EXPECT_EQ(recent->getCardinality(), 0);
    // A fresh iterator walks the host's contents, not those fetched before.
    EXPECT_EQ(labelsOf(recent), Labels{});
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
}

TEST_F(ElementsHost, EmptyKeepsTheParentsImpliedEntriesAndClearsTheSubsetsOfTheSet)
{
    kelvo::ISetData* years = set("Years");
    kelvo::ISetData* recent = set("Recent");
    kelvo::ISetData* codes = set("Codes");
    // With neither contents nor pending changes there is nothing to clear, so the trace stays
    // without an "empty" message.
    codes->empty(); // nothing held, nothing pending: no host call
    EXPECT_EQ(calls("empty"), 0u);
    // Recorded as true in "Recent" and as false, implied, in "Years". The empty() that follows
    // discards the first record, so the second must become a direct insert; otherwise the parent
    // would lose 2007 at the next update.
    recent->add(2007);
    recent->empty();
    // The parent still gets 2007, now as its own insert.
    EXPECT_EQ(typed(years)->getRealInserts(), (tavi4cxx::BaseSet::InsertMap{{2007 + IntegerOffset, true}}));
    EXPECT_EQ(recent->getCardinality(), 0);
    EXPECT_EQ(labelsOf(recent), Labels{});
    session->updateData(5);
    EXPECT_EQ(labelsOf(years), (Labels{2000, 2001, 2002, 2007}));
    EXPECT_EQ(labelsOf(recent), Labels{});
    EXPECT_EQ(calls("empty", "Recent"), 1u);
    // Emptying a parent empties its subsets, on both sides.
    recent->add(2000);
    // Goes down the hierarchy: the pending 2000 in "Recent" is dropped too, since a subset cannot
    // hold what its parent has lost.
    years->empty();
    EXPECT_TRUE(typed(recent)->getRealInserts().empty());
    EXPECT_EQ(recent->getCardinality(), 0);
    EXPECT_EQ(labelsOf(years), Labels{});
    EXPECT_EQ(labelsOf(recent), Labels{});
}

// The same host tests with a changed configuration; adjust() receives it so that a fixture can
// alter it.
class SmallTransmit : public ElementsHost {
protected:
    // The smallest transmit size: blocks of 1280 element numbers.
    void adjust(kelvo::IConfig& c) override { c.setMaxTransmitSize(5120); }
};

TEST_F(SmallTransmit, BulkLabelsGoInBlocksAfterEverythingBufferedAndPropagateToSubsets)
{
    kelvo::ISetData* years = set("Years");
    kelvo::ISetData* recent = set("Recent");
    // Fetches the subset before the bulk write, so that contents kept from here would show up in
    // the last check on "Recent".
    EXPECT_EQ(labelsOf(recent), (Labels{2001, 2002}));
    set("Codes")->add(5); // buffered elsewhere: sent before the bulk blocks
    Labels labels;
    // 2561 labels, from 3000 to 5560: two full blocks of 1280 and a third with a single element.
    for (int k = 0; k < 2 * 1280 + 1; ++k)
        labels.push_back(3000 + k);
    years->setLabels(labels.data(), static_cast<int>(labels.size()));
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
    const std::string blocks = traceLines("flushInserts");
    std::istringstream lines(blocks);
    std::vector<std::string> each;
    for (std::string line; std::getline(lines, line);)
        each.push_back(line);
    // The buffered insert into "Codes" and then the three blocks, in this order.
    ASSERT_EQ(each.size(), 4u) << blocks;
    EXPECT_NE(each[0].find("\"name\":\"Codes\""), std::string::npos) << each[0];
    // Only the first block clears the set. If a later one did so too, it would wipe out the blocks
    // sent before it.
    EXPECT_NE(each[1].find("\"clearFirst\":true"), std::string::npos) << each[1];
    EXPECT_NE(each[1].find("\"count\":1280"), std::string::npos) << each[1];
    EXPECT_NE(each[2].find("\"clearFirst\":false"), std::string::npos) << each[2];
    // The comma belongs to the search text: without it, "count":1280 would match as well.
    EXPECT_NE(each[3].find("\"count\":1,"), std::string::npos) << each[3];
    EXPECT_EQ(labelsOf(years), labels);
    // The host cleared the subset with its parent, and the change reached it.
    EXPECT_EQ(labelsOf(recent), Labels{});

    // 3000 is already in the set and 9000 is new, so the 2561 labels become 2562, which is 2 *
    // 1280 + 2.
    const int two[] = {3000, 9000};
    years->appendLabels(two, 2);
    // Still one in the whole trace, the one from setLabels(): an append never clears.
    EXPECT_EQ(occurrences(traceLines("flushInserts"), "\"clearFirst\":true"), 1u);
    EXPECT_EQ(years->getCardinality(), 2 * 1280 + 2);
    // A replacement by nothing empties the host's set.
    years->setLabels(static_cast<const int*>(nullptr), 0);
    EXPECT_EQ(years->getCardinality(), 0);
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());

    // Refused before anything changes or is sent.
    const size_t sent = calls("flushInserts");
    // The first label is valid. The whole array has to be checked before anything is sent, or 2030
    // would arrive although the call is refused.
    const int bad[] = {2030, INT_MAX};
    years->appendLabels(bad, 2);
    EXPECT_EQ(lastMessages(), (std::vector<std::string>{"4 Years: Element does not exist."}));
    // Null is refused because three labels are announced; null with a count of 0 was accepted
    // above as an empty replacement.
    years->appendLabels(static_cast<const int*>(nullptr), 3);
    EXPECT_EQ(lastMessages(), (std::vector<std::string>{"4 Years: The labels argument cannot be null."}));
    const char* const text[] = {"a"};
    years->setLabels(text, 1);
    EXPECT_EQ(lastMessages(), (std::vector<std::string>{"4 Years: Set is a subset of Integers."}));
    EXPECT_EQ(calls("flushInserts"), sent);
}

TEST_F(ElementsHost, BulkLabelsAreCheckedAgainstTheEndsOfIntegersWhereverTheyStand)
{
    kelvo::ISetData* codes = set("Codes");
    const int first = -1073741820, last = 1073741819;
    // In ascending order, the order in which the set is walked, so the result can be compared
    // directly.
    const Labels ends{first, first + 1, 0, last - 1, last};
    codes->setLabels(ends.data(), static_cast<int>(ends.size()));
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
    EXPECT_EQ(labelsOf(codes), ends);
    const size_t sent = calls("flushInserts");
    // Within the first eight labels, the next eight and the rest of twenty.
    for (int bad : {INT_MIN, first - 1, last + 1, INT_MAX}) {
        // The first and last place of each stretch: 0 and 7, 8 and 15, 16 and 19. A check that
        // skipped a boundary or the shorter remainder would let one of these through.
        for (size_t at : {0, 7, 8, 15, 16, 19}) {
            Labels labels(20);
            // Fills in 1 to 20, all valid, so the one bad label written next is the sole reason
            // for the refusal.
            for (size_t i = 0; i < labels.size(); ++i)
                labels[i] = static_cast<int>(i) + 1;
            labels[at] = bad;
            codes->appendLabels(labels.data(), static_cast<int>(labels.size()));
            EXPECT_EQ(lastMessages(), (std::vector<std::string>{"4 Codes: Element does not exist."}))
                << bad << " at " << at;
        }
    }
    // After 24 refused calls, four bad labels at six places, neither the traffic nor the contents
    // have changed.
    EXPECT_EQ(calls("flushInserts"), sent);
    EXPECT_EQ(labelsOf(codes), ends);
}

TEST_F(ElementsHost, AFailedTransferLeavesNothingValidAndTheNextQuestionFetchesAgain)
{
    // Makes the host fail a chunk of "Years", so it has to run before the first question about the
    // set starts a fetch.
    run("FailNextYearsChunk");
    kelvo::ISetData* years = set("Years");
    // 2001 is in the set; false is the answer to a fetch that failed, and the message tells the
    // two apart.
    EXPECT_FALSE(years->contains(2001));
    EXPECT_EQ(lastMessages(), (std::vector<std::string>{"9 Years: Chunk failed on purpose."}));
    // Back to Idle, so that the next question starts a new fetch and does not take the array for
    // complete.
    EXPECT_EQ(typed(years)->getTransferState(), tavi4cxx::SharedElementArray::Idle);
    // Not the half-filled array: a new fetch, which succeeds.
    EXPECT_TRUE(years->contains(2001));
    // One failed fetch and one that succeeded; reading the labels afterwards uses the second.
    EXPECT_EQ(calls("getSetData", "Years"), 2u);
    EXPECT_EQ(labelsOf(years), (Labels{2000, 2001, 2002}));
}

TEST_F(ElementsHost, IteratorsWalkPositionAndGoOutOfDate)
{
    kelvo::ISetData* years = set("Years");
    auto* it = dynamic_cast<tavi4cxx::IntegerSubSetIterator*>(years->createIterator());
    ASSERT_NE(it, nullptr);
    // A new iterator stands before the first element, so one has to call next() or a lower bound
    // before asking for an element.
    EXPECT_EQ(it->element(), nullptr);
    EXPECT_EQ(lastMessages(), (std::vector<std::string>{"4 Years: Not currently on a position."}));
    EXPECT_TRUE(it->lowerBoundLabel(2001));
    EXPECT_EQ(it->element()->getIntLabel(), 2001);
    // Finds the first element not below the label. Nothing reaches INT_MAX, while INT_MIN lands on
    // the first element, 2000, without overflowing.
    EXPECT_FALSE(it->lowerBoundLabel(INT_MAX));
    EXPECT_TRUE(it->lowerBoundLabel(INT_MIN));
    EXPECT_EQ(it->element()->getIntLabel(), 2000);
    // A text label is refused and the position stays: getElement() below still delivers 2000.
    EXPECT_FALSE(it->lowerBoundLabel("2000"));
    EXPECT_EQ(lastMessages(), (std::vector<std::string>{"4 Years: Iterator on integer set."}));
    kelvo::IElement* target = years->createElement();
    it->getElement(target);
    EXPECT_EQ(target->getIntLabel(), 2000);
    it->getElement(nullptr);
    EXPECT_EQ(lastMessages(), (std::vector<std::string>{"4 Years: Invalid element."}));
    // Moves on and returns the element number reached, here from 2000 to 2001.
    EXPECT_EQ(it->nextElementNumber(), 2001 + IntegerOffset);
    run("Change"); // inserts 2010 into Years
    // On a position of the old contents: the element is refused as well.
    EXPECT_EQ(it->element(), nullptr);
    EXPECT_EQ(lastMessages(), (std::vector<std::string>{"5 Years: Iterator out of date."}));
    EXPECT_FALSE(it->next());
    EXPECT_EQ(lastMessages(), (std::vector<std::string>{"5 Years: Iterator out of date."}));
    // The way back for an iterator that is out of date: it starts again before the first element
    // and walks the new contents, including 2010.
    it->reset();
    std::vector<int> walked;
    while (it->next())
        walked.push_back(it->element()->getIntLabel());
    EXPECT_EQ(walked, (Labels{2000, 2001, 2002, 2010}));
    // The walk's last next() returned false quietly, for the regular end. Another one beyond it is
    // a misuse and is reported.
    EXPECT_FALSE(it->next());
    EXPECT_EQ(lastMessages(), (std::vector<std::string>{"4 Years: Iterator already at end."}));
    target->close();
    it->close();
}

TEST_F(ElementsHost, ReplacementsLargerAndSmallerEachFetchExactlyTheirContents)
{
    kelvo::ISetData* years = set("Years");
    // The fetched array's room outlives a replacement: nothing of the
    // contents before may show through, whether the next is larger or smaller.
    for (const int n : {5000, 3, 0, 4000, 2}) {
        Labels labels(static_cast<size_t>(n));
        // For n = 3 this gives 3000, 2998, 2996, so the order sent is the reverse of the order
        // expected back.
        for (int i = 0; i < n; ++i)
            labels[static_cast<size_t>(i)] = 3000 - 2 * i; // descending: sorted on the way
        years->setLabels(labels.data(), n);
        std::sort(labels.begin(), labels.end());
        EXPECT_EQ(labelsOf(years), labels) << n;
        EXPECT_EQ(years->getCardinality(), n);
    }
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
}

TEST_F(ElementsHost, AWalkWhoseSetIsEmptiedEndsThere)
{
    // The walk is left in the middle, on 2000, when the set under it is emptied.
    kelvo::ISetData* years = set("Years");
    kelvo::ISetIterator* it = years->createIterator();
    ASSERT_TRUE(it->next());
    EXPECT_EQ(it->element()->getIntLabel(), 2000);
    years->empty();
    // The array walked is gone: no step onto what it held.
    EXPECT_FALSE(it->next());
    EXPECT_EQ(lastMessages(), (std::vector<std::string>{"5 Years: Iterator out of date."}));
    EXPECT_EQ(it->element(), nullptr);
    // After reset() the walk is valid again and ends at once, because the set is now empty.
    it->reset();
    EXPECT_FALSE(it->next());
    it->close();
}

TEST_F(ElementsHost, ATracedWalkLogsEveryStepAndElement)
{
    kelvo::ISetData* years = set("Years");
    std::vector<int> walked;
    {
        // The capture is limited to this block and to one logger, so the later checks run without
        // it.
        vtest::LogCapture log("tavi4cxx.BaseSubSetIterator");
        kelvo::ISetIterator* it = years->createIterator();
        while (it->next())
            walked.push_back(it->element()->getIntLabel());
        it->close();
        const std::string all = log.all();
        size_t steps = 0, elements = 0;
        // The loop's ++at steps one character past each match, so the next search cannot find the
        // same place again.
        for (size_t at = 0; (at = all.find("Years: next()", at)) != std::string::npos; ++at)
            ++steps;
        for (size_t at = 0; (at = all.find("Years: element()", at)) != std::string::npos; ++at)
            ++elements;
        // Three steps onto elements and the fourth that finds the end; element() is called for the
        // first three only.
        EXPECT_EQ(steps, 4u) << all;
        EXPECT_EQ(elements, 3u) << all;
    }
    EXPECT_EQ(walked, (Labels{2000, 2001, 2002}));
}

// The label reads of a walk follow the element's own logger, not the
// iterator's: traced alone, it logs each read; once it is off again, the next
// walk reads its labels untraced.
TEST_F(ElementsHost, LabelReadsOfAWalkFollowTheElementsLogger)
{
    kelvo::ISetData* years = set("Years");
    // A whole walk in one call, so it can be repeated under different logger settings and compared
    // by its result.
    const auto walk = [&] {
        std::vector<int> walked;
        kelvo::ISetIterator* it = years->createIterator();
        while (it->next())
            walked.push_back(it->element()->getIntLabel());
        it->close();
        return walked;
    };
    const auto reads = [](const std::string& all) {
        size_t n = 0;
        for (size_t at = 0; (at = all.find("getIntLabel()", at)) != std::string::npos; ++at)
            ++n;
        return n;
    };
    // Captures the element's logger alone; the iterator's is not part of it.
    vtest::LogCapture log("tavi4cxx.IntElement");
    EXPECT_EQ(walk(), (Labels{2000, 2001, 2002}));
    EXPECT_EQ(reads(log.all()), 3u) << log.all();
    log4cxx::Logger::getLogger("tavi4cxx.IntElement")->setLevel(log4cxx::Level::getOff());
    EXPECT_EQ(walk(), (Labels{2000, 2001, 2002}));
    // Still 3, the reads of the first walk: the second added none, although its labels came out
    // the same.
    EXPECT_EQ(reads(log.all()), 3u) << log.all();
}

// ------------------------------------------------------------------ elements

TEST_F(ElementsHost, IntegerElementsBySetLabelAndOrdinalWithTheirChecks)
{
    kelvo::ISetData* years = set("Years");
    kelvo::IElement* e = years->createElement();
    // Not set is different from empty. A new element is not empty, yet asking for its ordinal or a
    // clone is an error; setLabel(nullptr) further down makes it empty.
    EXPECT_FALSE(e->isEmpty());
    EXPECT_EQ(e->getOrdinal(), -1);
    EXPECT_EQ(lastMessages(), (std::vector<std::string>{"4 Years: Invalid element."}));
    EXPECT_EQ(e->clone(), nullptr);
    EXPECT_EQ(lastMessages(), (std::vector<std::string>{"4 Years: Invalid element."}));

    e->setIntLabel(2001);
    EXPECT_EQ(e->getIntLabel(), 2001);
    EXPECT_EQ(e->asInt(), 2001);
    EXPECT_EQ(e->getOrdinal(), 2);
    std::ostringstream printed;
    e->printLabel(printed);
    EXPECT_EQ(printed.str(), "2001");

    struct Case {
        int label;
        const char* message;
    };
    // Labels outside "Integers" are no element, computed without overflow.
    const Case refused[] = {{1999, "5 Years: The element '1999' is not in the set."},
                            {INT_MAX, "5 Years: The element '2147483647' is not in the set."},
                            {INT_MIN, "5 Years: The element '-2147483648' is not in the set."}};
    // Each label is tried twice: setIntLabel() reports the refusal, while check_setIntLabel() only
    // returns false and leaves the recorder empty.
    for (const Case& c : refused) {
        e->setIntLabel(c.label);
        EXPECT_EQ(lastMessages(), (std::vector<std::string>{c.message}));
        EXPECT_FALSE(e->check_setIntLabel(c.label));
        EXPECT_TRUE(callback.calls.empty());
    }
    e->nocheck_setIntLabel(1999); // "Integers" holds it, this set does not
    EXPECT_EQ(e->getIntLabel(), 1999);
    // Silent, unlike the -1 of the unset element above: the element is valid, the set merely lacks
    // it.
    EXPECT_EQ(e->getOrdinal(), -1);
    EXPECT_TRUE(callback.calls.empty());
    EXPECT_TRUE(e->check_setIntLabel(2002));

    EXPECT_TRUE(e->check_setOrdinal(1));
    EXPECT_EQ(e->getIntLabel(), 2000);
    // The set has three elements, so ordinal 4 is past the end. The check_ form stays quiet where
    // setOrdinal() reports it below.
    EXPECT_FALSE(e->check_setOrdinal(4));
    EXPECT_TRUE(callback.calls.empty());
    // An ordinal below 1 is a wrong call, code 4; one beyond the contents depends on what the set
    // holds, code 5.
    e->setOrdinal(0);
    EXPECT_EQ(lastMessages(), (std::vector<std::string>{"4 Years: Ordinals must be positive."}));
    e->setOrdinal(4);
    EXPECT_EQ(lastMessages(), (std::vector<std::string>{"5 Years: Set contains less than 4 elements."}));
    // The refused setters have left the element without a value, so reading it gives 0 and a
    // message, not the 2000 held before.
    EXPECT_EQ(e->getIntLabel(), 0);
    EXPECT_EQ(lastMessages(), (std::vector<std::string>{"4 Years: Element is not initialized."}));

    // Text labels are refused by integer elements.
    e->setLabel("x");
    EXPECT_EQ(lastMessages(),
              (std::vector<std::string>{"4 Years: Setting 'x': Set is a subset of integers."}));
    EXPECT_FALSE(e->check_setLabel("x"));
    EXPECT_EQ(e->getLabel(), nullptr);
    EXPECT_EQ(lastMessages(), (std::vector<std::string>{"4 Years: Set is a subset of Integers."}));
    // Returns an empty text along with the message, whereas getLabel() above returns null.
    EXPECT_EQ(e->asString(), "");
    EXPECT_EQ(lastMessages(),
              (std::vector<std::string>{
                  "4 Years: Cannot retieve the label from the integer set, use printLabel."}));
    e->setLabel(nullptr);
    EXPECT_TRUE(e->isEmpty());
    e->copy(nullptr);
    EXPECT_EQ(lastMessages(), (std::vector<std::string>{"4 Years: Invalid element."}));

    // add buffers the label in the set; copies across the integer sets.
    e->add(2050);
    EXPECT_EQ(e->getIntLabel(), 2050);
    EXPECT_TRUE(years->contains(2050));
    kelvo::IElement* other = set("Recent")->createElement();
    other->copy(e);
    EXPECT_EQ(other->getIntLabel(), 2050);
    // Copying carries the label over without adding it: 2050 went into "Years" and does not become
    // a member of the subset.
    EXPECT_FALSE(set("Recent")->contains(other));
    kelvo::IElement* copy = e->clone();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->getIntLabel(), 2050);
    // The session counts its open elements; closing the clone must take exactly one off and leave
    // e usable.
    const size_t registered = session->getElementCount();
    copy->close();
    EXPECT_EQ(session->getElementCount(), registered - 1);
    // The ordinal of a pending element is asked after the flush it needs.
    EXPECT_EQ(e->getOrdinal(), 4);
    other->close();
    e->close();
}

TEST_F(ElementsHost, ElementsOfIntegersAreArithmeticAndRemovedByElement)
{
    kelvo::ISetData* integers = set("Integers");
    kelvo::IElement* e = integers->createElement();
    ASSERT_NE(e, nullptr);
    e->setIntLabel(0);
    // Computed, not looked up: -1073741820 has ordinal 1, so label 0 has 0 + 1073741820 + 1 =
    // 1073741821, which is 0x3FFFFFFD.
    EXPECT_EQ(e->getOrdinal(), 0x3FFFFFFD);
    kelvo::ISetIterator* it = integers->createIterator();
    EXPECT_TRUE(it->next());
    EXPECT_EQ(it->element()->getIntLabel(), -1073741820);
    it->getElement(e);
    EXPECT_EQ(e->getIntLabel(), -1073741820);
    it->close();
    // The set accepts an element that it created itself.
    EXPECT_TRUE(integers->elementCompatible(e));
    // An element of "Integers" removes the same label from a subset.
    kelvo::ISetData* years = set("Years");
    // The element belongs to "Integers", but remove() accepts it for "Years" since both share the
    // element numbers.
    e->setIntLabel(2001);
    years->remove(e);
    session->updateData(5);
    EXPECT_EQ(labelsOf(years), (Labels{2000, 2002}));
    years->remove(static_cast<const kelvo::IElement*>(nullptr));
    EXPECT_EQ(lastMessages(), (std::vector<std::string>{"4 Years: The element argument cannot be null."}));
    e->close();
}

TEST_F(ElementsHost, ClearBuffersInvalidatesElementsAndTuplesAndDropsPendingAdds)
{
    kelvo::ISetData* years = set("Years");
    kelvo::IElement* e = years->createElement();
    e->setIntLabel(2000);
    // The tuple takes one set per dimension and is given back through close(), not delete.
    auto* tuple = new tavi4cxx::Tuple(1, {typed(years)});
    tuple->getElement(0)->setIntLabel(2001);
    EXPECT_TRUE(tuple->isValid());
    // Still pending when clearBuffers() runs, so it is lost: contains(2040) is false afterwards
    // and the host was never told.
    years->add(2040);
    session->clearBuffers();
    EXPECT_EQ(e->getOrdinal(), -1);
    EXPECT_EQ(lastMessages(), (std::vector<std::string>{"4 Years: Invalid element."}));
    EXPECT_FALSE(tuple->isValid());
    EXPECT_FALSE(years->contains(2040));
    e->setIntLabel(2002); // valid again once set
    EXPECT_EQ(e->getOrdinal(), 3);
    tuple->close();
    e->close();
}

// -------------------------------------------------------------------- tuples

TEST_F(ElementsHost, TuplesAreSetCopiedClonedAndPrinted)
{
    kelvo::ISetData* years = set("Years");
    kelvo::ISetData* recent = set("Recent");
    auto* tuple = new tavi4cxx::Tuple(2, {typed(years), typed(recent)});
    // A tuple is valid only once each of its elements has been set.
    EXPECT_FALSE(tuple->isValid());
    kelvo::Tuple record;
    record.dimension = 2;
    record.entry(0).kind = 0;
    record.entry(0).value.intLabel = 2000;
    record.entry(1).kind = 0;
    record.entry(1).value.intLabel = 2002;
    tuple->setTuple(record);
    EXPECT_TRUE(tuple->isValid());
    // print() writes the labels, toString() the element numbers, which are larger by
    // IntegerOffset.
    std::ostringstream printed;
    tuple->print(printed);
    EXPECT_EQ(printed.str(), "(2000, 2002)");
    EXPECT_EQ(std::string(tuple->toString()),
              "{" + std::to_string(2000 + IntegerOffset) + "," + std::to_string(2002 + IntegerOffset) + "}");
    // The record checks the index against its dimension: 2 allows entries 0 and 1. This throws
    // directly, as no session and so no callback is involved.
    EXPECT_THROW(record.entry(2), kelvo::InvalidUseException);

    // A failing entry stops the loop: earlier entries keep their new numbers.
    kelvo::Tuple partly = record;
    // Entry 0 is valid and set first; entry 1 then fails. The tuple is not rolled back, which is
    // why element 0 reads 2001 below.
    partly.entry(0).value.intLabel = 2001;
    partly.entry(1).value.intLabel = 2000; // not in Recent
    tuple->setTuple(partly);
    EXPECT_EQ(lastMessages(), (std::vector<std::string>{"5 Recent: The element '2000' is not in the set."}));
    EXPECT_EQ(tuple->getElement(0)->getIntLabel(), 2001);
    partly.entry(1).kind = 7; // passed over
    // Kind 1 carries a text label, which an integer set refuses. Since entry 1 is skipped, this is
    // the only message.
    partly.entry(0).kind = 1;
    partly.entry(0).value.label = "2001";
    tuple->setTuple(partly);
    EXPECT_EQ(lastMessages(),
              (std::vector<std::string>{"4 Years: Setting '2001': Set is a subset of integers."}));
    // Compared before any entry is looked at, so the bad entry 0 brings no second message.
    partly.dimension = 1;
    tuple->setTuple(partly);
    EXPECT_EQ(
        lastMessages(),
        (std::vector<std::string>{
            "4 Tuple: The dimension of the tuple (1) does not match the dimension of the data (2).\n"}));
    EXPECT_EQ(tuple->getElement(-1), nullptr);
    EXPECT_EQ(lastMessages(), (std::vector<std::string>{"4 Tuple: The index is negative."}));
    EXPECT_EQ(tuple->getElement(2), nullptr);
    EXPECT_EQ(lastMessages(), (std::vector<std::string>{"4 Tuple: The index is too high."}));
    tuple->getElement(0)->close(); // owned by the tuple: nothing happens
    EXPECT_EQ(tuple->getElement(0)->getIntLabel(), 2001);

    kelvo::ITuple* clone = tuple->clone();
    ASSERT_NE(clone, nullptr);
    // A clone is an object of its own with a new id.
    EXPECT_NE(dynamic_cast<tavi4cxx::Tuple*>(clone)->getId(), tuple->getId());
    std::ostringstream cloned;
    clone->print(cloned);
    // The failing index kept what its setter left.
    EXPECT_EQ(cloned.str(), "(2001, 2000)");
    auto* copy = new tavi4cxx::Tuple(2, {typed(years), typed(recent)});
    copy->copy(clone);
    // Closed before the copy is read, so the copy must hold its own values and not refer to the
    // clone's elements.
    clone->close();
    EXPECT_EQ(copy->getElement(0)->getIntLabel(), 2001);
    // The element number is copied as it is: 2000 is carried along although "Recent" does not hold
    // it.
    EXPECT_EQ(copy->getElement(1)->getIntLabel(), 2000);
    copy->copy(nullptr);
    EXPECT_EQ(lastMessages(), (std::vector<std::string>{"4 Tuple: The tuple argument cannot be null."}));
    // The sets outlive the clone's close.
    EXPECT_EQ(years->getCardinality(), 3);

    // Adding through a tuple buffers the labels in the sets.
    kelvo::Tuple added = record;
    // 2030 is new to both sets. Unlike setTuple(), which refuses unknown labels,
    // internalAddTuple() adds them, and the add to "Recent" implies one in the parent.
    added.entry(1).value.intLabel = 2030;
    tuple->internalAddTuple(added);
    EXPECT_TRUE(recent->contains(2030));
    EXPECT_TRUE(years->contains(2030));
    copy->close();
    tuple->close();
}

TEST_F(ElementsHost, ATupleOfDimensionZeroPrintsEmptyAndClonesThroughTheSession)
{
    const size_t before = session->getTupleCount();
    // With no sets to reach the session through, a tuple without dimensions is given the session
    // itself.
    auto* empty = new tavi4cxx::Tuple(session);
    // No element is left to set, so it counts as valid from the start.
    EXPECT_TRUE(empty->isValid());
    std::ostringstream printed;
    empty->print(printed);
    EXPECT_EQ(printed.str(), "()");
    EXPECT_STREQ(empty->toString(), "{}");
    EXPECT_EQ(empty->getElement(0), nullptr);
    EXPECT_EQ(lastMessages(), (std::vector<std::string>{"4 Tuple: The index is too high."}));
    kelvo::ITuple* clone = empty->clone();
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->getDimension(), 0);
    // The tuple and its clone are both registered with the session, and closing them brings the
    // count back to where it was.
    EXPECT_EQ(session->getTupleCount(), before + 2);
    clone->close();
    empty->close();
    EXPECT_EQ(session->getTupleCount(), before);
}
