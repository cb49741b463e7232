/*
 * Builds exceptions from a narrow or a wide message and keeps the text in both forms, converting
 * once at construction. UserException adds a code and passes the rest to Exception.
 */
#include "VORI/Exceptions.h"

#include "CharSet.h"

namespace VORI {

Exception::Exception(const std::string& message, bool flag)
    : message_(message),
      wmessage_(utf8ToWide(message)),
      flag_(flag)
{}

Exception::Exception(const std::wstring& message, bool flag)
    : message_(wideToUtf8(message)),
      wmessage_(message),
      flag_(flag)
{}

Exception::~Exception() = default;

// The pointer leads into the exception's own string, so it is good only while the exception lives.
// Nothing is converted here, where a throw could not leave.
const char* Exception::what() const noexcept
{
    return message_.c_str();
}
const wchar_t* Exception::whatW() const noexcept
{
    return wmessage_.c_str();
}

RuntimeException::~RuntimeException() = default;
TimeOutException::~TimeOutException() = default;
RemoteException::~RemoteException() = default;
RemoteNullPointerException::~RemoteNullPointerException() = default;
VersionMismatchException::~VersionMismatchException() = default;
ConnectionLostException::~ConnectionLostException() = default;

UserException::UserException(int32_t code, const std::string& message, bool flag)
    : Exception(message, flag),
      code_(code)
{}

UserException::UserException(int32_t code, const std::wstring& message, bool flag)
    : Exception(message, flag),
      code_(code)
{}

UserException::~UserException() = default;

} // namespace VORI
