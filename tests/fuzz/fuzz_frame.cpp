// Frame decoder fuzz target: any bytes as a frame body; when they decode,
// every value is read back with the reader call that matches its tag.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "CharSet.h"
#include "VORI/Exceptions.h"
#include "Wire.h"

using namespace VORI::wire;

namespace {

void walk(VORI::wire::FrameReader* r);

// A record that reads whatever its fields hold.
struct WalkRecord : VORI::IRecord {
    explicit WalkRecord(FrameReader* r) : reader(r) {}
    void read(VORI::IArgumentReader*) override
    {
        walk(reader);
        reader->endFields();
    }
    void write(VORI::IArgumentWriter*) const override {}
    const char* const* fieldNames() const override
    {
        static const char* const none[] = {""};
        return none;
    }
    FrameReader* reader;
};

// Reads the field list being read, each value with the call its tag asks for.
void walk(FrameReader* r)
{
    Tag tag;
    int32_t index = 0;
    while (r->peek(tag, index)) {
        switch (tag) {
        case Tag::String: {
            std::string s;
            r->readString(&index, &s);
            break;
        }
        case Tag::Bool: {
            bool b;
            r->readBool(&index, &b);
            break;
        }
        case Tag::Int:
        case Tag::Object: {
            int32_t v;
            r->readInt(&index, &v);
            break;
        }
        case Tag::Double: {
            double v;
            r->readDouble(&index, &v);
            break;
        }
        case Tag::StringVector: {
            std::vector<std::string> v;
            r->readStringVector(&index, &v);
            break;
        }
        case Tag::BoolVector: {
            std::vector<bool> v;
            r->readBoolVector(&index, &v);
            break;
        }
        case Tag::IntVector: {
            std::vector<int32_t> v;
            r->readIntVector(&index, &v);
            break;
        }
        case Tag::DoubleVector: {
            std::vector<double> v;
            r->readDoubleVector(&index, &v);
            break;
        }
        case Tag::Record: {
            WalkRecord rec(r);
            r->readRecord(&index, &rec);
            break;
        }
        case Tag::RecordArray: {
            const int32_t n = r->beginRecordArray(&index);
            for (int32_t k = 0; k < n; ++k) {
                WalkRecord rec(r);
                r->readRecordArrayElement(&rec);
            }
            break;
        }
        case Tag::RecordEnd: return;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Frame f;
    f.body = allocateBody(size);
    if (size)
        std::memcpy(f.body.get(), data, size);
    f.size = size;
    std::string error;
    if (!decodeFrame(f.body.get(), f.size, f.decoded, error))
        return 0;
    static const auto latin1 = VORI::CharSet::create("ISO-8859-1");
    // Strings through the conversion path too, when the request id is odd.
    FrameReader reader(f, (f.decoded.header.requestId & 1) ? latin1 : nullptr, nullptr);
    try {
        walk(&reader);
    } catch (const VORI::RuntimeException&) {
        // Bytes that are not UTF-8 cannot be converted: a refusal, not a fault.
    }
    // A reader asked for the wrong thing must refuse, not misread.
    FrameReader wrong(f, nullptr, nullptr);
    const int32_t index = 12345;
    int32_t v;
    try {
        wrong.readInt(&index, &v);
    } catch (const VORI::RuntimeException&) {}
    return 0;
}
