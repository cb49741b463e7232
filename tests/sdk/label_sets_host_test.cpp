// Label root sets, label subsets, their iterators and label elements end to
// end against the bundled host (project "labels").

#include <sstream>

#include "BaseLabelSet.h"
#include "Element.h"
#include "ElementsTestSupport.h"
#include "LabelElementSpace.h"
#include "LabelRootSet.h"
#include "LabelSubSet.h"

using namespace sdktest;
using tavi4cxx::ElNr;

namespace {

using Labels = std::vector<std::string>;
using Texts = std::vector<std::string>;

// The labels of a set, by its iterator.
Labels labelList(kelvo::ISetData* set)
{
    Labels out;
    kelvo::ISetIterator* it = set->createIterator();
    if (!it)
        return out;
    while (it->next())
        out.push_back(it->element()->getLabel());
    it->close();
    return out;
}

tavi4cxx::BaseLabelSet* typed(kelvo::ISetData* set)
{
    return dynamic_cast<tavi4cxx::BaseLabelSet*>(set);
}

class LabelsHost : public ElementsHost {
protected:
    std::string project() const override { return "labels"; }
    // Two labels or elements per chunk: every load is put together from pieces.
    std::string hostOptions() const override { return "--chunk 2"; }
    tavi4cxx::LabelElementSpace* space(kelvo::ISetData* s)
    {
        return dynamic_cast<tavi4cxx::LabelElementSpace*>(typed(s)->getElementSpace());
    }
};

} // namespace

TEST_F(LabelsHost, OpenSetServesRootSetsAndSubsetsWithOneSpaceCaseInsensitively)
{
    kelvo::ISetData* cities = set("cities");
    kelvo::ISetData* capitals = set("CAPITALS");
    ASSERT_TRUE(cities && capitals);
    EXPECT_NE(dynamic_cast<tavi4cxx::LabelRootSet*>(cities), nullptr);
    EXPECT_NE(dynamic_cast<tavi4cxx::LabelSubSet*>(capitals), nullptr);
    EXPECT_STREQ(cities->getName(), "Cities");
    EXPECT_EQ(cities->getType(), kelvo::DataType::Set);
    EXPECT_EQ(cities->getValueType(), kelvo::ValueType::Set);
    EXPECT_EQ(typed(capitals)->getElementSpace(), typed(cities)->getElementSpace());
    EXPECT_EQ(cities->getCardinality(), 4);
    EXPECT_EQ(capitals->getCardinality(), 3);
    // The hole at number 3 is no member; the host's spelling is kept.
    EXPECT_EQ(labelList(cities), (Labels{"Amsterdam", "Berlin", "Paris", "Rome"}));
    EXPECT_EQ(labelList(capitals), (Labels{"Berlin", "Paris", "Rome"}));
    EXPECT_TRUE(cities->contains("aMSTERDAM"));
    EXPECT_FALSE(capitals->contains("amsterdam"));
    EXPECT_FALSE(cities->contains("Oslo")); // unknown: no message
    EXPECT_FALSE(cities->contains(""));
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());

    kelvo::IElement* e = capitals->createElement();
    e->setLabel("PARIS");
    EXPECT_STREQ(e->getLabel(), "Paris");
    EXPECT_EQ(e->getOrdinal(), 2);
    EXPECT_TRUE(capitals->contains(e));
    e->setOrdinal(3);
    EXPECT_EQ(e->asString(), "Rome");
    kelvo::IElement* root = cities->createElement();
    root->setOrdinal(3); // Paris: the hole does not count
    EXPECT_EQ(root->asString(), "Paris");
    EXPECT_EQ(root->getOrdinal(), 3);
    root->setOrdinal(5);
    EXPECT_EQ(lastMessages(), (Texts{"5 Cities: Set contains less than 5 elements."}));
    e->setLabel("Amsterdam");
    EXPECT_EQ(lastMessages(), (Texts{"5 Capitals: The label 'Amsterdam' does not exist in the set."}));
    e->close();
    root->close();

    // The integer forms are refused by label sets, before any read-only test.
    const std::pair<std::function<void()>, const char*> refused[] = {
        {[&] { cities->add(3); }, "4 Cities: Set is not a subset of Integers."},
        {[&] { set("Planets")->remove(3); }, "4 Planets: Set is not a subset of Integers."},
        {[&] { cities->appendLabels(static_cast<const int*>(nullptr), 0); },
         "4 Cities: Set is not a subset of Integers."},
        {[&] { capitals->setLabels(static_cast<const int*>(nullptr), 0); },
         "4 Capitals: Set is not a subset of Integers."},
        {[&] { EXPECT_FALSE(cities->contains(3)); }, "4 Cities: Label type is not integer."},
    };
    for (const auto& r : refused) {
        r.first();
        EXPECT_EQ(lastMessages(), (Texts{r.second}));
    }
}

TEST_F(LabelsHost, NewLabelsGetTemporaryNumbersAndTheHostsAtTheNextFlush)
{
    kelvo::ISetData* cities = set("Cities");
    kelvo::ISetData* capitals = set("Capitals");
    kelvo::ISetData* south = set("South");
    kelvo::IElement* oslo = cities->createElement();
    oslo->add("Oslo");
    kelvo::IElement* madrid = south->createElement();
    madrid->add("Madrid");
    auto* osloElement = dynamic_cast<tavi4cxx::Element*>(oslo);
    const ElNr temporary = osloElement->getElementNumber();
    EXPECT_TRUE(tavi4cxx::isTemporaryElNr(temporary));
    EXPECT_STREQ(oslo->getLabel(), "Oslo");
    // The label is known at once, case-insensitively, to every set of the space.
    EXPECT_TRUE(cities->contains("OSLO"));
    EXPECT_FALSE(capitals->contains("Oslo"));
    // The subset holds its insert explicitly, each ancestor as implied.
    const ElNr m = dynamic_cast<tavi4cxx::Element*>(madrid)->getElementNumber();
    EXPECT_EQ(typed(south)->getTempInserts(), (tavi4cxx::BaseSet::InsertMap{{m, true}}));
    EXPECT_EQ(typed(capitals)->getTempInserts(), (tavi4cxx::BaseSet::InsertMap{{m, false}}));
    EXPECT_TRUE(capitals->contains("madrid"));
    EXPECT_TRUE(cities->contains("Madrid"));
    // The dense writer's look-up knows the host's labels only.
    EXPECT_EQ(typed(cities)->findLabelInSet("Madrid"), tavi4cxx::ElNrNotFound);
    EXPECT_EQ(typed(south)->findLabelInSet("Madrid"), tavi4cxx::ElNrNotFound);
    EXPECT_EQ(typed(south)->findLabelInSet("rome"), 5);
    EXPECT_EQ(south->getCardinality(), 2);
    EXPECT_EQ(calls("sendNewLabels"), 0u);

    session->updateData(5);
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
    EXPECT_EQ(calls("sendNewLabels"), 1u);
    // Elements made before the flush hold the host's numbers now.
    EXPECT_GT(osloElement->getElementNumber(), 0);
    EXPECT_STREQ(oslo->getLabel(), "Oslo");
    EXPECT_STREQ(madrid->getLabel(), "Madrid");
    EXPECT_EQ(oslo->getOrdinal(), 5);
    // Only the subset's explicit insert was sent; the host put it into the parents.
    EXPECT_EQ(calls("flushInserts", "South"), 1u);
    EXPECT_EQ(calls("flushInserts", "Capitals"), 0u);
    EXPECT_EQ(labelList(south), (Labels{"Rome", "Madrid"}));
    EXPECT_EQ(labelList(capitals), (Labels{"Berlin", "Paris", "Rome", "Madrid"}));
    EXPECT_EQ(labelList(cities), (Labels{"Amsterdam", "Berlin", "Paris", "Rome", "Oslo", "Madrid"}));
    EXPECT_EQ(madrid->getOrdinal(), 2);
    EXPECT_GT(typed(south)->findLabelInSet("Madrid"), 0);
    oslo->close();
    madrid->close();
}

TEST_F(LabelsHost, AddRemoveAndContainsByLabelElementAndOrdinal)
{
    kelvo::ISetData* cities = set("Cities");
    kelvo::ISetData* capitals = set("Capitals");
    kelvo::ISetData* south = set("South");
    capitals->add("amsterdam"); // the host's label, in the set's pending inserts
    capitals->add("Amsterdam"); // held already: nothing more
    EXPECT_EQ(typed(capitals)->getRealInserts().size(), 1u);
    EXPECT_TRUE(capitals->contains("Amsterdam"));

    kelvo::IElement* e = cities->createElement();
    e->setLabel("Berlin");
    south->add(e);
    EXPECT_TRUE(south->contains("berlin"));
    e->setOrdinal(1);
    south->remove(e); // not held by South: nothing
    capitals->remove("Rome");
    EXPECT_EQ(typed(capitals)->getDeleteCount(), 1);
    south->remove("Oslo");
    EXPECT_EQ(lastMessages(), (Texts{"5 South: The label 'Oslo' does not exist in the root set."}));
    kelvo::IElement* other = set("Years")->createElement();
    other->setIntLabel(2001);
    south->add(other);
    EXPECT_EQ(lastMessages(), (Texts{"4 South: This is not an element of Cities."}));
    south->remove(other);
    EXPECT_EQ(lastMessages(), (Texts{"4 South: This is not an element of Cities."}));
    other->close();
    kelvo::IElement* fresh = cities->createElement(); // not on any element yet
    south->add(fresh);
    EXPECT_EQ(lastMessages(), (Texts{"4 South: Element does not exist."}));
    fresh->close();

    session->updateData(5);
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
    // The delete from the parent reached its subset on the host.
    EXPECT_EQ(labelList(capitals), (Labels{"Amsterdam", "Berlin", "Paris"}));
    EXPECT_EQ(labelList(south), (Labels{"Berlin"}));
    EXPECT_FALSE(capitals->contains("Rome"));
    EXPECT_TRUE(cities->contains("Rome"));

    // A root-set delete: the label reads as missing at once, and is a hole after the flush.
    cities->remove("paris");
    EXPECT_FALSE(cities->contains("Paris"));
    EXPECT_EQ(cities->getCardinality(), 3); // the pending delete ran the flush first
    EXPECT_EQ(labelList(cities), (Labels{"Amsterdam", "Berlin", "Rome"}));
    EXPECT_EQ(labelList(capitals), (Labels{"Amsterdam", "Berlin"}));
    e->setOrdinal(3);
    EXPECT_EQ(e->asString(), "Rome");
    e->close();
}

TEST_F(LabelsHost, ANewLabelRemovedBeforeAnyFlushIsSentAndThenDeleted)
{
    kelvo::ISetData* cities = set("Cities");
    cities->add("Oslo");
    cities->remove("Oslo"); // flushes first: the delete names the host's number
    EXPECT_EQ(calls("sendNewLabels"), 1u);
    EXPECT_FALSE(cities->contains("Oslo"));
    session->updateData(5);
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
    EXPECT_EQ(labelList(cities), (Labels{"Amsterdam", "Berlin", "Paris", "Rome"}));
    EXPECT_NE(traceLines("flushDeletes").find("\"elements\":[6]"), std::string::npos)
        << traceLines("flushDeletes");
}

TEST_F(LabelsHost, EmptyOnSubsetsAndRootSets)
{
    kelvo::ISetData* cities = set("Cities");
    kelvo::ISetData* capitals = set("Capitals");
    kelvo::ISetData* south = set("South");
    south->add("Lisbon");
    south->empty();
    // Capitals still gets Lisbon, now as its own insert.
    EXPECT_EQ(typed(capitals)->getTempInserts().size(), 1u);
    EXPECT_TRUE(typed(capitals)->getTempInserts().begin()->second);
    EXPECT_EQ(south->getCardinality(), 0);
    EXPECT_EQ(labelList(south), Labels{});
    session->updateData(5);
    EXPECT_EQ(calls("empty", "South"), 1u);
    EXPECT_EQ(labelList(capitals), (Labels{"Berlin", "Paris", "Rome", "Lisbon"}));
    EXPECT_EQ(labelList(south), Labels{});
    set("Colours")->empty(); // nothing held: no host call
    EXPECT_EQ(calls("empty", "Colours"), 0u);

    kelvo::ISetData* towns = set("Towns");
    kelvo::ISetData* ports = set("Ports");
    towns->empty();
    EXPECT_EQ(lastMessages(), Texts{});
    EXPECT_EQ(towns->getCardinality(), 0);
    EXPECT_EQ(labelList(towns), Labels{});
    EXPECT_EQ(labelList(ports), Labels{});
    EXPECT_FALSE(towns->contains("Hull"));

    // The host refuses: its read-only subset Fixed is not open here. What the
    // client had emptied is read from the host again.
    cities->empty();
    EXPECT_EQ(lastMessages(), (Texts{"4 Cities: Cities: emptying would change the read-only set 'Fixed'."}));
    EXPECT_EQ(cities->getCardinality(), 5);
    EXPECT_EQ(labelList(capitals), (Labels{"Berlin", "Paris", "Rome", "Lisbon"}));
}

TEST_F(LabelsHost, ReadOnlySetsRefuseEveryMutatorWithNothingChanged)
{
    kelvo::ISetData* planets = set("Planets");
    kelvo::ISetData* fixed = set("Fixed");
    kelvo::IElement* mars = planets->createElement();
    mars->setLabel("Mars");
    const char* const two[] = {"Pluto", "Ceres"};
    for (kelvo::ISetData* s : {planets, fixed}) {
        SCOPED_TRACE(s->getName());
        const std::string refusal = std::string("4 ") + s->getName() + ": Write attempt on read only data.";
        const std::function<void()> mutators[] = {
            [&] { s->add("Pluto"); },
            [&] { s->add(mars); },
            [&] { s->remove("Mars"); },
            [&] { s->remove(mars); },
            [&] { s->appendLabels(two, 2); },
            [&] { s->setLabels(two, 2); },
            [&] { s->empty(); },
        };
        for (const auto& mutate : mutators) {
            mutate();
            EXPECT_EQ(lastMessages(), (Texts{refusal}));
        }
        EXPECT_TRUE(typed(s)->getTempInserts().empty());
        EXPECT_TRUE(typed(s)->getRealInserts().empty());
        EXPECT_EQ(typed(s)->getDeleteCount(), 0);
    }
    // Emptying a writable parent of a read-only subset is refused as a whole.
    kelvo::ISetData* cities = set("Cities");
    cities->empty();
    EXPECT_EQ(lastMessages(), (Texts{"4 Fixed: Write attempt on read only data."}));
    EXPECT_EQ(cities->getCardinality(), 4);
    EXPECT_EQ(labelList(fixed), (Labels{"Amsterdam"}));
    mars->add("Pluto");
    EXPECT_EQ(lastMessages(), (Texts{"4 Planets: Write attempt on read only data."}));
    EXPECT_FALSE(planets->contains("Pluto"));
    EXPECT_EQ(calls("sendNewLabels") + calls("flushInserts") + calls("flushDeletes") + calls("empty"), 0u);
    mars->close();
}

TEST_F(LabelsHost, IteratorsSearchAndGoOutOfDateAfterAHostChange)
{
    kelvo::ISetData* cities = set("Cities");
    kelvo::ISetData* capitals = set("Capitals");
    kelvo::ISetIterator* root = cities->createIterator();
    kelvo::ISetIterator* sub = capitals->createIterator();
    ASSERT_TRUE(root && sub);
    EXPECT_EQ(root->element(), nullptr);
    EXPECT_EQ(lastMessages(), (Texts{"5 Cities: Not currently on position."}));
    EXPECT_EQ(sub->element(), nullptr);
    EXPECT_EQ(lastMessages(), (Texts{"4 Capitals: Not currently on a position."}));

    // Seeks by label go by element number: Paris (4) follows the hole 3.
    EXPECT_TRUE(root->lowerBoundLabel("paris"));
    EXPECT_STREQ(root->element()->getLabel(), "Paris");
    EXPECT_TRUE(root->next());
    EXPECT_STREQ(root->element()->getLabel(), "Rome");
    EXPECT_FALSE(root->next());
    EXPECT_FALSE(root->next());
    EXPECT_EQ(lastMessages(), (Texts{"4 Cities: Iterator already at end."}));
    EXPECT_FALSE(root->lowerBoundLabel("Oslo")); // unknown
    EXPECT_FALSE(root->lowerBoundLabel(3));
    EXPECT_EQ(lastMessages(), (Texts{"4 Cities: Label type is not integer."}));
    kelvo::IElement* berlin = cities->createElement();
    berlin->setLabel("Berlin");
    EXPECT_TRUE(root->lowerBound(berlin));
    EXPECT_STREQ(root->element()->getLabel(), "Berlin");
    EXPECT_TRUE(sub->lowerBound(berlin));
    kelvo::IElement* target = capitals->createElement();
    sub->getElement(target);
    EXPECT_STREQ(target->getLabel(), "Berlin");
    EXPECT_TRUE(sub->lowerBoundLabel("amsterdam")); // below Berlin: the first element
    EXPECT_STREQ(sub->element()->getLabel(), "Berlin");
    EXPECT_FALSE(sub->lowerBoundLabel("Oslo"));
    EXPECT_FALSE(sub->lowerBoundLabel(7));
    EXPECT_EQ(lastMessages(), (Texts{"4 Capitals: Iterator on label set."}));

    run("Grow"); // Oslo into Cities and Capitals
    for (kelvo::ISetIterator* it : {root, sub}) {
        EXPECT_FALSE(it->next());
        EXPECT_EQ(lastMessages().size(), 1u);
        it->reset();
    }
    EXPECT_EQ(lastMessages(), Texts{});
    Labels walked;
    while (root->next())
        walked.push_back(root->element()->getLabel());
    EXPECT_EQ(walked, (Labels{"Amsterdam", "Berlin", "Paris", "Rome", "Oslo"}));
    EXPECT_TRUE(sub->lowerBoundLabel("OSLO"));
    EXPECT_STREQ(sub->element()->getLabel(), "Oslo");
    root->close();
    sub->close();
    berlin->close();
    target->close();
}

namespace {

// The smallest sizes: a batch holds 1280 labels the space has, or 128 new ones.
class SmallLabelBatches : public LabelsHost {
protected:
    void adjust(kelvo::IConfig& c) override
    {
        c.setMaxTransmitSize(5120);
        c.setMaxBufferSize(5120);
    }
    // Lines of the host's trace for method, one entry each.
    std::vector<std::string> each(const std::string& method) const
    {
        std::istringstream lines(traceLines(method));
        std::vector<std::string> out;
        for (std::string line; std::getline(lines, line);)
            out.push_back(line);
        return out;
    }
};

Labels numbered(const std::string& prefix, int count)
{
    Labels out;
    for (int i = 0; i < count; ++i)
        out.push_back(prefix + std::to_string(i));
    return out;
}

std::vector<const char*> pointers(const Labels& labels)
{
    std::vector<const char*> out;
    for (const std::string& l : labels)
        out.push_back(l.c_str());
    return out;
}

} // namespace

TEST_F(SmallLabelBatches, NewLabelsGoInBatchesOfTheirOwnSizeWithClearFirstOnTheFirstOnly)
{
    kelvo::ISetData* colours = set("Colours");
    set("Towns")->add("Derry"); // buffered elsewhere: sent before the batches
    const Labels wanted = numbered("c", 300);
    const std::vector<const char*> list = pointers(wanted);
    colours->setLabels(list.data(), static_cast<int>(list.size()));
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
    // Derry with the flush before, then 128 + 128 + 44 new labels.
    EXPECT_EQ(calls("sendNewLabels"), 4u);
    const std::vector<std::string> blocks = each("flushInserts");
    ASSERT_EQ(blocks.size(), 4u) << traceLines("flushInserts");
    EXPECT_NE(blocks[0].find("\"name\":\"Towns\""), std::string::npos) << blocks[0];
    EXPECT_NE(blocks[1].find("\"clearFirst\":true"), std::string::npos) << blocks[1];
    EXPECT_NE(blocks[1].find("\"count\":128"), std::string::npos) << blocks[1];
    EXPECT_NE(blocks[2].find("\"clearFirst\":false"), std::string::npos) << blocks[2];
    EXPECT_NE(blocks[3].find("\"count\":44,"), std::string::npos) << blocks[3];
    EXPECT_EQ(labelList(colours), wanted);
    EXPECT_EQ(colours->getCardinality(), 300);
    EXPECT_EQ(space(colours)->getNewLabelCount(), 0);
}

TEST_F(SmallLabelBatches, AReplacementOfARootSetInSeveralBatchesKeepsItsLabelsAtTheirNumbers)
{
    kelvo::ISetData* colours = set("Colours");
    const Labels first = numbered("c", 1500);
    std::vector<const char*> list = pointers(first);
    colours->appendLabels(list.data(), static_cast<int>(list.size()));
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
    kelvo::IElement* kept = colours->createElement();
    kept->setLabel("c1400");
    const ElNr before = dynamic_cast<tavi4cxx::Element*>(kept)->getElementNumber();

    // 1300 labels the space has (two batches: 1280 and 20) and two new ones,
    // the first batch clearing the set.
    Labels second = numbered("c", 1300);
    second[0] = "C1400";
    second.push_back("n1");
    second.push_back("n2");
    const size_t blocksBefore = each("flushInserts").size();
    list = pointers(second);
    colours->setLabels(list.data(), static_cast<int>(list.size()));
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
    const std::vector<std::string> blocks = each("flushInserts");
    ASSERT_EQ(blocks.size() - blocksBefore, 2u) << traceLines("flushInserts");
    EXPECT_NE(blocks[blocksBefore].find("\"clearFirst\":true"), std::string::npos);
    EXPECT_NE(blocks[blocksBefore + 1].find("\"clearFirst\":false"), std::string::npos);
    EXPECT_EQ(colours->getCardinality(), 1302);
    EXPECT_TRUE(colours->contains("c1400"));
    EXPECT_FALSE(colours->contains("c1401"));
    EXPECT_TRUE(colours->contains("n2"));
    kept->setLabel("c1400");
    EXPECT_EQ(dynamic_cast<tavi4cxx::Element*>(kept)->getElementNumber(), before);
    kept->close();
}

TEST_F(SmallLabelBatches, SubsetsTakeBulkLabelsInBatchesAndTheirParentsTheNewOnes)
{
    kelvo::ISetData* capitals = set("Capitals");
    kelvo::ISetData* south = set("South");
    kelvo::ISetData* cities = set("Cities");
    Labels wanted = numbered("p", 1400);
    wanted.insert(wanted.begin(), "Rome");
    std::vector<const char*> list = pointers(wanted);
    capitals->setLabels(list.data(), static_cast<int>(list.size()));
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
    EXPECT_EQ(capitals->getCardinality(), 1401);
    // The host cleared the subset's own subset with it.
    EXPECT_EQ(labelList(south), Labels{});
    EXPECT_TRUE(cities->contains("p1399"));
    EXPECT_EQ(cities->getCardinality(), 4 + 1400);
    const char* const more[] = {"Berlin", "p5", "q1"};
    south->appendLabels(more, 3);
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
    EXPECT_EQ(labelList(south), (Labels{"Berlin", "p5", "q1"}));
    EXPECT_TRUE(capitals->contains("q1"));
    EXPECT_TRUE(capitals->contains("Berlin"));
    EXPECT_EQ(occurrences(traceLines("flushInserts"), "\"clearFirst\":true"), 1u);
    // A replacement by nothing empties the host's set.
    south->setLabels(static_cast<const char* const*>(nullptr), 0);
    EXPECT_EQ(south->getCardinality(), 0);
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
}

TEST_F(SmallLabelBatches, ABulkInsertWithAnEmptyOrNullLabelRecordsNothing)
{
    kelvo::ISetData* capitals = set("Capitals");
    const Labels many = numbered("x", 200);
    std::vector<const char*> list = pointers(many);
    for (const char* bad : {"", static_cast<const char*>(nullptr)}) {
        list[150] = bad; // after a whole batch of new labels
        capitals->appendLabels(list.data(), static_cast<int>(list.size()));
        EXPECT_EQ(lastMessages(), (Texts{"4 Cities: Empty string is not a valid label."}));
    }
    capitals->appendLabels(static_cast<const char* const*>(nullptr), 2);
    EXPECT_EQ(lastMessages(), (Texts{"4 Cities: The labels argument cannot be null."}));
    capitals->appendLabels(list.data(), -1);
    EXPECT_EQ(lastMessages(), (Texts{"4 Cities: The count argument cannot be negative."}));
    EXPECT_EQ(calls("sendNewLabels") + calls("flushInserts"), 0u);
    EXPECT_TRUE(typed(capitals)->getTempInserts().empty());
    EXPECT_EQ(space(capitals)->getNewLabelCount(), 0);
    EXPECT_EQ(capitals->getCardinality(), 3);
    // Nothing waits for numbers that never come.
    session->updateData(5);
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
    EXPECT_EQ(labelList(capitals), (Labels{"Berlin", "Paris", "Rome"}));
}

TEST_F(LabelsHost, ASubsetThatTheHostEmptiedIteratesAsEmpty)
{
    kelvo::ISetData* south = set("South");
    EXPECT_EQ(labelList(south), (Labels{"Rome"}));
    south->remove("Rome");
    session->updateData(5);
    EXPECT_FALSE(south->contains("Rome"));
    EXPECT_EQ(south->getCardinality(), 0);
    // A fresh iterator walks the host's contents, not those fetched before.
    EXPECT_EQ(labelList(south), Labels{});
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
}

TEST_F(LabelsHost, ClearBuffersBringsBackTheLabelsOfDroppedRootSetDeletes)
{
    kelvo::ISetData* cities = set("Cities");
    kelvo::IElement* berlin = cities->createElement();
    berlin->setLabel("Berlin");
    cities->add("Oslo"); // an add after the delete would send the delete first
    cities->remove("Berlin");
    EXPECT_FALSE(cities->contains("Berlin"));
    session->clearBuffers();
    EXPECT_TRUE(cities->contains("berlin"));
    EXPECT_FALSE(cities->contains("Oslo"));
    EXPECT_EQ(labelList(cities), (Labels{"Amsterdam", "Berlin", "Paris", "Rome"}));
    // Handles were dropped with the buffers.
    EXPECT_EQ(berlin->getLabel(), nullptr);
    EXPECT_EQ(lastMessages(), (Texts{"4 Cities: Invalid element."}));
    session->updateData(5);
    EXPECT_EQ(calls("flushDeletes") + calls("sendNewLabels"), 0u);
    berlin->close();
}

TEST_F(LabelsHost, MalformedHostAnswersAreRefusedAndAskedForAgain)
{
    kelvo::ISetData* cities = set("Cities");
    kelvo::ISetData* capitals = set("Capitals");
    EXPECT_TRUE(cities->contains("Rome"));

    // A chunk of labels past its announced total: the load is refused, the
    // next look-up loads again.
    run("CorruptNextLabels");
    run("Grow");
    EXPECT_FALSE(cities->contains("Oslo"));
    EXPECT_EQ(lastMessages(),
              (Texts{"9 Cities: getLabels: The host sent labels outside the announced range."}));
    EXPECT_TRUE(cities->contains("Oslo"));
    EXPECT_EQ(lastMessages(), Texts{});

    // One number too few or too many for the new labels: the flush fails,
    // the labels stay new and the next flush sends them again.
    run("CorruptNextNumbers"); // a run flushes first: armed before the labels are made
    cities->add("Bergen");
    cities->add("Cork");
    session->updateData(5);
    const Texts refused = lastMessages();
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_NE(refused[0].find("9 Session: The host answered"), std::string::npos) << refused[0];
    EXPECT_EQ(space(cities)->getNewLabelCount(), 2);
    session->updateData(5);
    EXPECT_EQ(lastMessages(), Texts{});
    EXPECT_EQ(space(cities)->getNewLabelCount(), 0);
    EXPECT_EQ(labelList(cities), (Labels{"Amsterdam", "Berlin", "Paris", "Rome", "Oslo", "Bergen", "Cork"}));

    // Set data out of order: nothing of it is used, the next read fetches again.
    run("CorruptNextCapitals");
    run("Grow"); // changes Capitals, so it is fetched again
    EXPECT_FALSE(capitals->contains("Rome"));
    EXPECT_EQ(lastMessages(),
              (Texts{"9 Capitals: The host sent set data that is not ascending or holds no element."}));
    EXPECT_EQ(labelList(capitals), (Labels{"Berlin", "Paris", "Rome", "Oslo"}));
}
