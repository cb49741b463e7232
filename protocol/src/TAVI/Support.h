#pragma once

// Helpers of the generated protocol code; not part of the protocol's API.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Common/SmartPtr.h"
#include "VORI/Arguments.h"
#include "VORI/Core.h"
#include "VORI/Exceptions.h"
#include "VORI/Object.h"

namespace TAVI {
namespace detail {

// A record array: the count, then one element per record, no closing call.
template <class Record>
void writeRecordArray(VORI::IArgumentWriter* writer, const int32_t* index, const std::vector<Record>& records)
{
    const int32_t count = static_cast<int32_t>(records.size());
    writer->beginRecordArray(index, count);
    for (const Record& record : records)
        writer->writeRecordArrayElement(record);
}

// Resizes the list to the count that arrived (shortening from the end,
// growing with default records), then reads each element in order.
template <class Record>
void readRecordArray(VORI::IArgumentReader* reader, const int32_t* index, std::vector<Record>& records)
{
    const int32_t count = reader->beginRecordArray(index);
    if (count < 0)
        throw VORI::RuntimeException("negative record array count");
    records.resize(static_cast<size_t>(count));
    for (Record& record : records)
        reader->readRecordArrayElement(&record);
}

// The failure operations of every completion handler.
[[noreturn]] void throwTimeOut(const std::wstring& message);
[[noreturn]] void throwRemoteNullPointer(const std::wstring& message);
[[noreturn]] void throwRemoteException(const std::wstring& message);
[[noreturn]] void throwUserException(int32_t code, const std::wstring& message);

// The remote object behind id on the connection the reader belongs to; null
// when the core does not know the id.
VORI::IRemoteObject* resolveRemote(VORI::IArgumentReader* reader, int32_t id);

// A new stub (count 0) around the object behind id, or null. Owned by the
// unique_ptr until the caller hands it on.
template <class Stub>
std::unique_ptr<typename Stub::Interface> resolveStub(VORI::IArgumentReader* reader, int32_t id)
{
    Common::SmartPtr<VORI::IRemoteObject> remote(resolveRemote(reader, id));
    return std::unique_ptr<typename Stub::Interface>(Stub::create(remote.get()));
}

// Method name to descriptor, hashed over the names of the static method
// table: a request's name is measured once and compared once.
using MethodMap = std::unordered_map<std::string_view, const VORI::MethodDescriptor*>;
MethodMap buildMethodMap(const VORI::MethodDescriptor* methods, int32_t count);
// The method number of name; std::runtime_error "method name not found" else.
int32_t findMethod(const MethodMap& map, const char* name);
// Whether name is method number of a table listed from highest down to 0.
bool isMethod(const VORI::MethodDescriptor* methods, int32_t highest, int32_t number, std::string_view name);

} // namespace detail
} // namespace TAVI
