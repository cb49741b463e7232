#pragma once

// Frame format of the runtime. A frame is a u32 little-endian body length
// followed by the body:
//   u8 kind, u32 request id, i32 target object id, i32 method number,
//   u32 name length + name bytes, then the values.
// Each value is u8 tag + i32 field index + payload. Strings and vectors carry
// their lengths; the elements of int and double vectors start at a body
// offset that is a multiple of their width (zero padding after the count), so
// they can be read in place; a record is a field list closed by an end tag (no index);
// a record array carries its count and is followed by that many records whose
// indices are 0, 1, 2, ...
//
// decodeFrame validates a whole body before anything reads it; FrameReader
// then reads the validated bytes in place, in order. Neither keeps an index
// of the values: what a frame costs beyond its body is what its reader makes
// of it. Exported for the tests and the fuzz target.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <sys/uio.h>
#include <vector>

#include "VORI/Arguments.h"
#include "VORI/Export.h"

namespace VORI {
class CharSet;
}

namespace VORI::wire {

enum class Kind : uint8_t {
    TwoWay = 1,
    OneWay = 2,
    Reply = 3,
    Failure = 4,
    Hello = 5,
    HelloAck = 6,
    HelloRefused = 7,
};

enum class Tag : uint8_t {
    String = 1,
    Bool = 2,
    Int = 3,
    Double = 4,
    Object = 5,
    Record = 6,
    RecordEnd = 7,
    StringVector = 8,
    BoolVector = 9,
    IntVector = 10,
    DoubleVector = 11,
    RecordArray = 12,
};

// Values of a failure reply: int "kind" (0), int "code" (1), string "message" (2).
inline constexpr const char* kFailureFields[] = {"kind", "code", "message", ""};
enum class FailureKind : int32_t {
    RemoteException = 1,
    RemoteNullPointer = 2,
    User = 3,
    UnknownMethod = 4,
};

// Values of a hello-refused frame: int "reason" (0), string "message" (1).
enum class RefusalReason : int32_t {
    AccessDenied = 1,
    VersionMismatch = 2,
    BadHello = 3,
    Busy = 4, // the server takes no more connections now
};

constexpr uint32_t kProtocolVersion = 1;
constexpr const char* kMagic = "VORI";
// Target id of the named-object register; its method "lookup" takes string
// "name" and answers object "returnValue" (0: no object of that name).
constexpr int32_t kRegisterId = -1;
constexpr const char* kLookupMethod = "lookup";
inline constexpr const char* kLookupFields[] = {"name", ""};
inline constexpr const char* kLookupReplyFields[] = {"returnValue", ""};
constexpr size_t kPrefixSize = 4;
constexpr size_t kHeaderSize = 1 + 4 + 4 + 4 + 4;
// A value's tag and field index, before its bytes.
constexpr size_t kValueHeader = 1 + 4;
constexpr int kMaxDepth = 32;

VORI_API const char* tagName(Tag tag);
VORI_API const char* kindName(Kind kind);

struct Header {
    Kind kind = Kind::OneWay;
    uint32_t requestId = 0;
    int32_t target = 0;
    int32_t method = 0;
    size_t nameOffset = 0;
    uint32_t nameSize = 0;
};

struct DecodedFrame {
    Header header;
};

// Validates a whole frame body (without its length prefix) and reads its
// header; allocates nothing. On failure the reason is in error and out is
// unusable.
VORI_API bool decodeFrame(const char* body, size_t size, DecodedFrame& out, std::string& error);

struct VORI_API FreeDeleter {
    void operator()(char* p) const;
};
using Body = std::unique_ptr<char[], FreeDeleter>;
// A frame body buffer: 16-byte aligned; large ones ask for huge pages, since
// faulting in 4 KiB pages dominates the cost of a bulk transfer.
VORI_API Body allocateBody(size_t size);
// Asks for huge pages on the whole 2 MiB pages inside [p, p + n).
VORI_API void adviseHugePages(void* p, size_t n);

// A received frame: its body and the decoded view of it. The body comes from
// allocateBody: readers rely on its alignment for numeric vectors.
struct Frame {
    Body body;
    size_t size = 0;
    DecodedFrame decoded;

    std::string_view name() const
    {
        return std::string_view(body.get() + decoded.header.nameOffset, decoded.header.nameSize);
    }
};

// A stack that keeps its first N entries inside itself: the nesting of one
// frame's records, which rarely goes deep, costs no allocation.
template <class T, size_t N>
class InlineStack {
public:
    bool empty() const { return size_ == 0; }
    size_t size() const { return size_; }
    T& back() { return size_ <= N ? inline_[size_ - 1] : more_.back(); }
    const T& back() const { return size_ <= N ? inline_[size_ - 1] : more_.back(); }
    void push_back(const T& v)
    {
        if (size_ < N)
            inline_[size_] = v;
        else
            more_.push_back(v);
        ++size_;
    }
    void pop_back()
    {
        if (size_ > N)
            more_.pop_back();
        --size_;
    }

private:
    T inline_[N]{};
    std::vector<T> more_;
    size_t size_ = 0;
};

// Builds one frame. Large numeric vectors of a request are referenced, not
// copied, when allowRefs is set: they must outlive send.
class VORI_API FrameWriter : public IArgumentWriter {
public:
    // Gives the core used by writeObject to export skeletons; may throw.
    using ObjectExporter = int32_t (*)(void* ctx, const IObject* object);

    FrameWriter(Kind kind, uint32_t requestId, int32_t target, int32_t method, std::string_view name,
                std::shared_ptr<const CharSet> charset, bool allowRefs);
    ~FrameWriter() override;
    // Its bytes may live inside it.
    FrameWriter(const FrameWriter&) = delete;
    FrameWriter& operator=(const FrameWriter&) = delete;

    void setExporter(ObjectExporter fn, void* ctx)
    {
        exporter_ = fn;
        exporterCtx_ = ctx;
    }

    void setFieldNames(const char* const* names) override;
    void writeString(const int32_t* index, const std::string& value) override;
    void writeBool(const int32_t* index, const bool& value) override;
    void writeInt(const int32_t* index, const int32_t& value) override;
    void writeDouble(const int32_t* index, const double& value) override;
    void writeRecord(const int32_t* index, const IRecord& value) override;
    void writeObject(const int32_t* index, const IObject* value) override;
    void writeStringVector(const int32_t* index, const std::vector<std::string>& value) override;
    void writeBoolVector(const int32_t* index, const std::vector<bool>& value) override;
    void writeIntVector(const int32_t* index, const std::vector<int32_t>& value) override;
    void writeDoubleVector(const int32_t* index, const std::vector<double>& value) override;
    void beginRecordArray(const int32_t* index, const int32_t& count) override;
    void writeRecordArrayElement(const IRecord& value) override;
    void endFields() override;

    // An object reference by id (the register's answers).
    void writeObjectId(int32_t index, int32_t id);
    void setRequestId(uint32_t id);

    // Closes the frame: patches the length and lists the pieces to send.
    // Throws RuntimeException when the values are incomplete or the frame
    // exceeds maxFrameSize.
    void finish(size_t maxFrameSize);
    struct Pieces {
        const iovec* data;
        size_t count;
    };
    Pieces pieces() const
    {
        return iov_.empty() ? Pieces{&whole_, whole_.iov_len ? 1u : 0u} : Pieces{iov_.data(), iov_.size()};
    }
    size_t frameSize() const { return total_; }
    // The whole frame as one string (tests, fuzz corpus).
    std::string bytes() const;

private:
    void value(Tag tag, int32_t index);
    // p may be null when n is 0 (an empty vector's data).
    void raw(const void* p, size_t n)
    {
        if (n > 0)
            std::memcpy(extend(n), p, n);
    }
    // Room for n more bytes at the end, counted as written: where they go.
    char* extend(size_t n)
    {
        if (n > cap_ - size_)
            grow(n);
        char* at = data_ + size_;
        size_ += n;
        return at;
    }
    void grow(size_t more);
    void u32(uint32_t v) { raw(&v, 4); }
    void i32(int32_t v) { raw(&v, 4); }
    void bulk(const void* p, size_t n);
    void align(size_t width);
    std::string toWire(const std::string& s) const;

    struct Ref {
        size_t at;
        const void* data;
        size_t size;
    };
    struct OpenArray {
        size_t depth;
        int32_t next;
        int32_t count;
    };

    // The frame's bytes before the referenced vectors: inside the writer
    // while they fit (most calls and replies), else on the heap.
    static constexpr size_t kInlineBytes = 256;
    char* data_;
    size_t size_ = 0;
    size_t cap_ = kInlineBytes;
    std::unique_ptr<char[]> heap_;
    char inline_[kInlineBytes];
    iovec whole_{}; // the one piece of a frame without references
    std::vector<Ref> refs_;
    std::vector<iovec> iov_;
    InlineStack<OpenArray, 4> arrays_;
    size_t records_ = 0;
    size_t total_ = 0;
    size_t refBytes_ = 0;
    bool allowRefs_;
    std::shared_ptr<const CharSet> charset_;
    ObjectExporter exporter_ = nullptr;
    void* exporterCtx_ = nullptr;
};

// Hands out vectors made ready (pages faulted in) while their frame was still
// arriving; a reader copies a large vector into one instead of a fresh one.
class VectorSource {
public:
    virtual ~VectorSource() = default;
    virtual bool takeDoubles(uint32_t count, std::vector<double>& out) = 0;
    virtual bool takeInts(uint32_t count, std::vector<int32_t>& out) = 0;
};

// The first value of a frame body prefix when it is a numeric vector of at
// least minBytes: its tag and count. False when the prefix does not show one.
VORI_API bool leadingBulkVector(const char* prefix, size_t size, size_t minBytes, Tag& tag, uint32_t& count);

// Reads the values of a decoded frame in place, in their order. A value of
// another type or index than asked for throws RuntimeException and marks the
// reader as failed.
class VORI_API FrameReader : public IArgumentReader {
public:
    // Told each non-zero object reference the reader hands out.
    using ObjectAnnouncer = void (*)(void* ctx, int32_t id);

    FrameReader(const Frame& frame, std::shared_ptr<const CharSet> charset, ICallContext* context);
    ~FrameReader() override;

    void setFieldNames(const char* const* names) override;
    void readString(const int32_t* index, std::string* value) override;
    void readBool(const int32_t* index, bool* value) override;
    void readInt(const int32_t* index, int32_t* value) override;
    void readDouble(const int32_t* index, double* value) override;
    void readRecord(const int32_t* index, IRecord* value) override;
    void readStringVector(const int32_t* index, std::vector<std::string>* value) override;
    void readBoolVector(const int32_t* index, std::vector<bool>* value) override;
    void readIntVector(const int32_t* index, std::vector<int32_t>* value) override;
    void readDoubleVector(const int32_t* index, std::vector<double>* value) override;
    int32_t beginRecordArray(const int32_t* index) override;
    void readRecordArrayElement(IRecord* value) override;
    void endFields() override;
    ICallContext* getContext() override { return context_; }

    bool failed() const { return failed_; }
    void setVectorSource(VectorSource* source) { source_ = source; }
    void setAnnouncer(ObjectAnnouncer fn, void* ctx)
    {
        announcer_ = fn;
        announcerCtx_ = ctx;
    }
    // The tag and index of the next value of the field list being read;
    // false at its end (the fuzz target walks frames with it).
    bool peek(Tag& tag, int32_t& index) const;

private:
    // A value taken: its tag, its count (strings, vectors, arrays) and where
    // its payload starts.
    struct Value {
        Tag tag;
        uint32_t count;
        size_t at;
        size_t next;
    };

    template <class T>
    void readNumbers(const Value& e, std::vector<T>* v);
    Value take(Tag tag, int32_t index, const char* what);
    Value takeAny(Tag a, Tag b, int32_t index, const char* what);
    void enterRecord(IRecord* v);
    bool atEnd() const;
    // The value at pos: its count, its bytes and the next value.
    Value decodeAt(size_t pos) const;
    // Past the value at pos / past the end tag of the field list at pos.
    size_t skipValue(size_t pos) const;
    size_t skipFields(size_t pos) const;
    [[noreturn]] void mismatch(const char* what, int32_t index);
    std::string fieldName(int32_t index) const;
    std::string fromWire(const char* p, size_t n) const;

    const char* body_;
    size_t size_;
    size_t pos_; // the next value
    std::shared_ptr<const CharSet> charset_;
    ICallContext* context_;
    // The field names of each open field list: the top level, then one per
    // record being read.
    InlineStack<const char* const*, 8> names_;
    struct OpenArray {
        size_t level;
        int32_t next;
        int32_t count;
    };
    InlineStack<OpenArray, 4> arrays_;
    bool failed_ = false;
    VectorSource* source_ = nullptr;
    ObjectAnnouncer announcer_ = nullptr;
    void* announcerCtx_ = nullptr;
};

} // namespace VORI::wire
