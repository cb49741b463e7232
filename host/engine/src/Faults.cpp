/*
 * Turns JSON fault descriptions into checked Fault values and keeps the armed ones until calls use
 * them up. Parsing is strict and stops at the first problem, reporting its JSON path, so a fault
 * that parses has a known action and, for a corruption, a method it applies to. FaultSet does no
 * such checking when arming. Its list is shared between threads under a mutex, with an atomic copy
 * of its size that lets lookups skip the lock while nothing is armed.
 */
#include "kelvo3/Faults.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "kelvo3/Engine.h"

namespace kelvo3 {

namespace {

// Reads an optional integer. An absent key counts as success and leaves out untouched, so the
// caller's initial value serves as the default. Floating-point numbers such as 3.0 are refused
// along with other types.
bool int32Field(const nlohmann::json& j, const char* key, int32_t& out, const std::string& path,
                std::string& error)
{
    auto it = j.find(key);
    if (it == j.end())
        return true;
    // The type test must come first: get on a string or object would throw instead of giving an
    // error text. The range is tested in 64 bits, since 2147483648 would no longer be recognisable
    // after the narrowing cast.
    if (!it->is_number_integer() || it->get<int64_t>() < INT32_MIN || it->get<int64_t>() > INT32_MAX) {
        error = path + "/" + key + ": expected a 32-bit integer";
        return false;
    }
    out = static_cast<int32_t>(it->get<int64_t>());
    return true;
}

// The answers each corruption applies to: the callbacks themselves and the requests they answer.
const std::vector<std::string>& corruptible(Fault::Corruption c)
{
    static const std::vector<std::string> blocks = {"onDoubleData", "onIntData", "onStringData",
                                                    "requestNextBlock", "requestSearchBlocks"};
    static const std::vector<std::string> overrun = {"onElementNames", "getLabels"};
    // Copies blocks, so blocks has to be declared, and thereby initialised, before this list; the
    // same holds for generation below.
    static const std::vector<std::string> count = [] {
        std::vector<std::string> v = blocks;
        v.insert(v.end(), {"newElementNumbers", "sendNewLabels"});
        return v;
    }();
    static const std::vector<std::string> order = {"onData", "getSetData"};
    static const std::vector<std::string> generation = [] {
        std::vector<std::string> v = blocks;
        v.insert(v.end(),
                 {"flushComplete", "flushDoubles", "flushInts", "flushBools", "flushStrings", "flushInserts",
                  "flushDeletes", "onData", "getSetData", "onElementNames", "getLabels", "newElementNumbers",
                  "sendNewLabels", "onProcedureFinished", "onProcedureCancelled", "run"});
        return v;
    }();
    static const std::vector<std::string> zero = {"openIterator", "openFilteredIterator", "getCardinality"};
    switch (c) {
    case Fault::Corruption::Overrun: return overrun;
    case Fault::Corruption::Count: return count;
    case Fault::Corruption::Order: return order;
    case Fault::Corruption::Seq:
    case Fault::Corruption::Kind: return blocks;
    case Fault::Corruption::Generation: return generation;
    case Fault::Corruption::Zero: return zero;
    }
    // Reached only by a value outside the enumeration; every named corruption returns from the
    // switch.
    return zero;
}

// Checks the corrupt-only part of a fault. It relies on f.on and f.value being filled in already,
// so parseFault calls it last. For example, kind "order" with on "getSetData" passes, while the
// same kind with on "run" is refused and the error lists onData and getSetData.
bool parseCorruption(const nlohmann::json& j, Fault& f, const std::string& path, std::string& error)
{
    static const std::pair<const char*, Fault::Corruption> kinds[] = {
        {"overrun", Fault::Corruption::Overrun},
        {"count", Fault::Corruption::Count},
        {"order", Fault::Corruption::Order},
        {"seq", Fault::Corruption::Seq},
        {"generation", Fault::Corruption::Generation},
        {"kind", Fault::Corruption::Kind},
        {"zero", Fault::Corruption::Zero}};
    auto k = j.find("kind");
    // A missing kind, one that is not a string and an unknown one all end up as std::end(kinds),
    // so a single error covers the three cases.
    auto known = k != j.end() && k->is_string()
                     ? std::find_if(std::begin(kinds), std::end(kinds),
                                    [&](const auto& e) { return k->get<std::string>() == e.first; })
                     : std::end(kinds);
    if (known == std::end(kinds)) {
        error = path + "/kind: expected one of overrun, count, order, seq, generation, kind, zero";
        return false;
    }
    f.corruption = known->second;
    const auto& methods = corruptible(f.corruption);
    if (std::find(methods.begin(), methods.end(), f.on) == methods.end()) {
        std::string list;
        for (const std::string& m : methods)
            list += (list.empty() ? "" : ", ") + m;
        error =
            path + "/kind: '" + known->first + "' does not apply to '" + f.on + "' (only to " + list + ")";
        return false;
    }
    // An omitted value passes, because Fault's default is 0.
    if (f.corruption == Fault::Corruption::Zero && f.value != 0 && f.value != -1) {
        error = path + "/value: a zero corruption answers 0 or -1";
        return false;
    }
    return true;
}

} // namespace

// Keys are vetted first, then the method, the match fields, the action and the numbers, and last
// the rules that combine them. The error text is written only on failure; on success it keeps
// whatever the caller had in it.
std::optional<Fault> parseFault(const nlohmann::json& j, const std::string& path, std::string& error)
{
    if (!j.is_object()) {
        error = path + ": expected a fault object";
        return std::nullopt;
    }
    // An unknown key is an error rather than ignored: a misspelt "count" would otherwise leave the
    // fault armed without limit.
    static const char* const known[] = {"on",      "match", "action", "ms",    "code",
                                        "message", "flags", "value",  "count", "kind"};
    for (auto it = j.begin(); it != j.end(); ++it) {
        if (std::find(std::begin(known), std::end(known), it.key()) == std::end(known)) {
            error = path + "/" + it.key() + ": unknown key";
            return std::nullopt;
        }
    }
    Fault f;
    auto on = j.find("on");
    if (on == j.end() || !on->is_string() || on->get<std::string>().empty()) {
        error = path + "/on: expected a method name";
        return std::nullopt;
    }
    f.on = on->get<std::string>();
    // Without a match object, or with an empty one, the optional fields stay unset and the fault
    // fits every call of its method.
    if (auto m = j.find("match"); m != j.end()) {
        if (!m->is_object()) {
            error = path + "/match: expected an object";
            return std::nullopt;
        }
        for (auto it = m->begin(); it != m->end(); ++it) {
            const std::string& k = it.key();
            if (k == "name") {
                if (!it->is_string()) {
                    error = path + "/match/name: expected a text";
                    return std::nullopt;
                }
                f.name = it->get<std::string>();
            } else if (k == "request" || k == "requestNr" || k == "seq" || k == "seqNr") {
                int32_t v = 0;
                // The key exists here, so int32Field either sets v or fails; the 0 above never
                // passes for a given number.
                if (!int32Field(*m, k.c_str(), v, path + "/match", error))
                    return std::nullopt;
                (k[0] == 'r' ? f.requestNr : f.seqNr) = v;
            } else if (k == "view") {
                int32_t v = 0;
                if (!int32Field(*m, "view", v, path + "/match", error))
                    return std::nullopt;
                if (v < 1) {
                    error = path + "/match/view: expected a view number from 1";
                    return std::nullopt;
                }
                f.view = v;
            } else {
                error = path + "/match/" + k + ": unknown key";
                return std::nullopt;
            }
        }
    }
    static const std::pair<const char*, Fault::Action> actions[] = {
        {"delay", Fault::Action::Delay},       {"drop", Fault::Action::Drop},
        {"error", Fault::Action::Error},       {"blocksize", Fault::Action::BlockSize},
        {"typecode", Fault::Action::TypeCode}, {"hang", Fault::Action::Hang},
        {"crash", Fault::Action::Crash},       {"corrupt", Fault::Action::Corrupt}};
    auto a = j.find("action");
    bool found = false;
    if (a != j.end() && a->is_string()) {
        for (auto& [name, act] : actions) {
            if (a->get<std::string>() == name) {
                f.action = act;
                found = true;
            }
        }
    }
    if (!found) {
        error =
            path + "/action: expected one of delay, drop, error, blocksize, typecode, hang, crash, corrupt";
        return std::nullopt;
    }
    if (!int32Field(j, "ms", f.ms, path, error) || !int32Field(j, "code", f.code, path, error) ||
        !int32Field(j, "flags", f.flags, path, error) || !int32Field(j, "value", f.value, path, error) ||
        !int32Field(j, "count", f.count, path, error))
        return std::nullopt;
    if (auto msg = j.find("message"); msg != j.end()) {
        if (!msg->is_string()) {
            error = path + "/message: expected a text";
            return std::nullopt;
        }
        f.message = msg->get<std::string>();
    }
    if (f.action == Fault::Action::Delay && f.ms < 0) {
        error = path + "/ms: expected a delay of 0 or more";
        return std::nullopt;
    }
    // Presence is tested on the JSON, since f.value is 0 both when the key is absent and when 0
    // was given.
    if ((f.action == Fault::Action::BlockSize || f.action == Fault::Action::TypeCode) &&
        j.find("value") == j.end()) {
        error = path + "/value: missing";
        return std::nullopt;
    }
    // Only a given count is checked, because the default of -1 means unlimited. An explicit 0 or
    // -1 is refused: match would treat either as never running out.
    if (j.contains("count") && f.count < 1) {
        error = path + "/count: expected 1 or more";
        return std::nullopt;
    }
    if (f.action == Fault::Action::Corrupt) {
        if (!parseCorruption(j, f, path, error))
            return std::nullopt;
    } else if (j.contains("kind")) {
        error = path + "/kind: only a corrupt action has a kind";
        return std::nullopt;
    }
    return f;
}

std::optional<Fault> parseFaultText(const std::string& text, std::string& error)
{
    // The false argument turns exceptions off, so malformed text yields a discarded value to test
    // for.
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded()) {
        error = "the fault is not valid JSON";
        return std::nullopt;
    }
    // With an empty prefix, paths start at the fault itself, as in "/on: expected a method name".
    return parseFault(j, "", error);
}

void FaultSet::arm(Fault fault)
{
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.push_back(std::move(fault));
    // Stored while the mutex is held, so that the counter follows the list's changes in their
    // order.
    armed_.store(faults_.size(), std::memory_order_release);
}

// Scans in arming order, so of two faults that fit the same call the earlier one answers until it
// is spent. Search, decrement and removal happen under one lock, which keeps two threads from both
// taking the last use.
std::optional<Fault> FaultSet::match(std::string_view method, const std::string& name,
                                     std::optional<int32_t> requestNr, std::optional<int32_t> seqNr,
                                     std::optional<int32_t> view)
{
    if (armed_.load(std::memory_order_acquire) == 0)
        return std::nullopt;
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        const Fault& f = *it;
        if (f.on != method)
            continue;
        if (f.name && upperKey(*f.name) != upperKey(name))
            continue;
        // A fault that asks for a number never fits a call that has none; the sequence number and
        // view tests work the same way.
        if (f.requestNr && (!requestNr || *f.requestNr != *requestNr))
            continue;
        if (f.seqNr && (!seqNr || *f.seqNr != *seqNr))
            continue;
        if (f.view && (!view || *f.view != *view))
            continue;
        // Copied before the erase below, which would leave f dangling. The copy keeps the count
        // from before this use.
        Fault used = f;
        // A count of 2 answers twice: the first match leaves 1, the second reaches 0 and removes
        // the fault. A count of -1 fails the first test and is never decremented.
        if (it->count > 0 && --it->count == 0) {
            faults_.erase(it);
            armed_.store(faults_.size(), std::memory_order_release);
        }
        return used;
    }
    return std::nullopt;
}

std::size_t FaultSet::size() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return faults_.size();
}

void FaultSet::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.clear();
    armed_.store(0, std::memory_order_release);
}

} // namespace kelvo3
