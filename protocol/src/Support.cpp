/*
 * Raises the failures of completion handlers, resolves object ids to remote objects and looks up
 * methods by name. buildMethodMap() indexes a descriptor table for findMethod(), which throws for
 * a name the map lacks. isMethod() needs no map: it tests one guessed number directly in the
 * table.
 */
#include "TAVI/Support.h"

#include <stdexcept>

namespace TAVI {
namespace detail {

void throwTimeOut(const std::wstring& message)
{
    throw VORI::TimeOutException(message, true);
}

void throwRemoteNullPointer(const std::wstring& message)
{
    throw VORI::RemoteNullPointerException(message, true);
}

void throwRemoteException(const std::wstring& message)
{
    throw VORI::RemoteException(message, true);
}

void throwUserException(int32_t code, const std::wstring& message)
{
    throw VORI::UserException(code, message, true);
}

VORI::IRemoteObject* resolveRemote(VORI::IArgumentReader* reader, int32_t id)
{
    VORI::ICallContext* context = reader->getContext();
    if (!context)
        return nullptr;
    Common::SmartPtr<VORI::IConnection> connection(context->getConnection());
    Common::SmartPtr<VORI::ICore> core(context->getCore());
    if (!connection || !core)
        return nullptr;
    return core->resolveObject(connection.get(), id);
}

// Keys and values point into the table, which must outlive the map. Entries without a name are
// skipped, and a repeated name keeps its first entry.
MethodMap buildMethodMap(const VORI::MethodDescriptor* methods, int32_t count)
{
    MethodMap map;
    map.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        if (methods[i].name)
            map.emplace(methods[i].name, &methods[i]);
    return map;
}

int32_t findMethod(const MethodMap& map, const char* name)
{
    if (name) {
        const auto found = map.find(name);
        if (found != map.end())
            return found->second->index;
    }
    throw std::runtime_error("method name not found");
}

bool isMethod(const VORI::MethodDescriptor* methods, int32_t highest, int32_t number, std::string_view name)
{
    if (number < 0 || number > highest)
        return false;
    // With highest 5, method 2 is entry 3; the index comparison then confirms the order.
    const VORI::MethodDescriptor& m = methods[highest - number];
    return m.index == number && m.name && name == m.name;
}

} // namespace detail
} // namespace TAVI
