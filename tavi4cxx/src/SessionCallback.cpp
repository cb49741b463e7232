// Session::SessionCallback: the session's exported object the host calls.

#include "Session.h"

namespace tavi4cxx {

Session::SessionCallback::SessionCallback(Session* session) : session_(session) {}

Session::SessionCallback::~SessionCallback() = default;

void Session::SessionCallback::heartbeat()
{
    session_->heartbeat();
}

void Session::SessionCallback::onStatusMessage(const TAVI::Status&) {}

void Session::SessionCallback::serverShutdown()
{
    session_->serverShutdown();
}

} // namespace tavi4cxx
