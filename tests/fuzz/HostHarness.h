#pragma once

// The bundled host's servants behind the frames of one connection, in one
// process and on one thread: a frame after the handshake goes through the
// same steps as in the host (decoding, the skeleton's reading of the
// arguments, the servant, the engine, the reply), without sockets. The fuzz
// target of the host's request decoding feeds it bytes; a client side of
// generated stubs over the same loop records real sessions as its seeds.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Common/SmartPtr.h"
#include "TAVI/Interfaces.h"

namespace fuzzhost {

class HostSide;
class ClientSide;

class Harness {
public:
    // projectRoot: where openProject finds its project files.
    explicit Harness(const std::string& projectRoot);
    ~Harness();
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    // Runs one frame (length prefix included) as the host's runtime would;
    // the reply frame of a two-way request, or empty.
    std::string dispatch(const std::string& frame);
    // Runs every whole frame of bytes, in order.
    void dispatchAll(const char* bytes, size_t size);

    // The client's side: the host's "Server" through generated stubs whose
    // requests cross this loop as frames; callback objects (skeletons) the
    // stubs send are exported by the client's side. Every request frame is
    // recorded. What the host calls back is written and dropped.
    TAVI::IServer* server();
    const std::vector<std::string>& recorded() const;

    // Ids the host gives its objects, in the order it exports them.
    static constexpr int32_t kServerId = 1;

private:
    std::unique_ptr<HostSide> host_;
    std::unique_ptr<ClientSide> client_;
};

} // namespace fuzzhost
