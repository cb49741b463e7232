/*
 * Defines the interfaces' destructors in one place, along with the behaviour skeleton objects
 * share: checking a method number against a name and remembering a registration. setRegistration()
 * stores the id and the core together; isRegistered() then goes by the id, unregister() by the
 * core.
 */
#include "VORI/Arguments.h"
#include "VORI/Config.h"
#include "VORI/Core.h"
#include "VORI/Object.h"

namespace VORI {

IRecord::~IRecord() = default;
IArgumentWriter::~IArgumentWriter() = default;
IArgumentReader::~IArgumentReader() = default;
IConfig::~IConfig() = default;
IConnection::~IConnection() = default;
ICallContext::~ICallContext() = default;
IObjectRegister::~IObjectRegister() = default;
IProcessStartInfo::~IProcessStartInfo() = default;
IChildProcess::~IChildProcess() = default;
IChildProcessFactory::~IChildProcessFactory() = default;
IResourceResolver::~IResourceResolver() = default;
IListener::~IListener() = default;
ICore::~ICore() = default;
IObject::~IObject() = default;
ICompletionHandler::~ICompletionHandler() = default;
IRemoteRequest::~IRemoteRequest() = default;
IRemoteObject::~IRemoteObject() = default;
ISkeletonObject::~ISkeletonObject() = default;

bool ISkeletonObject::hasMethod(int32_t number, std::string_view name) const
{
    try {
        // A string_view need not end in a null byte, so it is copied before being passed as a C
        // string. A std::exception from the lookup counts as no match.
        return getMethodIndex(std::string(name).c_str()) == number;
    } catch (const std::exception&) {
        return false;
    }
}

BaseSkeletonObject::BaseSkeletonObject() : objectId_(0) {}
BaseSkeletonObject::~BaseSkeletonObject() = default;

const int32_t* BaseSkeletonObject::getObjectId() const
{
    return &objectId_;
}
void BaseSkeletonObject::heartbeat() {}

void BaseSkeletonObject::setRegistration(int32_t id, ICore* core)
{
    objectId_ = id;
    core_ = core;
}

bool BaseSkeletonObject::isRegistered() const
{
    // The constructor sets 0, so an id of 0 means not registered.
    return objectId_ != 0;
}
bool BaseSkeletonObject::isSame(const ISkeletonObject* other) const
{
    // Compares addresses, not ids; null gives false.
    return other == static_cast<const ISkeletonObject*>(this);
}
ICore* BaseSkeletonObject::getCore() const
{
    return core_.get();
}

// Does nothing without a core. The id and core are not cleared here; setRegistration() is what
// changes them.
void BaseSkeletonObject::unregister()
{
    // Held here: dropping the registration releases the object's reference.
    Common::SmartPtr<ICore> core = core_;
    if (core)
        core->unexportObject(this);
}

} // namespace VORI
