#pragma once
// The servants of one host process: the "Server" object and the sessions it
// creates, tracked per connection so that a closed connection releases them.
#include <memory>

#include "kvhost/Host.h"

namespace VORI {
class IConnection;
class ISkeletonObject;
} // namespace VORI

namespace kvhost {

class Service {
public:
    explicit Service(Host& host);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // The object to register as "Server" (owned by the service).
    VORI::ISkeletonObject* server();
    // Releases every session created on the connection.
    void connectionClosed(VORI::IConnection* connection);
    // Releases every session (at exit).
    void closeAll();

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

} // namespace kvhost
