#pragma once

// Hand-made stand-ins for generated stubs and skeletons, shared by the
// runtime's tests, its test peer, the benchmark and the demo: a skeleton whose
// methods are lambdas, a generic completion handler, and one record family
// that covers every value type.

#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "Common/SmartPtr.h"
#include "VORI/VORI.h"

namespace vtest {

using Reader = std::function<void(VORI::IArgumentReader*)>;
using Writer = std::function<void(VORI::IArgumentWriter*)>;
using Method = std::function<void(VORI::IArgumentReader*, VORI::IArgumentWriter*)>;

// Completion handler reading the reply with a lambda; the failure operations
// throw like the generated ones.
class Handler : public VORI::ICompletionHandler {
public:
    explicit Handler(Reader read) : read_(std::move(read)) {}
    void onResult(VORI::IArgumentReader* r) override
    {
        if (read_)
            read_(r);
    }
    void onTimeOut(const std::wstring& m) override { throw VORI::TimeOutException(m); }
    void onRemoteNullPointer(const std::wstring& m) override { throw VORI::RemoteNullPointerException(m); }
    void onRemoteException(const std::wstring& m) override { throw VORI::RemoteException(m); }
    void onUserException(const int32_t& code, const std::wstring& m) override
    {
        throw VORI::UserException(code, m);
    }

private:
    Reader read_;
};

// Two-way call: write the request, invoke, read the reply.
inline void call(VORI::IRemoteObject* target, int32_t number, const char* name, const Writer& write,
                 const Reader& read, int32_t timeoutMs = 0)
{
    Handler h(read);
    Common::SmartPtr<VORI::IRemoteRequest> req(target->createRequest({number, name}, &h, timeoutMs));
    if (write)
        write(req->arguments());
    req->arguments()->endFields();
    req->invoke();
}

// One-way call.
inline void send(VORI::IRemoteObject* target, int32_t number, const char* name, const Writer& write,
                 int32_t timeoutMs = 0)
{
    Common::SmartPtr<VORI::IRemoteRequest> req(target->createRequest({number, name}, nullptr, timeoutMs));
    if (write)
        write(req->arguments());
    req->arguments()->endFields();
    req->invoke();
}

// A skeleton whose methods are registered as lambdas.
class LambdaSkeleton : public virtual VORI::IObject, public VORI::BaseSkeletonObject {
public:
    explicit LambdaSkeleton(std::string interfaceName) : interface_(std::move(interfaceName)) {}

    // twoWay methods get the reply writer, one-way methods a null writer.
    LambdaSkeleton& on(int32_t number, const char* name, bool twoWay, Method m)
    {
        methods_[name] = Entry{number, twoWay, std::move(m)};
        return *this;
    }

    const int32_t* getObjectId() const override { return BaseSkeletonObject::getObjectId(); }
    void heartbeat() override {}
    bool equals(const VORI::IObject* other) const override { return other == this; }
    const char* getInterfaceName() const override { return interface_.c_str(); }
    int32_t getMethodIndex(const char* name) const override
    {
        auto it = methods_.find(name);
        if (it == methods_.end())
            throw std::runtime_error("method name not found");
        return it->second.number;
    }
    void invokeOneWay(const int32_t* number, VORI::IArgumentReader* r) override
    {
        if (const Entry* e = find(*number, false))
            e->method(r, nullptr);
    }
    void invokeTwoWay(const int32_t* number, VORI::IArgumentReader* r, VORI::IArgumentWriter* w) override
    {
        if (const Entry* e = find(*number, true))
            e->method(r, w);
    }

private:
    struct Entry {
        int32_t number;
        bool twoWay;
        Method method;
    };
    const Entry* find(int32_t number, bool twoWay) const
    {
        for (auto& m : methods_)
            if (m.second.number == number && m.second.twoWay == twoWay)
                return &m.second;
        return nullptr;
    }
    std::string interface_;
    std::map<std::string, Entry> methods_;
};

// ------------------------------------------------------------ value family

struct Leaf : VORI::IRecord {
    int32_t code = 0;
    std::string text;
    void read(VORI::IArgumentReader* r) override;
    void write(VORI::IArgumentWriter* w) const override;
    const char* const* fieldNames() const override;
    bool operator==(const Leaf& o) const { return code == o.code && text == o.text; }
};

struct Node : VORI::IRecord {
    std::string name;
    Leaf leaf;                // nested record
    std::vector<Leaf> leaves; // record array inside a record
    std::vector<double> weights;
    void read(VORI::IArgumentReader* r) override;
    void write(VORI::IArgumentWriter* w) const override;
    const char* const* fieldNames() const override;
    bool operator==(const Node& o) const
    {
        return name == o.name && leaf == o.leaf && leaves == o.leaves && weights == o.weights;
    }
};

// One value of every type, in field order.
struct AllValues {
    std::string s;
    bool b = false;
    int32_t i = 0;
    double d = 0;
    Node node;
    std::vector<std::string> strings;
    std::vector<bool> bools;
    std::vector<int32_t> ints;
    std::vector<double> doubles;
    std::vector<Node> nodes; // top-level record array

    static const char* const* names();
    void write(VORI::IArgumentWriter* w) const;
    void read(VORI::IArgumentReader* r);
    bool operator==(const AllValues& o) const
    {
        return s == o.s && b == o.b && i == o.i && d == o.d && node == o.node && strings == o.strings &&
               bools == o.bools && ints == o.ints && doubles == o.doubles && nodes == o.nodes;
    }
    static AllValues sample();
};

// The runtime's warnings to stderr, each line led by program; nothing
// chattier (log4cxx left unset builds every debug event and complains).
void logWarningsToStderr(const char* program);

// Writes and reads one list of typed fields (the pattern of every stub).
void writeInt(VORI::IArgumentWriter* w, int32_t index, int32_t v);
int32_t readInt(VORI::IArgumentReader* r, int32_t index);
void writeString(VORI::IArgumentWriter* w, int32_t index, const std::string& v);
std::string readString(VORI::IArgumentReader* r, int32_t index);

// Start description over plain vectors.
class StartInfo : public VORI::IProcessStartInfo {
public:
    struct Env {
        std::string key;
        std::string value;
        EnvVarMode mode;
    };
    StartInfo(std::vector<std::string> args, std::vector<Env> env = {}, bool inherit = true)
        : args_(std::move(args)),
          env_(std::move(env)),
          inherit_(inherit)
    {}
    size_t getNumberOfArguments() const override { return args_.size(); }
    const char* getArgument(size_t i) const override { return args_[i].c_str(); }
    size_t getNumberOfEnvVars() const override { return env_.size(); }
    bool inheritEnvironment() const override { return inherit_; }
    const char* getEnvVarsKey(size_t i) const override { return env_[i].key.c_str(); }
    const char* getEnvVarsVal(size_t i) const override { return env_[i].value.c_str(); }
    EnvVarMode getEnvVarsMode(size_t i) const override { return env_[i].mode; }

private:
    std::vector<std::string> args_;
    std::vector<Env> env_;
    bool inherit_;
};

// Method numbers of the test peer's "Peer" object.
namespace peer {
enum : int32_t {
    Echo = 2,
    Push = 3,
    Pushed = 4,
    Sleep = 5,
    CallMeBack = 6,
    Trigger = 7,
    Add = 8,
    UnregisterSelf = 9,
    MakeServant = 10,
    Fail = 11,
    Bytes = 12,
    GetEnv = 13,
    Bulk = 14,
    Empty = 15,
};
}

// Collects the log events of a logger and those below it (by default the
// runtime's, "VORI") while alive, whatever the configured levels.
class LogCapture {
public:
    explicit LogCapture(const char* logger = "VORI");
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    // Whether any event so far contains the text (waits up to ms for it).
    bool contains(const std::string& text, int ms = 2000) const;
    std::string all() const;

private:
    struct Impl;
    Impl* impl_;
};

} // namespace vtest
