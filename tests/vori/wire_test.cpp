// The frame codec: writing, validating and reading frames.

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "CharSet.h"
#include "TestRpc.h"
#include "Wire.h"

using namespace VORI::wire;
using vtest::AllValues;

namespace {

// Far above what these tests write: the largest vector, 20000 doubles, takes 160,000 bytes. A
// frame finished with this limit is therefore not refused for its size; the size test passes its
// own small limits instead.
constexpr size_t kMax = 64 * 1024 * 1024;

// With refs set, the writer may point at large vectors in v instead of copying them, so the bytes
// are collected here, while the caller's v is still alive.
std::string frameOf(const AllValues& v, Kind kind = Kind::TwoWay, bool refs = false)
{
    FrameWriter w(kind, 7, 3, 2, "echo", nullptr, refs);
    v.write(&w);
    w.finish(kMax);
    return w.bytes();
}

// The decoder takes a frame without its prefix, so the prefix is cut off here. A string shorter
// than kPrefixSize makes substr throw.
std::string bodyOf(const std::string& frame)
{
    return frame.substr(kPrefixSize);
}

bool decodes(const std::string& body, std::string* error = nullptr)
{
    DecodedFrame d;
    std::string e;
    const bool ok = decodeFrame(body.data(), body.size(), d, e);
    if (error)
        *error = e;
    return ok;
}

// A received frame over a copy of body; throws when it does not decode.
Frame frameFrom(const std::string& body)
{
    // The frame decodes its own copy of the bytes, so callers may pass a temporary string and go
    // on reading from the frame after that string is gone.
    Frame f;
    f.body = allocateBody(body.size());
    std::memcpy(f.body.get(), body.data(), body.size());
    f.size = body.size();
    std::string e;
    // A refusal becomes an exception, so readBack reports bad structure and bad values the same
    // way, and a test can catch both in one place.
    if (!decodeFrame(f.body.get(), f.size, f.decoded, e))
        throw std::runtime_error(e);
    return f;
}

// Decodes and reads a body as AllValues; throws what the reader throws.
AllValues readBack(const std::string& body)
{
    const Frame f = frameFrom(body);
    VORI::wire::FrameReader r(f, nullptr, nullptr);
    AllValues v;
    v.read(&r);
    return v;
}

// A body with just a header, then the given value bytes.
std::string header(Kind kind = Kind::OneWay)
{
    FrameWriter w(kind, 0, 1, 2, "m", nullptr, false);
    w.finish(kMax);
    return bodyOf(w.bytes());
}

// The bytes are in host order: on x64, u32(1) gives 01 00 00 00.
std::string u32(uint32_t v)
{
    return std::string(reinterpret_cast<const char*>(&v), 4);
}
// Builds five bytes, the type and then a four-byte field index. An end tag has no index, so the
// tests append it as a single byte instead.
std::string tag(Tag t, int32_t index)
{
    return std::string(1, static_cast<char>(t)) + std::string(reinterpret_cast<const char*>(&index), 4);
}

void writeCorpus(const std::string& name, const std::string& body)
{
    const std::string dir = VORI_FUZZ_CORPUS;
    // Creates each parent in turn, as mkdir makes just one level: for "/a/b/c" the loop makes /a
    // and /a/b, and the call after it makes the last. The search starts at 1 to skip a leading
    // slash. Results are ignored because the directories usually exist already.
    for (size_t p = dir.find('/', 1); p != std::string::npos; p = dir.find('/', p + 1))
        ::mkdir(dir.substr(0, p).c_str(), 0755);
    ::mkdir(dir.c_str(), 0755);
    std::ofstream(dir + "/" + name, std::ios::binary) << body;
}

} // namespace

TEST(Wire, EveryValueTypeRoundTripsAndSeedsTheFuzzCorpus)
{
    AllValues big = AllValues::sample();
    big.doubles.assign(20000, 0.5); // referenced, not copied, when refs are allowed
    // Copied and referenced vectors must give the same bytes to a reader, so each value is sent
    // both ways.
    for (bool refs : {false, true}) {
        EXPECT_EQ(readBack(bodyOf(frameOf(AllValues::sample(), Kind::TwoWay, refs))), AllValues::sample());
        EXPECT_EQ(readBack(bodyOf(frameOf(big, Kind::OneWay, refs))), big);
    }
    EXPECT_EQ(readBack(bodyOf(frameOf(AllValues()))), AllValues());

    // The seeds are bodies without the prefix, the same form that decodeFrame takes.
    writeCorpus("all_values", bodyOf(frameOf(AllValues::sample())));
    writeCorpus("defaults", bodyOf(frameOf(AllValues(), Kind::Reply)));
    writeCorpus("header_only", header());
    FrameWriter failure(Kind::Failure, 9, 0, 0, "", nullptr, false);
    const int32_t i0 = 0, i1 = 1, i2 = 2;
    failure.writeInt(&i0, 3);
    failure.writeInt(&i1, 42);
    failure.writeString(&i2, "user says no");
    failure.writeObjectId(3, 17);
    failure.finish(kMax);
    writeCorpus("failure", bodyOf(failure.bytes()));
}

TEST(Wire, TruncatedFramesNeverReadAsComplete)
{
    const std::string body = bodyOf(frameOf(AllValues::sample()));
    // Tries each proper prefix, from the empty body to one byte short. A cut between two values
    // can still decode as a well-formed frame, so the test must also read the values; decoding
    // alone would not notice that some are gone.
    for (size_t n = 0; n < body.size(); ++n) {
        bool complete = false;
        try {
            readBack(body.substr(0, n));
            complete = true;
        } catch (const std::exception&) {}
        EXPECT_FALSE(complete) << "prefix of " << n << " bytes";
    }
}

TEST(Wire, DecoderRefusesMalformedFrames)
{
    // Each body is a valid header followed by one defect, except for the first two cases, which
    // damage the header itself. The error is a fragment that the decoder's message must contain.
    // Huge counts come with no data: 0xFFFFFFFF doubles would need 34,359,738,360 bytes, so the
    // count has to be checked against the bytes that remain.
    struct Case {
        const char* what;
        std::string body;
        const char* error;
    };
    std::string unknownKind = header();
    // The kind is the first byte of the body.
    unknownKind[0] = 9;
    std::string deep = header();
    // Opens kMaxDepth + 1 records, one more than allowed. The line after the loop closes them all,
    // so depth is the only thing wrong with this body.
    for (int i = 0; i <= kMaxDepth; ++i)
        deep += tag(Tag::Record, 0);
    deep += std::string(kMaxDepth + 1, static_cast<char>(Tag::RecordEnd));
    const Case cases[] = {
        {"short header", header().substr(0, 5), "shorter than a header"},
        {"unknown kind", unknownKind, "unknown frame kind 9"},
        {"unknown tag", header() + tag(static_cast<Tag>(99), 0), "unknown value tag 99"},
        {"string past the end", header() + tag(Tag::String, 0) + u32(100) + "abc", "truncated string"},
        {"huge vector count", header() + tag(Tag::DoubleVector, 0) + u32(0xFFFFFFFFu),
         "truncated double vector"},
        {"huge string vector", header() + tag(Tag::StringVector, 0) + u32(0x40000000u),
         "truncated string vector"},
        {"huge record array", header() + tag(Tag::RecordArray, 0) + u32(0x7FFFFFFFu),
         "truncated record array"},
        {"bool of 2", header() + tag(Tag::Bool, 0) + "\x02", "bool value 2"},
        {"record not closed", header() + tag(Tag::Record, 0) + tag(Tag::Int, 0) + u32(1),
         "record not closed"},
        {"stray end tag", header() + std::string(1, static_cast<char>(Tag::RecordEnd)), "outside a record"},
        {"array element not a record",
         header() + tag(Tag::RecordArray, 0) + u32(1) + tag(Tag::Int, 0) + u32(0) + "xx", "not a record"},
        {"nested too deep", deep, "nested deeper"},
        {"vector padding not zero",
         header() + tag(Tag::DoubleVector, 0) + u32(1) + std::string(8, '\x01') + std::string(8, '\0'),
         "padding of a double vector is not zero"},
        {"negative index", header() + tag(Tag::Int, -1) + u32(0), "negative field index"},
        {"trailing partial value", header() + tag(Tag::Int, 0) + u32(1) + "\x03", "truncated value header"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(decodes(c.body, &error)) << c.what;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    }
    // The depth limit itself is allowed.
    std::string limit = header();
    for (int i = 0; i < kMaxDepth; ++i)
        limit += tag(Tag::Record, 0);
    limit += std::string(kMaxDepth, static_cast<char>(Tag::RecordEnd));
    EXPECT_TRUE(decodes(limit));
}

// A record holding its level and, in a record array, the record of the next
// level and a last one of level -1, so that each level's array is still open
// while the levels below it are read: as deep as a frame may nest.
struct Chain : VORI::IRecord {
    int32_t level = 0;
    // Empty at the deepest level and in the level -1 records; otherwise chain() puts two elements
    // here, the first leading deeper.
    std::vector<Chain> next;
    bool textAtBottom = false; // the deepest level writes a text where its level belongs

    const char* const* fieldNames() const override
    {
        static const char* const names[] = {"level", "next", ""};
        return names;
    }
    void write(VORI::IArgumentWriter* w) const override
    {
        const int32_t i0 = 0, i1 = 1;
        w->setFieldNames(fieldNames());
        if (textAtBottom && next.empty())
            w->writeString(&i0, "not a level");
        else
            w->writeInt(&i0, level);
        // The array is written even when it is empty, with count 0, so read() can ask for the same
        // two fields at each level.
        w->beginRecordArray(&i1, static_cast<int32_t>(next.size()));
        for (const Chain& c : next)
            w->writeRecordArrayElement(c);
        w->endFields();
    }
    void read(VORI::IArgumentReader* r) override
    {
        const int32_t i0 = 0, i1 = 1;
        r->setFieldNames(fieldNames());
        r->readInt(&i0, &level);
        // The count comes from the frame and the elements must exist before they are filled. At
        // the bottom it is 0, which ends the recursion.
        next.resize(static_cast<size_t>(r->beginRecordArray(&i1)));
        for (Chain& c : next)
            r->readRecordArrayElement(&c);
        r->endFields();
    }
};

// Needs levels of at least 1. For 3, the result is level 0 holding {1, -1}, and that level 1
// holding {2, -1}; level 2 has no next.
Chain chain(int32_t levels, bool textAtBottom)
{
    Chain top;
    Chain* c = &top;
    for (int32_t l = 1; l < levels; ++l) {
        // Resized once, before c moves into it, so the pointer stays valid while deeper levels are
        // added.
        c->next.resize(2);
        c->next[1].level = -1;
        c = &c->next[0];
        c->level = l;
    }
    top.textAtBottom = textAtBottom;
    // Marks the whole path along next[0], but write() heeds the flag only where next is empty, so
    // one text is written, at the bottom. The level -1 records are also empty, yet stay unmarked
    // and write their number.
    for (Chain* k = &top; !k->next.empty(); k = &k->next[0])
        k->next[0].textAtBottom = textAtBottom;
    return top;
}

// Records and record arrays nested to the depth limit are written and read
// back level by level, and a mismatch at the bottom names the field there.
TEST(Wire, RecordsNestedToTheLimitRoundTrip)
{
    for (const bool bad : {false, true}) {
        FrameWriter w(Kind::OneWay, 0, 1, 2, "m", nullptr, false);
        const int32_t i0 = 0;
        w.writeRecord(&i0, chain(kMaxDepth, bad));
        w.finish(kMax);
        const Frame f = frameFrom(bodyOf(w.bytes()));
        FrameReader r(f, nullptr, nullptr);
        Chain back;
        if (!bad) {
            r.readRecord(&i0, &back);
            int32_t levels = 0;
            // Follows next[0] down and counts as it goes, so the expected level of each record is
            // its distance from the top.
            for (const Chain* c = &back; c; c = c->next.empty() ? nullptr : &c->next[0], ++levels) {
                EXPECT_EQ(c->level, levels);
                if (!c->next.empty()) {
                    // Must stop the test on failure, as the next line indexes the second element.
                    ASSERT_EQ(c->next.size(), 2u);
                    EXPECT_EQ(c->next[1].level, -1);
                }
            }
            EXPECT_EQ(levels, kMaxDepth);
            EXPECT_FALSE(r.failed());
            continue;
        }
        try {
            r.readRecord(&i0, &back);
            ADD_FAILURE() << "read a text as a level";
        } catch (const VORI::RuntimeException& ex) {
            // The error must name the field of the innermost record, although every record above
            // it is still being read.
            EXPECT_NE(std::string(ex.what()).find("expected int for field 'level' (index 0), found string"),
                      std::string::npos)
                << ex.what();
        }
    }
}

TEST(Wire, ReaderNamesExpectedFoundAndField)
{
    FrameWriter w(Kind::OneWay, 0, 1, 2, "m", nullptr, false);
    const int32_t i0 = 0, i1 = 1;
    w.writeString(&i0, "text");
    w.writeObjectId(1, 55);
    w.finish(kMax);
    const Frame f = frameFrom(bodyOf(w.bytes()));

    static const char* const names[] = {"count", "owner", ""};
    FrameReader r(f, nullptr, nullptr);
    r.setFieldNames(names);
    int32_t v = 0;
    try {
        r.readInt(&i0, &v);
        ADD_FAILURE() << "read a string as an int";
    } catch (const VORI::RuntimeException& ex) {
        EXPECT_STREQ(ex.what(),
                     "type mismatch: expected int for field 'count' (index 0), found string at index 0");
    }
    // The failure is remembered after the exception is caught, so the rest of the test uses a new
    // reader over the same frame.
    EXPECT_TRUE(r.failed());

    FrameReader ok(f, nullptr, nullptr);
    std::vector<int32_t> announced;
    // The callback has no captures, so its state, the vector of ids, travels through the context
    // pointer.
    ok.setAnnouncer([](void* ctx, int32_t id) { static_cast<std::vector<int32_t>*>(ctx)->push_back(id); },
                    &announced);
    ok.setFieldNames(names);
    std::string s;
    ok.readString(&i0, &s);
    EXPECT_TRUE(announced.empty());
    ok.readInt(&i1, &v); // an object reference reads as its id, and is announced
    EXPECT_EQ(v, 55);
    EXPECT_EQ(announced, std::vector<int32_t>{55});
    EXPECT_THROW(ok.readInt(&i0, &v), VORI::RuntimeException); // past the end
}

TEST(Wire, WriterRefusesIncompleteArraysAndOversizedFrames)
{
    vtest::Leaf leaf;
    {
        FrameWriter w(Kind::OneWay, 0, 1, 2, "m", nullptr, false);
        const int32_t i0 = 0, i1 = 1;
        w.beginRecordArray(&i0, 2);
        w.writeRecordArrayElement(leaf);
        // Two elements were announced and one written, so neither another value nor the end of the
        // frame is accepted.
        EXPECT_THROW(w.writeInt(&i1, 1), VORI::RuntimeException);
        EXPECT_THROW(w.finish(kMax), VORI::RuntimeException);
    }
    {
        FrameWriter w(Kind::OneWay, 0, 1, 2, "m", nullptr, true);
        const int32_t i0 = 0;
        const std::vector<double> v(1000, 1.0);
        w.writeDoubleVector(&i0, v);
        // The 1000 doubles take 8000 bytes. They count towards the limit even if the writer only
        // refers to them, so 4000 is refused, while 9000 leaves room for the header. The second
        // call also shows that a refused finish can be repeated with a larger limit.
        EXPECT_THROW(w.finish(4000), VORI::RuntimeException);
        EXPECT_NO_THROW(w.finish(9000));
    }
}

TEST(Wire, StringsCrossInUtf8)
{
    auto latin1 = VORI::CharSet::create("ISO-8859-1");
    FrameWriter w(Kind::OneWay, 0, 1, 2, "m", latin1, false);
    const int32_t i0 = 0;
    w.writeString(&i0, "\xE9");
    w.finish(kMax);
    const std::string body = bodyOf(w.bytes());
    // Checks the bytes in the frame itself, where E9 has become C3 A9. The round trip alone would
    // also pass if neither side converted anything.
    EXPECT_NE(body.find("\xC3\xA9"), std::string::npos);
    const Frame f = frameFrom(body);
    FrameReader r(f, latin1, nullptr);
    std::string s;
    r.readString(&i0, &s);
    EXPECT_EQ(s, "\xE9");
    // Bytes that are not UTF-8 cannot be brought into the application's set.
    FrameWriter bad(Kind::OneWay, 0, 1, 2, "m", nullptr, false);
    // Without a character set the writer passes these bytes on, and the frame still decodes; the
    // error comes only when readString converts the text.
    bad.writeString(&i0, "\xFF\xFE");
    bad.finish(kMax);
    const Frame g = frameFrom(bodyOf(bad.bytes()));
    FrameReader r2(g, latin1, nullptr);
    EXPECT_THROW(r2.readString(&i0, &s), VORI::RuntimeException);
    EXPECT_TRUE(r2.failed());
}

TEST(Wire, ExceptionsKeepUtf8AndWideText)
{
    VORI::RemoteException e(std::string("caf\xC3\xA9"));
    EXPECT_STREQ(e.what(), "caf\xC3\xA9");
    EXPECT_EQ(std::wstring(e.whatW()), L"caf\u00e9");
    // The euro sign is one wide character but three bytes in UTF-8, E2 82 AC.
    VORI::UserException u(5, std::wstring(L"\u20ac"));
    EXPECT_STREQ(u.what(), "\xE2\x82\xAC");
    EXPECT_EQ(u.code(), 5);
}
