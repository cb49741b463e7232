#pragma once

#include <string>

#include "Dispatcher.h"

namespace VORI {

class ConnectionImpl;
class CoreImpl;
class ISkeletonObject;

// Runs the requests a connection receives: the register's name lookups and
// calls on exported objects, answering two-way requests with their reply or
// failure. Holds a reference on the target for the whole call.
class Invoker : public RequestRunner {
public:
    explicit Invoker(ConnectionImpl& connection) : conn_(connection) {}
    void run(wire::Frame& request, wire::VectorSource* vectors) override;

private:
    void lookupName(wire::Frame& f, CoreImpl* core);
    // The failure for a request whose method name and number do not match.
    void unknownMethod(const wire::Frame& f, const ISkeletonObject& target);
    void sendFailure(const wire::Frame& f, wire::FailureKind kind, int32_t code, const std::string& message);

    ConnectionImpl& conn_;
};

} // namespace VORI
