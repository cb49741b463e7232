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

void walk(VORI::IArgumentReader* r, const DecodedFrame& d, size_t from, size_t to);

// A record that reads whatever its entries hold.
struct WalkRecord : VORI::IRecord {
    WalkRecord(const DecodedFrame& d, size_t first, size_t end) : d_(d), first_(first), end_(end) {}
    void read(VORI::IArgumentReader* r) override
    {
        walk(r, d_, first_, end_);
        r->endFields();
    }
    void write(VORI::IArgumentWriter*) const override {}
    const char* const* fieldNames() const override
    {
        static const char* const none[] = {""};
        return none;
    }
    const DecodedFrame& d_;
    size_t first_;
    size_t end_;
};

// Reads entries [from, to) of one field list.
void walk(VORI::IArgumentReader* r, const DecodedFrame& d, size_t from, size_t to)
{
    size_t i = from;
    while (i < to) {
        const Entry& e = d.entries[i];
        const int32_t index = e.index;
        switch (e.tag) {
        case Tag::String: {
            std::string s;
            r->readString(&index, &s);
            ++i;
            break;
        }
        case Tag::Bool: {
            bool b;
            r->readBool(&index, &b);
            ++i;
            break;
        }
        case Tag::Int:
        case Tag::Object: {
            int32_t v;
            r->readInt(&index, &v);
            ++i;
            break;
        }
        case Tag::Double: {
            double v;
            r->readDouble(&index, &v);
            ++i;
            break;
        }
        case Tag::StringVector: {
            std::vector<std::string> v;
            r->readStringVector(&index, &v);
            ++i;
            break;
        }
        case Tag::BoolVector: {
            std::vector<bool> v;
            r->readBoolVector(&index, &v);
            ++i;
            break;
        }
        case Tag::IntVector: {
            std::vector<int32_t> v;
            r->readIntVector(&index, &v);
            ++i;
            break;
        }
        case Tag::DoubleVector: {
            std::vector<double> v;
            r->readDoubleVector(&index, &v);
            ++i;
            break;
        }
        case Tag::Record: {
            WalkRecord rec(d, i + 1, e.end - 1);
            r->readRecord(&index, &rec);
            i = e.end;
            break;
        }
        case Tag::RecordArray: {
            const int32_t n = r->beginRecordArray(&index);
            ++i;
            for (int32_t k = 0; k < n; ++k) {
                const Entry& el = d.entries[i];
                WalkRecord rec(d, i + 1, el.end - 1);
                r->readRecordArrayElement(&rec);
                i = el.end;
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
        walk(&reader, f.decoded, 0, f.decoded.entries.size());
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
