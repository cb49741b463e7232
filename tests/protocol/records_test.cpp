// Records on the wire: Value's tag-driven form, its comparison, and record
// arrays resized on reading.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "MemoryWire.h"
#include "RoundTrip.h"
#include "TAVI/Records.h"

namespace {

using prototest::MemoryReader;
using prototest::MemoryWriter;
using prototest::Token;

// Writes through the IRecord interface, so the object's own class decides the form, whatever
// reference the caller holds. The tokens begin with the field names and finish with an end token,
// which the expected counts below include.
std::vector<Token> written(const VORI::IRecord& record)
{
    MemoryWriter w;
    record.write(&w);
    return w.tokens;
}

// Fills every field whatever the tag, so that a field written without need would show up among the
// tokens.
TAVI::Value withTag(int32_t tag)
{
    TAVI::Value v;
    v.type = tag;
    v.dval = 1.5;
    v.ival = 7;
    v.sval = "x";
    return v;
}

TEST(Value, EmptyAndUnknownTagsTravelAsTypeAloneAndLeaveOtherFieldsOnReading)
{
    // Zero is the empty tag; -1 and 6 lie just outside the known range of 1 to 5, and 1000 far
    // outside it.
    for (int32_t tag : {0, -1, 6, 1000}) {
        SCOPED_TRACE(tag);
        const std::vector<Token> tokens = written(withTag(tag));
        ASSERT_EQ(tokens.size(), 3u); // names, "type", end
        EXPECT_EQ(tokens[1].kind, Token::Int);
        EXPECT_EQ(tokens[1].index, 0);
        EXPECT_EQ(tokens[1].numbers[0], tag);

        // Starts with values that differ from those of withTag, so any field the reader overwrites
        // or resets is noticed.
        TAVI::Value target(2.5);
        target.ival = 11;
        target.sval = "kept";
        MemoryReader reader(tokens);
        target.read(&reader);
        EXPECT_TRUE(reader.atEnd());
        EXPECT_EQ(target.type, tag);
        EXPECT_EQ(target.dval, 2.5);
        EXPECT_EQ(target.ival, 11);
        EXPECT_EQ(target.sval, "kept");
    }
}

TEST(Value, EachTagCarriesOnlyItsFieldAndReadingLeavesTheOthers)
{
    const struct {
        int32_t tag;
        Token::Kind kind;
        // Position of the field in the name table. Tags 2, 3 and 4 share ival, so all three expect
        // index 2.
        int32_t index;
    } cases[] = {
        {1, Token::Double, 1}, {2, Token::Int, 2},    {3, Token::Int, 2},
        {4, Token::Int, 2},    {5, Token::String, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        const std::vector<Token> tokens = written(withTag(c.tag));
        // Names, type, the one selected field and the end.
        ASSERT_EQ(tokens.size(), 4u);
        EXPECT_EQ(tokens[2].kind, c.kind);
        EXPECT_EQ(tokens[2].index, c.index);

        TAVI::Value target;
        target.dval = -1;
        target.ival = -1;
        target.sval = "old";
        MemoryReader reader(tokens);
        target.read(&reader);
        EXPECT_TRUE(reader.atEnd());
        EXPECT_EQ(target.type, c.tag);
        EXPECT_EQ(target.dval, c.tag == 1 ? 1.5 : -1);
        // Tests the index and not the tag because three tags store into ival. For tag 5 the index
        // is 3, so ival must still be -1 while sval becomes "x".
        EXPECT_EQ(target.ival, c.index == 2 ? 7 : -1);
        EXPECT_EQ(target.sval, c.tag == 5 ? "x" : "old");
    }
}

TEST(Value, ValuerecordAlwaysCarriesAllFourFields)
{
    TAVI::Valuerecord plain;
    // With tag 0 a Value would send its type alone, so the six tokens counted below, four of them
    // fields, can only come from the untagged form.
    plain.type = 0;
    plain.sval = "s";
    const std::vector<Token> tokens = written(plain);
    ASSERT_EQ(tokens.size(), 6u);
    EXPECT_EQ(tokens[2].kind, Token::Double);
    EXPECT_EQ(tokens[3].kind, Token::Int);
    EXPECT_EQ(tokens[4].strings, std::vector<std::string>{"s"});

    // Passed where a Valuerecord is expected, a Value still writes its own form.
    const TAVI::Value value(3.0);
    // The cast makes a reference and no copy, so the object is still a Value. Copying it into a
    // Valuerecord would give six tokens instead of four.
    const VORI::IRecord& asRecord = static_cast<const TAVI::Valuerecord&>(value);
    EXPECT_EQ(written(asRecord).size(), 4u);
}

TEST(Value, ConstructorsAndSettersSetTagAndOwnFieldOnly)
{
    const TAVI::Value empty;
    EXPECT_EQ(empty.type, 0);
    EXPECT_EQ(empty.dval, 0.0);
    EXPECT_EQ(empty.ival, 0);
    EXPECT_EQ(empty.sval, "");

    // The steps below share this one object on purpose: each setter must leave what earlier steps
    // stored, so their order matters.
    TAVI::Value v(2.5);
    EXPECT_EQ(v.type, 1);
    v.setInt(4);
    EXPECT_EQ(v.type, 2);
    EXPECT_EQ(v.dval, 2.5); // left as it was
    v.setElement(9);
    EXPECT_EQ(v.type, 3);
    EXPECT_EQ(v.ival, 9);
    v.setBool(true);
    EXPECT_EQ(v.type, 4);
    EXPECT_EQ(v.ival, 1);
    v.setBool(false);
    EXPECT_EQ(v.ival, 0);

    const TAVI::Value text("abc");
    EXPECT_EQ(text.type, 5);
    EXPECT_EQ(text.sval, "abc");
    EXPECT_EQ(text.ival, 0);
}

TEST(Value, ComparisonFollowsTheTag)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    TAVI::Value trueBool;
    trueBool.setBool(true);
    TAVI::Value otherTrue = trueBool;
    otherTrue.dval = 5; // not a bool's field
    TAVI::Value falseBool;
    falseBool.setBool(false);
    TAVI::Value intOne;
    intOne.setInt(1);
    // The two differ in every field but the tag, and must still be equal. The pair with tag 9 is
    // the reverse: identical in all fields, yet unequal.
    TAVI::Value emptyA = withTag(0), emptyB;
    TAVI::Value strangeA = withTag(9), strangeB = withTag(9);
    TAVI::Value emptyText(""), emptyText2("");
    emptyText2.ival = 3;
    // The explicit length keeps the zero byte and what follows it. Built from the bare literals,
    // both strings would be "a" and the case would compare equal. They are assigned to sval
    // directly for the same reason.
    const std::string withNul("a\0b", 3), withNul2("a\0c", 3);
    TAVI::Value nulA(""), nulB("");
    nulA.sval = withNul;
    nulB.sval = withNul2;

    const struct {
        const char* what;
        TAVI::Value a, b;
        bool equal;
    } cases[] = {
        {"NaN against NaN", TAVI::Value(nan), TAVI::Value(nan), false},
        {"equal doubles", TAVI::Value(0.5), TAVI::Value(0.5), true},
        {"plus and minus zero", TAVI::Value(0.0), TAVI::Value(-0.0), true},
        {"bools by ival", trueBool, otherTrue, true},
        {"different bools", trueBool, falseBool, false},
        {"bool against int of same ival", trueBool, intOne, false},
        {"tag 0 ignores fields", emptyA, emptyB, true},
        {"unknown tag with equal fields", strangeA, strangeB, false},
        {"empty strings", emptyText, emptyText2, true},
        {"equal length, other bytes", nulA, nulB, false},
        {"string prefix", TAVI::Value("ab"), TAVI::Value("abc"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.a == c.b, c.equal);
        EXPECT_EQ(c.a != c.b, !c.equal);
        // Swaps the sides, since a comparison that looks at only one operand's tag or length could
        // pass in one direction.
        EXPECT_EQ(c.b == c.a, c.equal);
    }
}

std::vector<Token> statusWithMessages(int count)
{
    TAVI::Status status;
    status.flags = 3;
    for (int i = 0; i < count; ++i) {
        TAVI::StatusMessage m;
        m.code = 10 + i;
        m.message = "m" + std::to_string(i);
        status.messages.push_back(m);
    }
    return written(status);
}

// The pairs cover an empty list, growth, shrinking and an equal length, for example 1 to 3, 6 to 2
// and 3 to 3.
TEST(Records, ReadingARecordArrayShortensOrGrowsTheList)
{
    for (int before : {0, 1, 3, 6}) {
        for (int arriving : {0, 2, 3}) {
            SCOPED_TRACE(std::to_string(before) + " -> " + std::to_string(arriving));
            TAVI::Status target;
            target.messages.resize(static_cast<size_t>(before));
            // The mark 99 is never sent, so an old entry that the reader failed to overwrite is
            // told apart from an arrived one, whose code is 10 or more by its position.
            for (auto& m : target.messages)
                m.code = 99;
            MemoryReader reader(statusWithMessages(arriving));
            target.read(&reader);
            EXPECT_TRUE(reader.atEnd());
            EXPECT_EQ(target.flags, 3);
            ASSERT_EQ(target.messages.size(), static_cast<size_t>(arriving));
            for (int i = 0; i < arriving; ++i) {
                EXPECT_EQ(target.messages[i].code, 10 + i);
                EXPECT_EQ(target.messages[i].message, "m" + std::to_string(i));
            }
        }
    }
}

TEST(Records, ANegativeRecordCountIsRefused)
{
    std::vector<Token> tokens = statusWithMessages(0);
    // Token 0 holds the names and token 1 the flags, so the count of messages is token 2. Starting
    // from an empty list means that no message tokens follow it.
    tokens[2].numbers[0] = -1; // the array's count
    TAVI::Status target;
    MemoryReader reader(tokens);
    EXPECT_THROW(target.read(&reader), VORI::RuntimeException);
}

TEST(Records, DefaultsAreZeroFalseAndEmpty)
{
    const TAVI::DataInfo info;
    EXPECT_EQ(info.Dimension, 0);
    EXPECT_FALSE(info.ReadOnly);
    EXPECT_TRUE(info.RootSets.empty());
    const TAVI::Status status;
    EXPECT_EQ(status.flags, 0);
    EXPECT_TRUE(status.messages.empty());
    const TAVI::ProcedureArg arg;
    EXPECT_EQ(arg.dimension + arg.type + arg.inout, 0);
    EXPECT_EQ(arg.name, "");
}

// Every record survives a write and a read with every field intact.
template <class Record>
void expectRoundTrip(int seed)
{
    // Uses a fresh record as the target, so whatever it holds after reading must have come from
    // the tokens.
    Record original;
    prototest::sample(original, seed);
    Record copy;
    MemoryReader reader(written(original));
    copy.read(&reader);
    EXPECT_TRUE(reader.atEnd());
    EXPECT_TRUE(prototest::same(original, copy));
    // and the sample is not the default, so the check means something
    EXPECT_FALSE(prototest::same(original, Record()));
}

TEST(Records, EveryRecordRoundTrips)
{
    expectRoundTrip<TAVI::StatusMessage>(5);
    expectRoundTrip<TAVI::Status>(7);
    expectRoundTrip<TAVI::DataInfo>(6);
    expectRoundTrip<TAVI::SetDataInfo>(5);
    expectRoundTrip<TAVI::DataChange>(3);
    expectRoundTrip<TAVI::Filter>(9);
    expectRoundTrip<TAVI::SessionOptions>(2);
    expectRoundTrip<TAVI::ProcedureArg>(4);
    expectRoundTrip<TAVI::ProcedureInfo>(3);
    // Seed 4 selects the string form, so the record holds tag 5 and "v4". As a Valuerecord it
    // sends all four fields, including the unused numbers.
    expectRoundTrip<TAVI::Valuerecord>(4);
}

} // namespace
