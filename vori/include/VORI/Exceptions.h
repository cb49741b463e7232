#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "VORI/Export.h"

namespace VORI {

// Base of every runtime exception. The text is kept as UTF-8 (what) and as a
// wide string (whatW). The flag is kept for callers that pass one; the
// runtime gives it no meaning of its own.
class VORI_API Exception : public std::exception {
public:
    explicit Exception(const std::string& message, bool flag = true);
    explicit Exception(const std::wstring& message, bool flag = true);
    ~Exception() override;

    const char* what() const noexcept override;
    const wchar_t* whatW() const noexcept;
    bool flag() const noexcept { return flag_; }

private:
    std::string message_;
    std::wstring wmessage_;
    bool flag_;
};

class VORI_API RuntimeException : public Exception {
public:
    using Exception::Exception;
    ~RuntimeException() override;
};

// A request got no reply within its time-out.
class VORI_API TimeOutException : public RuntimeException {
public:
    using RuntimeException::RuntimeException;
    ~TimeOutException() override;
};

// The peer's implementation threw, or the peer did not know the method.
class VORI_API RemoteException : public Exception {
public:
    using Exception::Exception;
    ~RemoteException() override;
};

// The target object id is unknown at the peer.
class VORI_API RemoteNullPointerException : public RemoteException {
public:
    using RemoteException::RemoteException;
    ~RemoteNullPointerException() override;
};

// The peer's implementation threw a UserException with a code.
class VORI_API UserException : public Exception {
public:
    UserException(int32_t code, const std::string& message, bool flag = true);
    UserException(int32_t code, const std::wstring& message, bool flag = true);
    ~UserException() override;
    int32_t code() const noexcept { return code_; }

private:
    int32_t code_;
};

class VORI_API VersionMismatchException : public RuntimeException {
public:
    using RuntimeException::RuntimeException;
    ~VersionMismatchException() override;
};

// The connection closed, the peer died, or a frame could not be used.
// Thrown for the call in progress and for every later call on it.
class VORI_API ConnectionLostException : public RuntimeException {
public:
    using RuntimeException::RuntimeException;
    ~ConnectionLostException() override;
};

} // namespace VORI
