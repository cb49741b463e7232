// Element scalars over label and integer ranges end to end against the
// bundled host (project "labels").

#include <climits>

#include "Element.h"
#include "ElementScalar.h"
#include "ElementsTestSupport.h"

using namespace sdktest;

namespace {

using Texts = std::vector<std::string>;

// The fixture runs the tests against one project and adds two shortcuts: scalar() opens a scalar
// by name and label() reads its label through the std::string overload of getValue. Many tests
// count host calls, and those counts depend on what the scalars have cached, so an extra read or
// write inserted in a test can change the numbers expected further down.
class ElementScalarsHost : public ElementsHost {
protected:
    std::string project() const override { return "labels"; }
    std::string hostOptions() const override { return "--chunk 2"; }
    kelvo::IScalarData* scalar(const char* name)
    {
        // A fatal ASSERT cannot be used in a function that returns a value. A failed open is
        // therefore reported with its messages and null is returned, so a test that must stop
        // there has to assert on the pointer itself.
        kelvo::IScalarData* s = session->openScalar(name);
        EXPECT_NE(s, nullptr) << name << ": " << ::testing::PrintToString(lastMessages());
        return s;
    }
    static std::string label(kelvo::IScalarData* s)
    {
        std::string out;
        s->getValue(out);
        return out;
    }
};

} // namespace

TEST_F(ElementScalarsHost, OpenScalarServesElementScalarsOfBothKinds)
{
    kelvo::IScalarData* capital = scalar("capital");
    kelvo::IScalarData* year = scalar("Year");
    ASSERT_TRUE(capital && year);
    EXPECT_EQ(capital->getValueType(), kelvo::ValueType::Element);
    EXPECT_EQ(year->getValueType(), kelvo::ValueType::Element);
    // Names are matched without regard to case, and a second open returns the same object. The
    // cast to the common base makes the two pointers comparable.
    EXPECT_EQ(session->openData("CAPITAL"), static_cast<kelvo::IData*>(capital));
    // Balances the openData above. The object stays open through the first open and is still used
    // below.
    capital->close();
    // Read at once, without a write and without asking the host again.
    EXPECT_EQ(label(capital), "Berlin");
    EXPECT_EQ(capital->asString(), "Berlin");
    EXPECT_STREQ(capital->asElement()->getLabel(), "Berlin");
    EXPECT_EQ(capital->getCardinality(), 1); // not the default, Paris
    int k = 0;
    year->getValue(k);
    EXPECT_EQ(k, 2001);
    EXPECT_EQ(year->asInt(), 2001);
    EXPECT_EQ(year->asElement()->getIntLabel(), 2001);
    // Opening fetched the two ranges, one getRange for each scalar, and delivered the values with
    // it, so the reads above needed no find.
    EXPECT_EQ(calls("find"), 0u);
    EXPECT_EQ(calls("getRange"), 2u);

    // The kinds' cast errors name their type words.
    capital->setValue(3);
    EXPECT_EQ(lastMessages(), (Texts{"4 Capital: Cannot cast from 'int' to 'string element'."}));
    year->setValue("2001");
    EXPECT_EQ(lastMessages(), (Texts{"4 Year: Cannot cast from 'const char*' to 'integer element'."}));
    EXPECT_EQ(year->asString(), "");
    EXPECT_EQ(lastMessages(), (Texts{"4 Year: Cannot cast from 'integer element' to 'std::string'."}));
    capital->setValue(1.5);
    EXPECT_EQ(lastMessages(), (Texts{"4 Capital: Cannot cast from 'double' to 'string element'."}));
    // lastMessages() takes the recorded calls away as it reads them, so an empty list here means
    // that nothing beyond the expected errors was reported.
    EXPECT_TRUE(callback.calls.empty());
}

TEST_F(ElementScalarsHost, EverySetAndScalarKindOfTheProjectOpens)
{
    // The second string is only printed when an open fails; no check depends on it.
    const std::pair<const char*, const char*> sets[] = {
        {"Cities", "9"}, {"Capitals", "10"}, {"South", "10"}, {"Years", "11"}, {"Integers", "built in"}};
    for (const auto& s : sets) {
        kelvo::ISetData* opened = session->openSet(s.first);
        ASSERT_NE(opened, nullptr) << s.first << " (" << s.second << ")";
        EXPECT_EQ(opened->getType(), kelvo::DataType::Set);
        opened->close();
    }
    const std::pair<const char*, kelvo::ValueType> scalars[] = {
        {"Rate", kelvo::ValueType::Double},  {"Count", kelvo::ValueType::Int},
        {"Title", kelvo::ValueType::String}, {"Capital", kelvo::ValueType::Element},
        {"Year", kelvo::ValueType::Element}, {"Number", kelvo::ValueType::Element},
    };
    for (const auto& s : scalars) {
        kelvo::IScalarData* opened = session->openScalar(s.first);
        ASSERT_NE(opened, nullptr) << s.first;
        EXPECT_EQ(opened->getValueType(), s.second) << s.first;
        opened->close();
    }
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
    // A range of "Integers" itself.
    kelvo::IScalarData* number = scalar("Number");
    EXPECT_EQ(number->asInt(), 7);
    // A label far below zero is accepted, while INT_MAX is refused. The refused write leaves the
    // earlier label in place, which the last read confirms.
    number->setValue(-1073741820);
    EXPECT_EQ(number->asInt(), -1073741820);
    number->setValue(INT_MAX);
    EXPECT_EQ(lastMessages(), (Texts{"5 Number: The label 2147483647 is not part of the range Integers."}));
    EXPECT_EQ(number->asInt(), -1073741820);
}

TEST_F(ElementScalarsHost, WritesByLabelElementAndIntegerLabelAndRefusedValues)
{
    kelvo::IScalarData* capital = scalar("Capital");
    kelvo::IScalarData* year = scalar("Year");
    // The label is matched without regard to case and read back in the spelling of the set. This
    // is the first setScalarValue call; the counts below continue from it.
    capital->setValue("rome");
    EXPECT_EQ(label(capital), "Rome");
    capital->setValue("Rome"); // the cached value: no host call
    EXPECT_EQ(calls("setScalarValue"), 1u);
    capital->setValue("Amsterdam"); // in the root set only
    // The two refusals differ: Amsterdam is known to the root set but is not in Capitals, while X
    // is not in the root set either. Both are decided before the host is called, so the count
    // stays at 1.
    EXPECT_EQ(lastMessages(), (Texts{"5 Capitals: The label 'Amsterdam' does not exist in the set."}));
    capital->setValue("X");
    EXPECT_EQ(lastMessages(), (Texts{"5 Capitals: The label 'X' does not exist in the root set."}));
    EXPECT_EQ(label(capital), "Rome"); // re-synchronised from the cache
    EXPECT_EQ(calls("setScalarValue"), 1u);

    // A separate element over the scalar's range, not the scalar's own value. The test owns it and
    // closes it at the end.
    kelvo::IElement* paris = capital->createElementValue();
    paris->setLabel("Paris");
    capital->setValue(paris);
    EXPECT_EQ(capital->getCardinality(), 0); // the default
    kelvo::IElement* other = set("Years")->createElement();
    other->setIntLabel(2000);
    capital->setValue(other);
    EXPECT_EQ(lastMessages(), (Texts{"4 Capitals: The elements are not compatible."}));
    // The message names the set of the element being written to: Capitals when the scalar is the
    // target, Years when the value is read into the foreign element.
    capital->getValue(other);
    EXPECT_EQ(lastMessages(), (Texts{"4 Years: The elements are not compatible."}));
    capital->setValue(""); // the empty element
    EXPECT_TRUE(capital->asElement()->isEmpty());
    EXPECT_EQ(capital->getCardinality(), 1);
    // empty() goes back to the default, Paris, which is not the same as writing the empty element:
    // that one is a value of its own and counted as non-default above.
    capital->empty();
    EXPECT_EQ(label(capital), "Paris");
    capital->empty(); // known to hold the default: nothing sent
    // The four calls are Rome, Paris, the empty element and the first empty(). The refused writes
    // and the repeated empty() add none.
    EXPECT_EQ(calls("setScalarValue"), 4u);

    year->setValue(2002);
    EXPECT_EQ(year->asInt(), 2002);
    year->setValue(1999);
    EXPECT_EQ(lastMessages(), (Texts{"5 Years: The element '1999' is not in the set."}));
    // These values get the scalar's own message about the range, whereas 1999 is reported by the
    // set as an element it lacks. None of the four reaches the host, so only the write of 2002
    // raises the count to 5.
    for (int outside : {INT_MAX, INT_MIN, 1073741820}) {
        year->setValue(outside);
        EXPECT_EQ(lastMessages(), (Texts{"5 Year: The label " + std::to_string(outside) +
                                         " is not part of the range Years."}));
    }
    EXPECT_EQ(year->asInt(), 2002);
    EXPECT_EQ(calls("setScalarValue"), 5u);
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());

    // A new label of the range's space: the host gets its real number.
    set("Capitals")->add("Madrid");
    capital->setValue("madrid");
    EXPECT_TRUE(callback.calls.empty()) << ::testing::PrintToString(lastMessages());
    EXPECT_EQ(calls("sendNewLabels"), 1u);
    // A label that is new on the client starts with a temporary negative number. A positive one
    // shows that sendNewLabels ran and the element was renumbered with it.
    EXPECT_GT(dynamic_cast<const tavi4cxx::Element*>(capital->asElement())->getElementNumber(), 0);
    TAVI::DataChange change;
    change.DataName = "Capital";
    session->onDataChange({change}); // read it back from the host
    EXPECT_EQ(label(capital), "Madrid");
    paris->close();
    other->close();
}

TEST_F(ElementScalarsHost, ReadOnlyAndRefusedWritesAndRefreshAfterAProcedure)
{
    kelvo::IScalarData* planet = scalar("Planet");
    // Both ways of writing, setValue and empty(), are refused with the same message, and the value
    // read afterwards is unchanged.
    planet->setValue("Venus");
    EXPECT_EQ(lastMessages(), (Texts{"4 Planet: Write attempt on read only data."}));
    planet->empty();
    EXPECT_EQ(lastMessages(), (Texts{"4 Planet: Write attempt on read only data."}));
    EXPECT_EQ(planet->asString(), "Mars");

    kelvo::IScalarData* capital = scalar("Capital");
    kelvo::IScalarData* year = scalar("Year");
    EXPECT_EQ(capital->asString(), "Berlin");
    // The run changes the space: its labels are loaded again, so a label
    // reference taken before the run is not read after it.
    run("Grow");
    EXPECT_EQ(label(capital), "Rome");
    EXPECT_EQ(year->asInt(), 2002);
    // One find for each scalar: both cached values were dropped by the run and asked for again on
    // the next read.
    EXPECT_EQ(calls("find"), 2u);

    // The host refuses the element of the space that the range lacks; the
    // cache is then unknown and the next read asks the host.
    kelvo::IElement* amsterdam = set("Cities")->createElement();
    amsterdam->setLabel("Amsterdam");
    // Writing an element differs from writing the label, which Capitals would refuse on its own:
    // this one goes to the host. The failed write costs one more find, from 2 to 3, because the
    // next read cannot use the cache.
    capital->setValue(amsterdam);
    EXPECT_EQ(lastMessages().size(), 1u);
    EXPECT_EQ(label(capital), "Rome");
    EXPECT_EQ(calls("find"), 3u);
    amsterdam->close();
}

TEST_F(ElementScalarsHost, ClosingTheScalarClosesItsValueElementAndKeepsCreatedOnes)
{
    const size_t before = session->getElementCount();
    kelvo::IScalarData* home = scalar("Home");
    // An open scalar holds one element for its value. The count goes to before + 2 with mine, and
    // back to before + 1 when the scalar closes and takes its own element along.
    EXPECT_EQ(session->getElementCount(), before + 1);
    kelvo::IElement* mine = home->createElementValue();
    mine->setLabel("Rome");
    home->close();
    EXPECT_EQ(session->getElementCount(), before + 1); // only mine is left
    // The created element remains usable after the scalar that made it is closed, and has to be
    // closed separately.
    EXPECT_STREQ(mine->getLabel(), "Rome");
    mine->close();
    EXPECT_EQ(session->getElementCount(), before);
}
