#pragma once
// Faults for tests: armed by --fault, a project's "faults" list or an "arm" step,
// looked up by the servants, which apply the action themselves.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Wire/Codes.h"
#include "kelvo3/Export.h"

namespace kelvo3 {

struct Fault {
    enum class Action { Delay, Drop, Error, BlockSize, TypeCode, Hang, Crash, Corrupt };
    // What a corrupt answer gets wrong, one thing the library must refuse each:
    enum class Corruption {
        Overrun,    // a label chunk reaching one past its announced total
        Count,      // one tuple (a block) or one number (new element numbers) too many
        Order,      // set data out of ascending order
        Seq,        // a block's sequence number far outside the window of requests
        Generation, // a request number other than the one asked for
        Kind,       // a block of another value type
        Zero        // a block size or cardinality of 0 (or "value": -1)
    };

    std::string on;                  // protocol method name
    std::optional<std::string> name; // identifier name (case-insensitive)
    std::optional<int32_t> requestNr;
    std::optional<int32_t> seqNr;
    std::optional<int32_t> view; // the N-th view opened on the identifier in the session, from 1
    Action action = Action::Error;
    Corruption corruption = Corruption::Count;        // corrupt
    int32_t ms = 0;                                   // delay
    int32_t code = Wire::MessageCode::MessageGeneral; // error
    std::string message = "Injected fault.";
    int32_t flags = Wire::StatusFailed;
    int32_t value = 0;  // blocksize, typecode; corrupt zero: 0 or -1
    int32_t count = -1; // uses left; -1 = always
};

// How far a corrupt sequence or request number is moved: beyond any window of requests.
constexpr int32_t CORRUPT_NUMBER_SHIFT = 1 << 20;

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
    // A fault's match fields narrow it: each given field must equal the call's (view: the
    // number of the view whose servant makes the call, none for the identifier itself).
    std::optional<Fault> match(std::string_view method, const std::string& name = {},
                               std::optional<int32_t> requestNr = {}, std::optional<int32_t> seqNr = {},
                               std::optional<int32_t> view = {});
    std::size_t size() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<Fault> faults_;
    // faults_.size(), read without the lock: a call with no fault armed (the
    // usual case) takes no lock. A fault armed during a call may miss it.
    std::atomic<std::size_t> armed_{0};
};

} // namespace kelvo3
