#pragma once
// Faults for tests: armed by --fault, a project's "faults" list or an "arm" step,
// looked up by the servants, which apply the action themselves.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Wire/Codes.h"
#include "kelvo3/Export.h"

namespace kelvo3 {

struct Fault {
    enum class Action { Delay, Drop, Error, BlockSize, TypeCode, Hang, Crash };

    std::string on;                  // protocol method name
    std::optional<std::string> name; // identifier name (case-insensitive)
    std::optional<int32_t> requestNr;
    std::optional<int32_t> seqNr;
    Action action = Action::Error;
    int32_t ms = 0;                                   // delay
    int32_t code = Wire::MessageCode::MessageGeneral; // error
    std::string message = "Injected fault.";
    int32_t flags = Wire::StatusFailed;
    int32_t value = 0;  // blocksize, typecode
    int32_t count = -1; // uses left; -1 = always
};

// Parses one fault object; on failure returns nullopt and sets error to
// "<JSON path>: <problem>" with paths below pathPrefix.
KELVO3_API std::optional<Fault> parseFault(const nlohmann::json& j, const std::string& pathPrefix,
                                           std::string& error);
// The --fault form: the JSON text of one fault object.
KELVO3_API std::optional<Fault> parseFaultText(const std::string& text, std::string& error);

class KELVO3_API FaultSet {
public:
    void arm(Fault fault);
    // The first armed fault for the call, with one use consumed (spent faults are dropped).
    // A fault's match fields narrow it: each given field must equal the call's.
    std::optional<Fault> match(const std::string& method, const std::string& name = {},
                               std::optional<int32_t> requestNr = {}, std::optional<int32_t> seqNr = {});
    std::size_t size() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<Fault> faults_;
};

} // namespace kelvo3
