/*
 * Records argument writes as a flat list of tokens and plays that list back, so that a stub can
 * call a skeleton inside one process. MemoryWriter appends tokens; MemoryReader walks its own copy
 * with one cursor and throws at the first difference. Loopback gives exported skeletons ids, and a
 * LoopbackRemote carries such an id and creates a LoopbackRequest for a call. The request's
 * invoke() finds the skeleton, gives it a reader over the argument tokens and, if there is a
 * completion handler, hands that handler a reader over the reply.
 */
#include "MemoryWire.h"

#include <stdexcept>

namespace prototest {

namespace {

// A null index is stored as -1, the mark of a token without one; the caller then fills in strings
// or numbers.
Token token(Token::Kind kind, const int32_t* index)
{
    Token t{kind, index ? *index : -1, {}, {}};
    return t;
}

// Makes one wide character of each byte without decoding, which keeps ASCII text as it is.
std::wstring widen(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

} // namespace

// The list ends at an empty string, not at a null pointer: {"a", "b", ""} gives two names. A null
// list gives an empty vector.
std::vector<std::string> namesOf(const char* const* names)
{
    std::vector<std::string> out;
    for (; names && **names; ++names)
        out.emplace_back(*names);
    return out;
}

// ---------------------------------------------------------------- writer

void MemoryWriter::setFieldNames(const char* const* names)
{
    Token t = token(Token::Names, nullptr);
    t.strings = namesOf(names);
    tokens.push_back(t);
}

void MemoryWriter::writeString(const int32_t* index, const std::string& value)
{
    Token t = token(Token::String, index);
    t.strings.push_back(value);
    tokens.push_back(t);
}

void MemoryWriter::writeBool(const int32_t* index, const bool& value)
{
    Token t = token(Token::Bool, index);
    t.numbers.push_back(value ? 1 : 0);
    tokens.push_back(t);
}

// Numbers are kept as double, which holds every int32_t exactly, so the cast back in readInt loses
// nothing.
void MemoryWriter::writeInt(const int32_t* index, const int32_t& value)
{
    Token t = token(Token::Int, index);
    t.numbers.push_back(value);
    tokens.push_back(t);
}

void MemoryWriter::writeDouble(const int32_t* index, const double& value)
{
    Token t = token(Token::Double, index);
    t.numbers.push_back(value);
    tokens.push_back(t);
}

// The marker comes first, then the record appends its own fields to the same list. Nesting is thus
// shown only by token order, and readRecord has to follow the same order.
void MemoryWriter::writeRecord(const int32_t* index, const VORI::IRecord& value)
{
    tokens.push_back(token(Token::Record, index));
    value.write(this);
}

void MemoryWriter::writeObject(const int32_t* index, const VORI::IObject* value)
{
    Token t = token(Token::Object, index);
    // Loopback::writeObjects installs this hook so that a skeleton can be exported while it is
    // being written; without the hook an object needs an id already.
    if (objectId)
        t.numbers.push_back(objectId(value));
    else
        t.numbers.push_back(value ? *value->getObjectId() : 0);
    tokens.push_back(t);
}

void MemoryWriter::writeStringVector(const int32_t* index, const std::vector<std::string>& value)
{
    Token t = token(Token::StringVector, index);
    t.strings = value;
    tokens.push_back(t);
}

void MemoryWriter::writeBoolVector(const int32_t* index, const std::vector<bool>& value)
{
    Token t = token(Token::BoolVector, index);
    for (bool b : value)
        t.numbers.push_back(b ? 1 : 0);
    tokens.push_back(t);
}

void MemoryWriter::writeIntVector(const int32_t* index, const std::vector<int32_t>& value)
{
    Token t = token(Token::IntVector, index);
    t.numbers.assign(value.begin(), value.end());
    tokens.push_back(t);
}

void MemoryWriter::writeDoubleVector(const int32_t* index, const std::vector<double>& value)
{
    Token t = token(Token::DoubleVector, index);
    t.numbers = value;
    tokens.push_back(t);
}

// Holds only the count. For two records the list becomes ArrayBegin with 2, then twice an
// ArrayElement followed by that record's own tokens.
void MemoryWriter::beginRecordArray(const int32_t* index, const int32_t& count)
{
    Token t = token(Token::ArrayBegin, index);
    t.numbers.push_back(count);
    tokens.push_back(t);
}

void MemoryWriter::writeRecordArrayElement(const VORI::IRecord& value)
{
    tokens.push_back(token(Token::ArrayElement, nullptr));
    value.write(this);
}

void MemoryWriter::endFields()
{
    tokens.push_back(token(Token::End, nullptr));
}

// ---------------------------------------------------------------- reader

const Token& MemoryReader::take(Token::Kind kind, const int32_t* index)
{
    if (next_ >= tokens_.size())
        throw VORI::RuntimeException("read past the end of the message");
    const Token& t = tokens_[next_];
    // Objects travel as their id, so asking for an Int also accepts an Object token. The reverse
    // does not hold.
    const bool objectAsInt = kind == Token::Int && t.kind == Token::Object;
    // A null index skips the index check. With an index given, a token written with 3 but read
    // with 2 is refused.
    if ((t.kind != kind && !objectAsInt) || (index && t.index != *index))
        throw VORI::RuntimeException("value " + std::to_string(next_) + " has another type or index");
    // Moves on only after the checks, so a refused token stays the current one and position()
    // still points at it. The returned reference stays valid because the reader does not change
    // tokens_.
    ++next_;
    return t;
}

void MemoryReader::setFieldNames(const char* const* names)
{
    if (take(Token::Names, nullptr).strings != namesOf(names))
        throw VORI::RuntimeException("field names differ");
}

void MemoryReader::readString(const int32_t* index, std::string* value)
{
    *value = take(Token::String, index).strings.at(0);
}

void MemoryReader::readBool(const int32_t* index, bool* value)
{
    *value = take(Token::Bool, index).numbers.at(0) != 0;
}

void MemoryReader::readInt(const int32_t* index, int32_t* value)
{
    *value = static_cast<int32_t>(take(Token::Int, index).numbers.at(0));
}

void MemoryReader::readDouble(const int32_t* index, double* value)
{
    *value = take(Token::Double, index).numbers.at(0);
}

void MemoryReader::readRecord(const int32_t* index, VORI::IRecord* value)
{
    // The record then reads its fields through this same reader, from the token just after the
    // marker.
    take(Token::Record, index);
    value->read(this);
}

void MemoryReader::readStringVector(const int32_t* index, std::vector<std::string>* value)
{
    *value = take(Token::StringVector, index).strings;
}

void MemoryReader::readBoolVector(const int32_t* index, std::vector<bool>* value)
{
    const Token& t = take(Token::BoolVector, index);
    // Drops what the caller's vector held before, as the elements are appended one by one.
    value->clear();
    for (double n : t.numbers)
        value->push_back(n != 0);
}

void MemoryReader::readIntVector(const int32_t* index, std::vector<int32_t>* value)
{
    const Token& t = take(Token::IntVector, index);
    value->assign(t.numbers.begin(), t.numbers.end());
}

void MemoryReader::readDoubleVector(const int32_t* index, std::vector<double>* value)
{
    *value = take(Token::DoubleVector, index).numbers;
}

int32_t MemoryReader::beginRecordArray(const int32_t* index)
{
    // The caller uses this count to know how many times to call readRecordArrayElement.
    return static_cast<int32_t>(take(Token::ArrayBegin, index).numbers.at(0));
}

void MemoryReader::readRecordArrayElement(VORI::IRecord* value)
{
    take(Token::ArrayElement, nullptr);
    value->read(this);
}

void MemoryReader::endFields()
{
    // Throws if fields are left at this point, which catches a reader that asks for fewer fields
    // than were written.
    take(Token::End, nullptr);
}

// ---------------------------------------------------------------- loopback

namespace {

// One call: arguments are collected after construction and delivered by invoke(). A null handler
// makes it one-way. The handler is held as a plain pointer, so it must live until invoke() is
// done.
class LoopbackRequest : public VORI::IRemoteRequest {
public:
    LoopbackRequest(Loopback* loop, int32_t target, const VORI::MethodDescriptor& method,
                    VORI::ICompletionHandler* handler)
        : loop_(loop),
          target_(target),
          method_(method),
          handler_(handler)
    {
        // Has to happen before the stub writes arguments, or a callback object among them would
        // not be exported.
        loop->writeObjects(arguments_);
    }

    VORI::IArgumentWriter* arguments() override { return &arguments_; }

    void invoke() override
    {
        // The id is looked up at the time of the call, so a skeleton unexported after the request
        // was created counts as unknown.
        Common::SmartPtr<VORI::ISkeletonObject> target(loop_->find(target_));
        if (!target) {
            // A handler is told first; the exception then follows with or without one, unless the
            // handler itself has thrown.
            if (handler_)
                handler_->onRemoteNullPointer(L"unknown object");
            throw VORI::RemoteNullPointerException("unknown object");
        }
        // The reader gets a copy of the tokens, and the loopback as call context, through which
        // the receiving side reaches the connection and the core.
        MemoryReader request(arguments_.tokens, loop_.get());
        if (!handler_) {
            try {
                const int32_t number = target->getMethodIndex(method_.name);
                target->invokeOneWay(&number, &request);
                // Tokens left over mean that the skeleton read fewer values than the stub wrote;
                // this counts as a failure of the call.
                if (!request.atEnd())
                    throw std::runtime_error("request not read to its end");
            } catch (const std::exception& e) {
                // A one-way caller gets no answer, so the failure is kept here for the test to
                // look at instead of being thrown.
                loop_->oneWayFailures.push_back(std::string(method_.name) + ": " + e.what());
            }
            return;
        }
        MemoryWriter reply;
        // The reply needs the hook too, so that objects returned as results are exported and get
        // an id.
        loop_->writeObjects(reply);
        try {
            const int32_t number = target->getMethodIndex(method_.name);
            // The number the skeleton finds by name has to equal the one in the stub's descriptor,
            // which shows that both sides number their methods alike.
            if (number != method_.index)
                throw std::runtime_error("method number differs");
            target->invokeTwoWay(&number, &request, &reply);
            if (!request.atEnd())
                throw std::runtime_error("request not read to its end");
        } catch (const std::exception& e) {
            // Failures on the skeleton's side become a remote exception, and the return keeps
            // onResult from being called as well.
            handler_->onRemoteException(widen(e.what()));
            return;
        }
        // Stands outside the try block, so an error while the stub reads the reply reaches the
        // caller directly and is not reported as a remote exception.
        MemoryReader replyReader(reply.tokens, loop_.get());
        handler_->onResult(&replyReader);
        if (!replyReader.atEnd())
            throw VORI::RuntimeException("reply not read to its end");
    }

private:
    Common::SmartPtr<Loopback> loop_;
    int32_t target_;
    VORI::MethodDescriptor method_;
    VORI::ICompletionHandler* handler_;
    MemoryWriter arguments_;
};

// Knows the skeleton only by its id; whether that id is still exported shows when a request is
// invoked.
class LoopbackRemote : public VORI::IRemoteObject {
public:
    LoopbackRemote(Loopback* loop, int32_t id) : loop_(loop), id_(id) {}

    VORI::IRemoteRequest* createRequest(const VORI::MethodDescriptor& method,
                                        VORI::ICompletionHandler* handler, int32_t) override
    {
        return new LoopbackRequest(loop_.get(), id_, method, handler);
    }
    bool equals(const VORI::IRemoteObject* other) const override
    {
        auto* o = dynamic_cast<const LoopbackRemote*>(other);
        // Separate references are equal if they carry the same id on the same loopback. Another
        // kind of remote object fails the cast and is unequal.
        return o && o->loop_ == loop_ && o->id_ == id_;
    }
    const int32_t* getObjectId() const override { return &id_; }
    VORI::IConnection* getConnection() const override { return loop_.get(); }

private:
    Common::SmartPtr<Loopback> loop_;
    int32_t id_;
};

} // namespace

Loopback::Loopback() = default;

Loopback::~Loopback() = default;

int32_t Loopback::exportSkeleton(VORI::ISkeletonObject* object)
{
    if (object->isRegistered())
        return *object->getObjectId();
    // Ids count up from 1 and are not given out again, so an old reference cannot reach a newer
    // skeleton, and 0 stays free to mean null.
    const int32_t id = nextId_++;
    exported_[id] = object;
    object->setRegistration(id, this);
    return id;
}

VORI::IRemoteObject* Loopback::reference(int32_t id)
{
    // Each call makes a new LoopbackRemote, which passes to the caller.
    return exported_.count(id) ? new LoopbackRemote(this, id) : nullptr;
}

VORI::IRemoteObject* Loopback::resolveObject(VORI::IConnection* connection, int32_t id)
{
    return connection == this ? reference(id) : nullptr;
}

void Loopback::unexportObject(VORI::ISkeletonObject* object)
{
    // The id has to be read before the registration is cleared, as the erase still needs it.
    // Erasing comes last because the map's entry may be what keeps the object alive.
    const int32_t id = *object->getObjectId();
    object->setRegistration(0, nullptr);
    exported_.erase(id);
}

void Loopback::shutdown(int32_t)
{
    std::map<int32_t, Common::SmartPtr<VORI::ISkeletonObject>> dropped;
    // Empties exported_ first, so find() already answers null for calls that arrive while the
    // registrations are being cleared.
    dropped.swap(exported_);
    for (auto& entry : dropped)
        entry.second->setRegistration(0, nullptr);
}

VORI::ISkeletonObject* Loopback::find(int32_t id) const
{
    const auto found = exported_.find(id);
    return found == exported_.end() ? nullptr : found->second.get();
}

void Loopback::writeObjects(MemoryWriter& writer)
{
    // Null becomes 0, a skeleton is exported if it has no id yet, and another object, such as a
    // stub, keeps its own id. The hook holds a plain this, so the loopback must outlive the
    // writer's use.
    writer.objectId = [this](const VORI::IObject* object) -> int32_t {
        if (!object)
            return 0;
        // The const is cast away because exporting sets the registration on the object.
        auto* skeleton = dynamic_cast<VORI::ISkeletonObject*>(const_cast<VORI::IObject*>(object));
        return skeleton ? exportSkeleton(skeleton) : *object->getObjectId();
    };
}

} // namespace prototest
