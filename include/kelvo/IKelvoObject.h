#pragma once

#include "kelvo/Export.h"

/// @file
/// @brief kelvo::IKelvoObject, the base of every identifier and procedure.

namespace kelvo {

/// @brief Every identifier and procedure the application opens.
///
/// @par Ownership
/// Each open (ISession::openData() and its kin, IProcedure::getArgument())
/// hands the application one reference; close() gives one back. Never delete
/// the object. When the application's last reference goes and no other
/// object of the library depends on it (a subset on its parent, an element
/// on its set), the object is closed at the host and destroyed; otherwise it
/// lives on until those go, or until the session closes. The session closes
/// whatever is still open when it closes.
///
/// @par Threads
/// Like its session: one application thread at a time.
class KELVO_API IKelvoObject {
public:
    virtual ~IKelvoObject();
    /// @brief The name, as the host spells it.
    virtual const char* getName() const = 0;
    /// @brief Gives one of the application's references back; after the
    /// last one the object must not be used.
    ///
    /// Closing a set with unsent changes sends them first. Failures while
    /// closing never keep the object alive: they are reported to the
    /// session's callback after it is gone.
    virtual void close() = 0;
};

} // namespace kelvo
