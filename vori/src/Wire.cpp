/*
 * Encodes, validates and decodes frames: a fixed header, a method name, then values that each
 * begin with a tag and a field index. On the sending side FrameWriter appends to one growing
 * buffer, and finish() fills in the length prefix and lists the pieces to send, some of which may
 * be the caller's own vectors. On the receiving side decodeFrame() checks a body once, and
 * FrameReader then walks it without bounds checks, so a reader needs a frame that passed. Padding,
 * nesting and the record array layout are coded separately in the writer, the decoder and the
 * reader, and the three must change together.
 */
#include "Wire.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <sys/mman.h>

#include "CharSet.h"
#include "VORI/Exceptions.h"

namespace VORI::wire {

const char* tagName(Tag tag)
{
    switch (tag) {
    case Tag::String: return "string";
    case Tag::Bool: return "bool";
    case Tag::Int: return "int";
    case Tag::Double: return "double";
    case Tag::Object: return "object reference";
    case Tag::Record: return "record";
    case Tag::RecordEnd: return "end of record";
    case Tag::StringVector: return "string vector";
    case Tag::BoolVector: return "bool vector";
    case Tag::IntVector: return "int vector";
    case Tag::DoubleVector: return "double vector";
    case Tag::RecordArray: return "record array";
    }
    // Reached when the byte from a frame was cast to Tag but matches no enumerator.
    return "unknown tag";
}

const char* kindName(Kind kind)
{
    switch (kind) {
    case Kind::TwoWay: return "two-way request";
    case Kind::OneWay: return "one-way request";
    case Kind::Reply: return "reply";
    case Kind::Failure: return "failure reply";
    case Kind::Hello: return "hello";
    case Kind::HelloAck: return "hello-ack";
    case Kind::HelloRefused: return "hello-refused";
    }
    return "unknown kind";
}

// ------------------------------------------------------------------ memory

namespace {
constexpr size_t kHugePage = 2 * 1024 * 1024;
constexpr size_t kHugeThreshold = 4 * 1024 * 1024;
} // namespace

void FreeDeleter::operator()(char* p) const
{
    std::free(p);
}

// Advises only the whole huge pages inside the range: the start is rounded up, the end down. A
// block at 3 MiB of 6 MiB length gives 4 MiB to 8 MiB; one of 2 MiB length at the same place gives
// an empty range and no call. The result of madvise is ignored, since the advice affects speed and
// not correctness.
void adviseHugePages(void* p, size_t n)
{
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + n) & ~uintptr_t(kHugePage - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Large bodies start on a huge page boundary, so that the advice covers them from their first
// byte. Memory from both branches goes back through free(), which is why one deleter serves both.
// Throws bad_alloc rather than return an empty Body.
Body allocateBody(size_t size)
{
    void* p = nullptr;
    if (size >= kHugeThreshold) {
        if (::posix_memalign(&p, kHugePage, size) != 0)
            throw std::bad_alloc();
        adviseHugePages(p, size);
    } else {
        // malloc(0) may return null, which the check below would take for a failure.
        p = std::malloc(size ? size : 1);
        if (!p)
            throw std::bad_alloc();
    }
    return Body(static_cast<char*>(p));
}

// ---------------------------------------------------------------- decoding

namespace {

// Checks a whole body; allocates nothing, whatever the frame holds.
class Decoder {
public:
    // Keeps references to out and err, so both must outlive the decoder.
    Decoder(const char* p, size_t size, DecodedFrame& out, std::string& err)
        : p_(p),
          size_(size),
          out_(out),
          err_(err)
    {}

    bool run()
    {
        // This one check covers the fixed header fields, so the results of the get() calls below
        // are not looked at.
        if (size_ < kHeaderSize)
            return fail("frame of " + std::to_string(size_) + " bytes is shorter than a header");
        uint8_t kind = 0;
        get(kind);
        // Checked before the cast. It relies on the kinds having consecutive values from TwoWay to
        // HelloRefused; a kind added outside that range would be refused here.
        if (kind < static_cast<uint8_t>(Kind::TwoWay) || kind > static_cast<uint8_t>(Kind::HelloRefused))
            return fail("unknown frame kind " + std::to_string(kind));
        Header& h = out_.header;
        h.kind = static_cast<Kind>(kind);
        get(h.requestId);
        get(h.target);
        get(h.method);
        get(h.nameSize);
        if (!need(h.nameSize))
            return fail("method name of " + std::to_string(h.nameSize) + " bytes exceeds the frame");
        h.nameOffset = pos_;
        pos_ += h.nameSize;
        // The top-level list has no end tag: it ends where the frame ends.
        return list(0, false);
    }

private:
    template <class T>
    bool get(T& v)
    {
        if (!need(sizeof v))
            return false;
        std::memcpy(&v, p_ + pos_, sizeof v);
        pos_ += sizeof v;
        return true;
    }
    // pos_ never passes size_, so the subtraction cannot wrap. The argument is 64 bits wide so
    // that callers can multiply a 32-bit count by an element width without overflow.
    bool need(uint64_t n) const { return n <= size_ - pos_; }
    bool fail(const std::string& why)
    {
        err_ = why + " (at byte " + std::to_string(pos_) + " of " + std::to_string(size_) + ")";
        return false;
    }
    bool truncated(Tag tag) { return fail(std::string("truncated ") + tagName(tag)); }

    // Walks values until the list ends: at the end of the frame for the top level, at a RecordEnd
    // tag inside a record. Either end in the wrong place is an error. Indexes must not be
    // negative, but their order and duplicates are not checked here; FrameReader compares them
    // with what its caller asks for.
    bool list(int depth, bool inRecord)
    {
        for (;;) {
            if (pos_ == size_) {
                if (inRecord)
                    return fail("record not closed");
                return true;
            }
            uint8_t t = 0;
            get(t);
            if (t == static_cast<uint8_t>(Tag::RecordEnd)) {
                if (!inRecord)
                    return fail("end of record outside a record");
                return true;
            }
            int32_t index = 0;
            if (!get(index))
                return fail("truncated value header");
            if (index < 0)
                return fail("negative field index " + std::to_string(index));
            if (!value(t, depth))
                return false;
        }
    }

    bool record(int depth)
    {
        // list(), value() and record() call one another for nested records, so this limit bounds
        // the stack a frame can use, here and later in skipFields() and skipValue(). A record
        // among the top-level values has depth 1.
        if (depth + 1 > kMaxDepth)
            return fail("records nested deeper than " + std::to_string(kMaxDepth));
        return list(depth + 1, true);
    }

    bool value(uint8_t t, int depth)
    {
        const Tag tag = static_cast<Tag>(t);
        switch (tag) {
        case Tag::String: {
            uint32_t n = 0;
            if (!get(n) || !need(n))
                return truncated(tag);
            pos_ += n;
            return true;
        }
        case Tag::Bool: {
            uint8_t b = 0;
            if (!get(b))
                return truncated(tag);
            if (b > 1)
                return fail("bool value " + std::to_string(b));
            return true;
        }
        case Tag::Int:
        case Tag::Object: {
            int32_t v = 0;
            if (!get(v))
                return truncated(tag);
            return true;
        }
        case Tag::Double:
            if (!need(8))
                return truncated(tag);
            pos_ += 8;
            return true;
        case Tag::Record: return record(depth);
        case Tag::StringVector: {
            uint32_t n = 0;
            // Each string has at least its 4-byte length, so a huge count in a short frame fails
            // here, before the loop, and readStringVector() can reserve by the count.
            if (!get(n) || !need(uint64_t(n) * 4))
                return truncated(tag);
            for (uint32_t i = 0; i < n; ++i) {
                uint32_t len = 0;
                if (!get(len) || !need(len))
                    return truncated(tag);
                pos_ += len;
            }
            return true;
        }
        case Tag::BoolVector: {
            uint32_t n = 0;
            if (!get(n) || !need(n))
                return truncated(tag);
            for (uint32_t i = 0; i < n; ++i)
                if (static_cast<uint8_t>(p_[pos_ + i]) > 1)
                    return fail("bool vector element " + std::to_string(i) + " is not 0 or 1");
            pos_ += n;
            return true;
        }
        case Tag::IntVector:
        case Tag::DoubleVector: {
            uint32_t n = 0;
            const uint64_t width = tag == Tag::IntVector ? 4 : 8;
            if (!get(n))
                return truncated(tag);
            // Zero bytes that bring the numbers to a multiple of their width, counted from the
            // start of the body. At position 26 a double vector has (8 - 2) % 8 = 6 of them and an
            // int vector (4 - 2) % 4 = 2; at position 32 both have none.
            const size_t pad = (width - pos_ % width) % width;
            if (!need(pad))
                return truncated(tag);
            for (size_t k = 0; k < pad; ++k)
                if (p_[pos_ + k] != 0)
                    return fail(std::string("padding of a ") + tagName(tag) + " is not zero");
            pos_ += pad;
            if (!need(uint64_t(n) * width))
                return truncated(tag);
            pos_ += n * width;
            return true;
        }
        case Tag::RecordArray: {
            uint32_t n = 0;
            // Every element takes at least a tag, an index and an end tag.
            if (!get(n) || !need(uint64_t(n) * 6))
                return truncated(tag);
            for (uint32_t k = 0; k < n; ++k) {
                uint8_t et = 0;
                int32_t ei = 0;
                if (!get(et) || !get(ei))
                    return truncated(tag);
                // Elements are numbered from 0 without gaps. Their tag and index have the same
                // layout as a record field, which lets the reader skip them like one.
                if (et != static_cast<uint8_t>(Tag::Record) || ei != static_cast<int32_t>(k))
                    return fail("record array element " + std::to_string(k) + " is not a record");
                if (!record(depth))
                    return false;
            }
            return true;
        }
        // list() takes end tags itself, so one never gets here as a value.
        case Tag::RecordEnd: break;
        }
        return fail("unknown value tag " + std::to_string(t));
    }

    const char* p_;
    size_t size_;
    size_t pos_ = 0;
    DecodedFrame& out_;
    std::string& err_;
};

} // namespace

// On false, error holds the reason and the byte position, and out may already be partly filled in.
bool decodeFrame(const char* body, size_t size, DecodedFrame& out, std::string& error)
{
    return Decoder(body, size, out, error).run();
}

// ----------------------------------------------------------------- writing

namespace {
// Numeric vectors at least this large go out from the caller's memory.
constexpr size_t kRefThreshold = 64 * 1024;
// Bounds the pieces finish() makes: each reference adds at most itself and the buffered bytes
// before it, and a tail may follow, so 2 * 64 + 1 = 129 at most. Further large vectors are copied
// into the buffer.
constexpr size_t kMaxRefs = 64;
} // namespace

// Starts in the inline buffer and writes the prefix, header and name at once, so the object is
// ready for values. With allowRefs, large numeric vectors are not copied, and the caller must keep
// them alive and unchanged until the frame has been sent.
FrameWriter::FrameWriter(Kind kind, uint32_t requestId, int32_t target, int32_t method, std::string_view name,
                         std::shared_ptr<const CharSet> charset, bool allowRefs)
    : data_(inline_),
      allowRefs_(allowRefs),
      charset_(std::move(charset))
{
    // Room for the length prefix, which finish() fills in when the size is known.
    u32(0);
    const uint8_t k = static_cast<uint8_t>(kind);
    raw(&k, 1);
    u32(requestId);
    i32(target);
    i32(method);
    u32(static_cast<uint32_t>(name.size()));
    raw(name.data(), name.size());
}

FrameWriter::~FrameWriter() = default;

// At least doubles the capacity, so that many small appends cost few copies. The bytes are copied
// before heap_ is replaced, because data_ may point into the block that the assignment frees.
// Pointers into the old buffer do not survive this call.
void FrameWriter::grow(size_t more)
{
    const size_t cap = std::max(size_ + more, cap_ * 2);
    std::unique_ptr<char[]> bigger(new char[cap]);
    std::memcpy(bigger.get(), data_, size_);
    heap_ = std::move(bigger);
    data_ = heap_.get();
    cap_ = cap;
}

void FrameWriter::setRequestId(uint32_t id)
{
    // The id follows the prefix and the one-byte kind. Its size is fixed, so a finished frame can
    // be given another id without calling finish() again.
    std::memcpy(data_ + kPrefixSize + 1, &id, 4);
}

// Frames carry field indexes and no names, so the writer has no use for them.
void FrameWriter::setFieldNames(const char* const*) {}

// Writes the tag and index that begin a value. It refuses while a record array opened at this
// depth still lacks elements, since the reader would take the value for the next element. Inside
// an element records_ is one higher, so the element's own fields pass.
void FrameWriter::value(Tag tag, int32_t index)
{
    if (!arrays_.empty() && arrays_.back().depth == records_) {
        const OpenArray& a = arrays_.back();
        throw RuntimeException("record array incomplete: " + std::to_string(a.next) + " of " +
                               std::to_string(a.count) + " elements written before the next value");
    }
    char* at = extend(kValueHeader);
    at[0] = static_cast<char>(tag);
    std::memcpy(at + 1, &index, 4);
}

std::string FrameWriter::toWire(const std::string& s) const
{
    if (!charset_ || charset_->isUtf8())
        return s;
    return charset_->toUtf8(s);
}

void FrameWriter::bulk(const void* p, size_t n)
{
    if (allowRefs_ && n >= kRefThreshold && refs_.size() < kMaxRefs) {
        // Notes where in the buffer the outside bytes belong; finish() splits the buffer there.
        refs_.push_back(Ref{size_, p, n});
        refBytes_ += n;
    } else {
        raw(p, n);
    }
}

void FrameWriter::align(size_t width)
{
    static constexpr char kZeros[8] = {};
    // The position the next byte will have in the body, without the prefix but with the referenced
    // bytes, which are not in the buffer. Leaving out refBytes_ could misalign a vector that
    // follows a large one.
    const size_t bodyPos = size_ - kPrefixSize + refBytes_;
    raw(kZeros, (width - bodyPos % width) % width);
}

void FrameWriter::writeString(const int32_t* index, const std::string& v)
{
    value(Tag::String, *index);
    if (!charset_ || charset_->isUtf8()) {
        // The length counts bytes as sent, which is why the other branch converts first. A size
        // too large for the cast also makes the body too large for a 32-bit length, and finish()
        // refuses it.
        u32(static_cast<uint32_t>(v.size()));
        raw(v.data(), v.size());
    } else {
        const std::string w = charset_->toUtf8(v);
        u32(static_cast<uint32_t>(w.size()));
        raw(w.data(), w.size());
    }
}

void FrameWriter::writeBool(const int32_t* index, const bool& v)
{
    value(Tag::Bool, *index);
    const uint8_t b = v ? 1 : 0;
    raw(&b, 1);
}

void FrameWriter::writeInt(const int32_t* index, const int32_t& v)
{
    value(Tag::Int, *index);
    i32(v);
}

void FrameWriter::writeDouble(const int32_t* index, const double& v)
{
    value(Tag::Double, *index);
    raw(&v, 8);
}

void FrameWriter::writeRecord(const int32_t* index, const IRecord& v)
{
    value(Tag::Record, *index);
    // write() may call endFields() itself, which lowers records_ again; an unchanged count means
    // that the end tag is still owed.
    const size_t depth = ++records_;
    v.write(this);
    if (records_ == depth) // the record did not close its field list
        endFields();
}

void FrameWriter::writeObject(const int32_t* index, const IObject* v)
{
    int32_t id = 0;
    if (v) {
        // Checked, and the exporter called, before the value header goes out, so a throw here
        // leaves no half-written value. A null pointer is sent as id 0 and needs no exporter.
        if (!exporter_)
            throw RuntimeException("object references cannot be written here");
        id = exporter_(exporterCtx_, v);
    }
    value(Tag::Object, *index);
    i32(id);
}

void FrameWriter::writeObjectId(int32_t index, int32_t id)
{
    value(Tag::Object, index);
    i32(id);
}

void FrameWriter::writeStringVector(const int32_t* index, const std::vector<std::string>& v)
{
    value(Tag::StringVector, *index);
    u32(static_cast<uint32_t>(v.size()));
    for (const std::string& s : v) {
        if (!charset_ || charset_->isUtf8()) {
            u32(static_cast<uint32_t>(s.size()));
            raw(s.data(), s.size());
        } else {
            const std::string w = charset_->toUtf8(s);
            u32(static_cast<uint32_t>(w.size()));
            raw(w.data(), w.size());
        }
    }
}

void FrameWriter::writeBoolVector(const int32_t* index, const std::vector<bool>& v)
{
    value(Tag::BoolVector, *index);
    u32(static_cast<uint32_t>(v.size()));
    // vector<bool> has no plain array to copy from, so the elements are spread to one byte each.
    char* at = extend(v.size());
    for (size_t i = 0; i < v.size(); ++i)
        at[i] = v[i] ? 1 : 0;
}

void FrameWriter::writeIntVector(const int32_t* index, const std::vector<int32_t>& v)
{
    value(Tag::IntVector, *index);
    u32(static_cast<uint32_t>(v.size()));
    align(sizeof(int32_t));
    bulk(v.data(), v.size() * sizeof(int32_t));
}

void FrameWriter::writeDoubleVector(const int32_t* index, const std::vector<double>& v)
{
    value(Tag::DoubleVector, *index);
    u32(static_cast<uint32_t>(v.size()));
    align(sizeof(double));
    bulk(v.data(), v.size() * sizeof(double));
}

void FrameWriter::beginRecordArray(const int32_t* index, const int32_t& count)
{
    if (count < 0)
        throw RuntimeException("negative record array count " + std::to_string(count));
    value(Tag::RecordArray, *index);
    u32(static_cast<uint32_t>(count));
    // An empty array is not opened: no element would ever come to close it, and value() would
    // refuse whatever follows.
    if (count > 0)
        arrays_.push_back(OpenArray{records_, 0, count});
}

// Writes the element's header with raw() and not value(), which refuses to write while the array
// is open. With a count of 2, the first call writes index 0 and leaves the array open; the second
// writes index 1 after closing it.
void FrameWriter::writeRecordArrayElement(const IRecord& v)
{
    if (arrays_.empty() || arrays_.back().depth != records_)
        throw RuntimeException("writeRecordArrayElement without an open record array");
    OpenArray& a = arrays_.back();
    const int32_t k = a.next++;
    // The entry goes before write() runs, since the element may open arrays of its own. After
    // this, a must not be used; k was copied for that reason.
    if (a.next == a.count)
        arrays_.pop_back();
    const uint8_t t = static_cast<uint8_t>(Tag::Record);
    raw(&t, 1);
    i32(k);
    const size_t depth = ++records_;
    v.write(this);
    if (records_ == depth)
        endFields();
}

// Closes the innermost record. At the top level it does nothing, so a caller that ends its field
// list there writes no stray end tag.
void FrameWriter::endFields()
{
    if (records_ == 0)
        return;
    if (!arrays_.empty() && arrays_.back().depth == records_)
        throw RuntimeException("record array incomplete at the end of a record");
    const uint8_t t = static_cast<uint8_t>(Tag::RecordEnd);
    raw(&t, 1);
    --records_;
}

// Completes the frame: checks that nothing is left open, stores the length and lists the pieces.
// It must come after the last value, because a later append could move the buffer the pieces point
// into.
void FrameWriter::finish(size_t maxFrameSize)
{
    if (!arrays_.empty()) {
        const OpenArray& a = arrays_.back();
        throw RuntimeException("record array incomplete: " + std::to_string(a.next) + " of " +
                               std::to_string(a.count) + " elements written");
    }
    if (records_ != 0)
        throw RuntimeException("record not closed");
    total_ = size_;
    for (const Ref& r : refs_)
        total_ += r.size;
    // The prefix does not count itself, and maxFrameSize is compared with the body alone.
    const size_t body = total_ - kPrefixSize;
    if (body > maxFrameSize || body > std::numeric_limits<uint32_t>::max())
        throw RuntimeException("frame of " + std::to_string(body) + " bytes exceeds maxFrameSize " +
                               std::to_string(maxFrameSize));
    const uint32_t len = static_cast<uint32_t>(body);
    std::memcpy(data_, &len, 4);
    iov_.clear();
    whole_ = iovec{data_, size_};
    if (refs_.empty())
        return;
    // Interleaves buffer and references in wire order. With 100 buffered bytes and a reference at
    // 60, the pieces are bytes 0 to 59, the referenced memory, then bytes 60 to 99. Two references
    // at one place give no empty piece between them.
    size_t pos = 0;
    for (const Ref& r : refs_) {
        if (r.at > pos)
            iov_.push_back(iovec{data_ + pos, r.at - pos});
        if (r.size)
            iov_.push_back(iovec{const_cast<void*>(r.data), r.size});
        pos = r.at;
    }
    if (size_ > pos)
        iov_.push_back(iovec{data_ + pos, size_ - pos});
}

// Joins the pieces into one copy; needs finish() to have run, which sets the total and the pieces.
std::string FrameWriter::bytes() const
{
    std::string out;
    out.reserve(total_);
    const Pieces p = pieces();
    for (size_t i = 0; i < p.count; ++i)
        out.append(static_cast<const char*>(p.data[i].iov_base), p.data[i].iov_len);
    return out;
}

// ----------------------------------------------------------------- reading

namespace {

// Copies because counts and indexes may lie at unaligned addresses; only numeric vectors are
// padded.
template <class T>
T load(const char* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

} // namespace

// Points into the frame's body without owning it, so the frame must outlive the reader. Reading
// starts just after the method name.
FrameReader::FrameReader(const Frame& frame, std::shared_ptr<const CharSet> charset, ICallContext* context)
    : body_(frame.body.get()),
      size_(frame.size),
      pos_(frame.decoded.header.nameOffset + frame.decoded.header.nameSize),
      charset_(std::move(charset)),
      context_(context)
{
    // names_ has one entry per open list, this one for the top level. Its size therefore also
    // tells the nesting level, so an entry is needed even where no names are set.
    names_.push_back(nullptr);
}

FrameReader::~FrameReader() = default;

void FrameReader::setFieldNames(const char* const* names)
{
    names_.back() = names;
}

std::string FrameReader::fieldName(int32_t index) const
{
    const char* const* names = names_.back();
    if (!names || index < 0)
        return "?";
    // Walks from the start because the list has no stored length: it ends at a null or empty name,
    // and an index beyond it gives "?".
    for (int32_t i = 0; names[i] && names[i][0]; ++i)
        if (i == index)
            return names[i];
    return "?";
}

bool FrameReader::atEnd() const
{
    // Inside a record the byte at pos_ can be read without a check, since the decoder made sure
    // that an end tag closes it.
    return names_.size() > 1 ? static_cast<Tag>(body_[pos_]) == Tag::RecordEnd : pos_ >= size_;
}

bool FrameReader::peek(Tag& tag, int32_t& index) const
{
    if (atEnd())
        return false;
    tag = static_cast<Tag>(body_[pos_]);
    index = load<int32_t>(body_ + pos_ + 1);
    return true;
}

// Returns the position after the end tag of the record whose fields start or continue at pos.
size_t FrameReader::skipFields(size_t pos) const
{
    while (static_cast<Tag>(body_[pos]) != Tag::RecordEnd)
        pos = skipValue(pos);
    return pos + 1;
}

// A value's parts: its count (of bytes, elements or strings), where its own
// bytes begin (after the count, aligned for numbers) and where the next value
// begins; a record or a record array is entered: its first field or element
// comes next. The frame was validated.
FrameReader::Value FrameReader::decodeAt(size_t pos) const
{
    const Tag tag = static_cast<Tag>(body_[pos]);
    Value v{tag, 0, pos + kValueHeader, 0};
    switch (tag) {
    case Tag::Bool: v.next = v.at + 1; break;
    case Tag::Int:
    case Tag::Object: v.next = v.at + 4; break;
    case Tag::Double: v.next = v.at + 8; break;
    case Tag::Record: v.next = v.at; break;
    case Tag::String:
    case Tag::BoolVector:
        v.count = load<uint32_t>(body_ + v.at);
        v.at += 4;
        v.next = v.at + v.count;
        break;
    case Tag::StringVector:
        v.count = load<uint32_t>(body_ + v.at);
        v.at += 4;
        v.next = v.at;
        // String lengths differ, so the end is found by stepping over each length and its bytes.
        for (uint32_t i = 0; i < v.count; ++i)
            v.next += 4 + load<uint32_t>(body_ + v.next);
        break;
    case Tag::RecordArray:
        v.count = load<uint32_t>(body_ + v.at);
        v.at += 4;
        v.next = v.at;
        break;
    case Tag::IntVector:
    case Tag::DoubleVector: {
        const size_t width = tag == Tag::IntVector ? 4 : 8;
        v.count = load<uint32_t>(body_ + v.at);
        v.at += 4;
        v.at += (width - v.at % width) % width;
        v.next = v.at + v.count * width;
        break;
    }
    case Tag::RecordEnd: v.next = v.at; break; // not a value: never asked for
    }
    return v;
}

size_t FrameReader::skipValue(size_t pos) const
{
    const Value v = decodeAt(pos);
    if (v.tag == Tag::Record)
        return skipFields(v.next);
    if (v.tag == Tag::RecordArray) {
        size_t at = v.next;
        // Steps over each element's tag and index, then over its fields and end tag.
        for (uint32_t k = 0; k < v.count; ++k)
            at = skipFields(at + kValueHeader);
        return at;
    }
    return v.next;
}

// Describes what stands at pos_ and throws, so it must run before the position moves. failed_ is
// set first, so that it holds once the exception has left.
void FrameReader::mismatch(const char* what, int32_t index)
{
    failed_ = true;
    std::string found = "end of fields";
    Tag tag;
    int32_t at = 0;
    if (peek(tag, at))
        found = std::string(tagName(tag)) + " at index " + std::to_string(at);
    throw RuntimeException(std::string("type mismatch: expected ") + what + " for field '" +
                           fieldName(index) + "' (index " + std::to_string(index) + "), found " + found);
}

FrameReader::Value FrameReader::take(Tag tag, int32_t index, const char* what)
{
    return takeAny(tag, tag, index, what);
}

// Consumes the next value only if both its tag and its index match. Nothing is searched or
// skipped: asking for index 2 when index 3 comes next throws. For a record or a record array, pos_
// then stands at the first field or element.
FrameReader::Value FrameReader::takeAny(Tag a, Tag b, int32_t index, const char* what)
{
    Tag tag;
    int32_t at = 0;
    if (!peek(tag, at) || (tag != a && tag != b) || at != index)
        mismatch(what, index);
    const Value v = decodeAt(pos_);
    pos_ = v.next;
    return v;
}

std::string FrameReader::fromWire(const char* p, size_t n) const
{
    if (!charset_ || charset_->isUtf8())
        return std::string(p, n);
    return charset_->fromUtf8(std::string(p, n));
}

void FrameReader::readString(const int32_t* index, std::string* v)
{
    const Value e = take(Tag::String, *index, "string");
    try {
        *v = fromWire(body_ + e.at, e.count);
    } catch (...) {
        failed_ = true;
        throw;
    }
}

void FrameReader::readBool(const int32_t* index, bool* v)
{
    const Value e = take(Tag::Bool, *index, "bool");
    *v = body_[e.at] != 0;
}

void FrameReader::readInt(const int32_t* index, int32_t* v)
{
    // An object reference is read as its integer id. A non-zero id is reported to the announcer,
    // if one is set, after *v has been stored.
    const Value e = takeAny(Tag::Int, Tag::Object, *index, "int");
    std::memcpy(v, body_ + e.at, 4);
    if (e.tag == Tag::Object && *v != 0 && announcer_)
        announcer_(announcerCtx_, *v);
}

void FrameReader::readDouble(const int32_t* index, double* v)
{
    const Value e = take(Tag::Double, *index, "double");
    std::memcpy(v, body_ + e.at, 8);
}

void FrameReader::enterRecord(IRecord* v)
{
    // The level before the push: if read() called endFields() itself, the size is back to this and
    // must not be popped again.
    const size_t level = names_.size();
    names_.push_back(nullptr);
    v->read(this);
    if (names_.size() > level) // the record did not close its field list
        endFields();
}

void FrameReader::readRecord(const int32_t* index, IRecord* v)
{
    take(Tag::Record, *index, "record");
    enterRecord(v);
}

void FrameReader::readStringVector(const int32_t* index, std::vector<std::string>* v)
{
    const Value e = take(Tag::StringVector, *index, "string vector");
    v->clear();
    v->reserve(e.count); // the decoder checked 4 bytes per string
    size_t pos = e.at;
    try {
        for (uint32_t i = 0; i < e.count; ++i) {
            const uint32_t len = load<uint32_t>(body_ + pos);
            pos += 4;
            v->push_back(fromWire(body_ + pos, len));
            pos += len;
        }
    } catch (...) {
        failed_ = true;
        throw;
    }
}

void FrameReader::readBoolVector(const int32_t* index, std::vector<bool>* v)
{
    const Value e = take(Tag::BoolVector, *index, "bool vector");
    v->assign(e.count, false);
    for (uint32_t i = 0; i < e.count; ++i)
        (*v)[i] = body_[e.at + i] != 0;
}

// Looks whether the first value is a numeric vector of at least minBytes. It reads no further than
// the vector's count, so the start of a frame is enough, and it does not check the count against
// the bytes that follow. tag and count are also set when a vector is found but is too small.
bool leadingBulkVector(const char* p, size_t size, size_t minBytes, Tag& tag, uint32_t& count)
{
    if (size < kHeaderSize)
        return false;
    uint32_t nameSize = 0;
    std::memcpy(&nameSize, p + kHeaderSize - 4, 4);
    // Widened to 64 bits, so that a huge name size cannot wrap past the check below.
    const uint64_t at = kHeaderSize + uint64_t(nameSize);
    if (at + kValueHeader + 4 > size)
        return false;
    const uint8_t t = static_cast<uint8_t>(p[at]);
    if (t != static_cast<uint8_t>(Tag::IntVector) && t != static_cast<uint8_t>(Tag::DoubleVector))
        return false;
    tag = static_cast<Tag>(t);
    std::memcpy(&count, p + at + kValueHeader, 4);
    const uint64_t width = tag == Tag::IntVector ? 4 : 8;
    return uint64_t(count) * width >= minBytes;
}

namespace {
bool takeReady(VectorSource* s, uint32_t count, std::vector<double>& out)
{
    return s->takeDoubles(count, out);
}
bool takeReady(VectorSource* s, uint32_t count, std::vector<int32_t>& out)
{
    return s->takeInts(count, out);
}
} // namespace

// One pass from the (aligned) frame into the vector: no zero-fill first.
template <class T>
void FrameReader::readNumbers(const Value& e, std::vector<T>* v)
{
    // The cast needs aligned numbers: the padding aligns them within the body, and the body's own
    // allocation must be aligned at least as strictly.
    const T* src = reinterpret_cast<const T*>(body_ + e.at);
    const size_t bytes = size_t(e.count) * sizeof(T);
    if (bytes >= kHugeThreshold) {
        std::vector<T> ready;
        // The source must hand over a vector that already has count elements, since the copy
        // writes straight into them.
        if (source_ && takeReady(source_, e.count, ready)) {
            std::memcpy(ready.data(), src, bytes);
            v->swap(ready);
            return;
        }
        v->clear();
        // reserve() allocates new memory without filling it, so the advice comes before assign()
        // first touches the pages.
        v->reserve(e.count);
        adviseHugePages(v->data(), bytes);
    }
    v->assign(src, src + e.count);
}

void FrameReader::readIntVector(const int32_t* index, std::vector<int32_t>* v)
{
    readNumbers(take(Tag::IntVector, *index, "int vector"), v);
}

void FrameReader::readDoubleVector(const int32_t* index, std::vector<double>* v)
{
    readNumbers(take(Tag::DoubleVector, *index, "double vector"), v);
}

int32_t FrameReader::beginRecordArray(const int32_t* index)
{
    const Value e = take(Tag::RecordArray, *index, "record array");
    // Remembers the level at which the elements are read. An array without elements is not opened,
    // as nothing would close it.
    if (e.count > 0)
        arrays_.push_back(OpenArray{names_.size(), 0, static_cast<int32_t>(e.count)});
    return static_cast<int32_t>(e.count);
}

void FrameReader::readRecordArrayElement(IRecord* v)
{
    if (arrays_.empty() || arrays_.back().level != names_.size()) {
        failed_ = true;
        throw RuntimeException("readRecordArrayElement without an open record array");
    }
    OpenArray& a = arrays_.back();
    const int32_t k = a.next++;
    // Closed before the element is read, as that may open nested arrays; a is not valid after
    // this.
    if (a.next == a.count)
        arrays_.pop_back();
    take(Tag::Record, k, "record array element");
    enterRecord(v);
}

void FrameReader::endFields()
{
    if (names_.size() <= 1)
        return;
    // Values the record's reader did not ask for are skipped.
    pos_ = skipFields(pos_);
    names_.pop_back();
    // Drops arrays of the closed record that its reader left unfinished. Their remaining elements
    // were skipped above, since an element looks like a record field.
    while (!arrays_.empty() && arrays_.back().level > names_.size())
        arrays_.pop_back();
}

} // namespace VORI::wire
