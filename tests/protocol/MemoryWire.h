#pragma once

// In-memory stand-ins for the runtime's argument writer and reader, and a
// loopback "runtime" that connects stubs to skeletons inside one process.
// The reader is as strict as the real one: a value of another type or index
// than asked for, or a field-name list other than the one written, throws.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Common/SmartPtr.h"
#include "VORI/VORI.h"

namespace prototest {

struct Token {
    enum Kind {
        Names,
        String,
        Bool,
        Int,
        Double,
        Record,
        Object,
        StringVector,
        BoolVector,
        IntVector,
        DoubleVector,
        ArrayBegin,
        ArrayElement,
        End
    };
    Kind kind;
    int32_t index = -1;
    std::vector<std::string> strings; // Names, String (one), StringVector
    std::vector<double> numbers;      // Bool, Int, Double, Object, ArrayBegin (one); vectors
};

class MemoryWriter : public VORI::IArgumentWriter {
public:
    // How an object is written; by default its getObjectId, 0 for null.
    std::function<int32_t(const VORI::IObject*)> objectId;
    std::vector<Token> tokens;

    void setFieldNames(const char* const* names) override;
    void writeString(const int32_t* index, const std::string& value) override;
    void writeBool(const int32_t* index, const bool& value) override;
    void writeInt(const int32_t* index, const int32_t& value) override;
    void writeDouble(const int32_t* index, const double& value) override;
    void writeRecord(const int32_t* index, const VORI::IRecord& value) override;
    void writeObject(const int32_t* index, const VORI::IObject* value) override;
    void writeStringVector(const int32_t* index, const std::vector<std::string>& value) override;
    void writeBoolVector(const int32_t* index, const std::vector<bool>& value) override;
    void writeIntVector(const int32_t* index, const std::vector<int32_t>& value) override;
    void writeDoubleVector(const int32_t* index, const std::vector<double>& value) override;
    void beginRecordArray(const int32_t* index, const int32_t& count) override;
    void writeRecordArrayElement(const VORI::IRecord& value) override;
    void endFields() override;
};

class MemoryReader : public VORI::IArgumentReader {
public:
    explicit MemoryReader(std::vector<Token> tokens, VORI::ICallContext* context = nullptr)
        : tokens_(std::move(tokens)),
          context_(context)
    {}

    size_t position() const { return next_; }
    bool atEnd() const { return next_ == tokens_.size(); }

    void setFieldNames(const char* const* names) override;
    void readString(const int32_t* index, std::string* value) override;
    void readBool(const int32_t* index, bool* value) override;
    void readInt(const int32_t* index, int32_t* value) override;
    void readDouble(const int32_t* index, double* value) override;
    void readRecord(const int32_t* index, VORI::IRecord* value) override;
    void readStringVector(const int32_t* index, std::vector<std::string>* value) override;
    void readBoolVector(const int32_t* index, std::vector<bool>* value) override;
    void readIntVector(const int32_t* index, std::vector<int32_t>* value) override;
    void readDoubleVector(const int32_t* index, std::vector<double>* value) override;
    int32_t beginRecordArray(const int32_t* index) override;
    void readRecordArrayElement(VORI::IRecord* value) override;
    void endFields() override;
    VORI::ICallContext* getContext() override { return context_; }

private:
    const Token& take(Token::Kind kind, const int32_t* index);

    std::vector<Token> tokens_;
    size_t next_ = 0;
    VORI::ICallContext* context_;
};

// Field names of a null-terminated-by-"" list.
std::vector<std::string> namesOf(const char* const* names);

// ---------------------------------------------------------------- loopback

// One process, one "connection": exported skeletons get ids, stubs reach them
// through LoopbackRemote objects. Calls run synchronously on the caller's
// thread, going through getMethodIndex, invokeOneWay/invokeTwoWay and the
// completion handler exactly as the runtime would.
class Loopback : public VORI::ICore, public VORI::IConnection, public VORI::ICallContext {
public:
    Loopback();
    ~Loopback() override;

    // Exports a skeleton (idempotent) and returns its id.
    int32_t exportSkeleton(VORI::ISkeletonObject* object);
    // A new remote reference to id, or null.
    VORI::IRemoteObject* reference(int32_t id);
    // Exceptions that one-way implementations threw (the runtime drops them).
    std::vector<std::string> oneWayFailures;

    // ICore
    VORI::IObjectRegister* connect(const char*, const char*) override { return nullptr; }
    VORI::IChildProcessFactory* getChildProcessFactory() override { return nullptr; }
    VORI::IConfig* getConfig() override { return nullptr; }
    VORI::IRemoteObject* resolveObject(VORI::IConnection* connection, int32_t id) override;
    void exportObject(VORI::ISkeletonObject* object, void*, void*) override { exportSkeleton(object); }
    void unexportObject(VORI::ISkeletonObject* object) override;
    void shutdown(int32_t) override;
    void registerName(const char*, VORI::ISkeletonObject* object) override { exportSkeleton(object); }
    VORI::IConnection* serveInheritedChannel() override { return nullptr; }
    VORI::IListener* listen(const char*, const std::string&) override { return nullptr; }
    void setConnectionClosedHandler(std::function<void(VORI::IConnection*)>) override {}
    // IConnection
    bool isOpen() const override { return true; }
    void close() override {}
    void waitClosed() override {}
    std::string peerName() const override { return "loopback"; }
    // ICallContext
    VORI::IConnection* getConnection() override { return this; }
    VORI::ICore* getCore() override { return this; }

    VORI::ISkeletonObject* find(int32_t id) const;
    void writeObjects(MemoryWriter& writer);

private:
    std::map<int32_t, Common::SmartPtr<VORI::ISkeletonObject>> exported_;
    int32_t nextId_ = 1;
};

} // namespace prototest
