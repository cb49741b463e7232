/*
 * Runs the life of an object by two counts: releasing the last reference of one kind leads to
 * destroyObject if the other count is also 0. Teardown calls one of two hooks, unregisters the
 * object unless the session is closing it, deletes it and then reports a failure of the hook.
 * After a release that may be the last, the caller must not touch the object.
 */
#include "InternalObject.h"

#include <optional>
#include <stdexcept>

#include "Common/SmartPtr.h"
#include "ErrorHandler.h"
#include "InternalException.h"
#include "Logging.h"
#include "Session.h"

KELVO_DEFINE_LOGGER("tavi4cxx.InternalObject")

namespace kelvo {

// The interface's key function lives here so that its type information is
// emitted once, in the library.
IKelvoObject::~IKelvoObject() = default;

} // namespace kelvo

namespace tavi4cxx {

// Until setClosedBySession(false) is called, a teardown takes onSessionClose and does not
// unregister.
InternalObject::InternalObject(int kind, Session* session, const char* name)
    : internalCount_(0),
      userCount_(0),
      closedBySession_(true),
      kind_(kind),
      session_(session),
      name_(name ? name : throw std::logic_error("InternalObject: the name must not be null"))
{}

InternalObject::~InternalObject() = default;

const char* InternalObject::getName() const
{
    KELVO_TRACE(logger, name_ << ": getName()");
    return name_.c_str();
}

void InternalObject::close()
{
    _releaseRef();
}

void InternalObject::_addRef()
{
    KELVO_TRACE(logger, name_ << ": _addRef()");
    ++userCount_;
}

void InternalObject::_releaseRef()
{
    KELVO_TRACE(logger, name_ << ": _releaseRef()");
    if (userCount_ != 1) {
        --userCount_;
        return;
    }
    // userCount_ is still 1 during this hook, so internal references released by it cannot destroy
    // the object halfway through.
    onUsersDetached();
    if (internalCount_ == 0)
        destroyObject();
    else
        userCount_ = 0;
}

void InternalObject::onUsersDetached() {}

void InternalObject::addRef() const
{
    KELVO_TRACE(logger, name_ << ": addRef()");
    ++internalCount_;
}

void InternalObject::releaseRef() const
{
    KELVO_TRACE(logger, name_ << ": releaseRef()");
    --internalCount_;
    if (internalCount_ == 0 && userCount_ == 0)
        const_cast<InternalObject*>(this)->destroyObject();
}

void InternalObject::destroyObject()
{
    KELVO_TRACE(logger, name_ << ": destroy()");
    // Fetched before the delete: a failed teardown is reported after the
    // object is gone, and the delete happens in every case.
    Session* session = session_;
    // Holds the handler across the delete, so it can still report afterwards.
    Common::SmartPtr<ErrorHandler> sessionHandler(session ? session->getErrorHandler() : nullptr);
    const bool bySession = closedBySession_;
    std::optional<InternalException> failure = ErrorHandler::capture([&] {
        if (bySession)
            onSessionClose();
        else
            onSingleClose();
    });
    // Comes before the delete because the session is given the object's pointer.
    if (!bySession && session)
        session->unregisterObject(this);
    delete this;
    if (failure && sessionHandler)
        sessionHandler->reportToCallback(*failure);
}

} // namespace tavi4cxx
