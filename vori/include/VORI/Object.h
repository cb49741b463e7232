#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Common/IRefCnt.h"
#include "Common/SmartPtr.h"
#include "VORI/Export.h"

namespace VORI {

class IArgumentReader;
class IArgumentWriter;
class ICore;
class IConnection;

// A method of a remote interface: its number and its name.
struct MethodDescriptor {
    int32_t index;
    const char* name;
};

// Base of every remote interface, implemented by stubs and skeletons.
class VORI_API IObject : public virtual Common::IRefCnt {
public:
    ~IObject() override;
    virtual const int32_t* getObjectId() const = 0;
    virtual void heartbeat() = 0;
    virtual bool equals(const IObject* other) const = 0;
};

// Reply reader of one two-way request. The runtime calls exactly one of these
// on the thread that called invoke, before invoke returns. The failure
// operations are expected to throw.
class VORI_API ICompletionHandler {
public:
    virtual void onResult(IArgumentReader* reply) = 0;
    virtual void onTimeOut(const std::wstring& message) = 0;
    virtual void onRemoteNullPointer(const std::wstring& message) = 0;
    virtual void onRemoteException(const std::wstring& message) = 0;
    virtual void onUserException(const int32_t& code, const std::wstring& message) = 0;
    virtual ~ICompletionHandler();
};

// One request on a remote object: write its values, then invoke it once.
class VORI_API IRemoteRequest : public virtual Common::IRefCnt {
public:
    ~IRemoteRequest() override;
    virtual IArgumentWriter* arguments() = 0;
    // Two-way (with a handler): blocks until the handler ran, the time-out
    // passed or the connection was lost. One-way: returns once the frame is
    // handed to the connection.
    virtual void invoke() = 0;
};

// Reference to an object that lives in the peer process.
class VORI_API IRemoteObject : public virtual Common::IRefCnt {
public:
    ~IRemoteObject() override;
    // handler null: one-way. timeoutMs 0: the configured request time-out.
    virtual IRemoteRequest* createRequest(const MethodDescriptor& method, ICompletionHandler* handler,
                                          int32_t timeoutMs) = 0;
    // Same connection and same object id.
    virtual bool equals(const IRemoteObject* other) const = 0;
    virtual const int32_t* getObjectId() const = 0;
    virtual IConnection* getConnection() const = 0;
};

// The receiving side of an exported object; the runtime dispatches incoming
// calls to it. Generated skeletons implement the dispatch operations.
class VORI_API ISkeletonObject : public virtual Common::IRefCnt {
public:
    ~ISkeletonObject() override;
    virtual const int32_t* getObjectId() const = 0;
    virtual const char* getInterfaceName() const = 0;
    virtual void heartbeat() = 0;
    // Throws std::runtime_error "method name not found" for another name.
    virtual int32_t getMethodIndex(const char* name) const = 0;
    // getMethodIndex(name) == number, told without a search by name (each
    // request carries both). This default asks getMethodIndex.
    virtual bool hasMethod(int32_t number, std::string_view name) const;
    virtual void invokeOneWay(const int32_t* number, IArgumentReader* request) = 0;
    virtual void invokeTwoWay(const int32_t* number, IArgumentReader* request, IArgumentWriter* reply) = 0;

    // Called by the core when it exports (id, core) or drops (0, null) it.
    virtual void setRegistration(int32_t id, ICore* core) = 0;
    virtual bool isRegistered() const = 0;
    virtual bool isSame(const ISkeletonObject* other) const = 0;
    virtual ICore* getCore() const = 0;
    // Withdraws the object from its core: the core drops its reference and
    // peers can no longer call it. Never waits for calls in progress; safe
    // from inside the object's own call and when already withdrawn.
    virtual void unregister() = 0;
};

// Runtime side of every skeleton: the object id (0 while not exported) and a
// counted reference to the exporting core.
class VORI_API BaseSkeletonObject : public virtual ISkeletonObject {
public:
    BaseSkeletonObject();
    ~BaseSkeletonObject() override;

    const int32_t* getObjectId() const override;
    void heartbeat() override;
    void setRegistration(int32_t id, ICore* core) override;
    bool isRegistered() const override;
    bool isSame(const ISkeletonObject* other) const override;
    ICore* getCore() const override;
    void unregister() override;

protected:
    int32_t objectId_;

private:
    Common::SmartPtr<ICore> core_;
};

} // namespace VORI
