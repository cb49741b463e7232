#include "kelvo3/Faults.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "kelvo3/Engine.h"

namespace kelvo3 {

namespace {

bool int32Field(const nlohmann::json& j, const char* key, int32_t& out, const std::string& path,
                std::string& error)
{
    auto it = j.find(key);
    if (it == j.end())
        return true;
    if (!it->is_number_integer() || it->get<int64_t>() < INT32_MIN || it->get<int64_t>() > INT32_MAX) {
        error = path + "/" + key + ": expected a 32-bit integer";
        return false;
    }
    out = static_cast<int32_t>(it->get<int64_t>());
    return true;
}

} // namespace

std::optional<Fault> parseFault(const nlohmann::json& j, const std::string& path, std::string& error)
{
    if (!j.is_object()) {
        error = path + ": expected a fault object";
        return std::nullopt;
    }
    static const char* const known[] = {"on",      "match", "action", "ms",   "code",
                                        "message", "flags", "value",  "count"};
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
                if (!int32Field(*m, k.c_str(), v, path + "/match", error))
                    return std::nullopt;
                (k[0] == 'r' ? f.requestNr : f.seqNr) = v;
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
        {"crash", Fault::Action::Crash}};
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
        error = path + "/action: expected one of delay, drop, error, blocksize, typecode, hang, crash";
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
    if ((f.action == Fault::Action::BlockSize || f.action == Fault::Action::TypeCode) &&
        j.find("value") == j.end()) {
        error = path + "/value: missing";
        return std::nullopt;
    }
    if (j.contains("count") && f.count < 1) {
        error = path + "/count: expected 1 or more";
        return std::nullopt;
    }
    return f;
}

std::optional<Fault> parseFaultText(const std::string& text, std::string& error)
{
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded()) {
        error = "the fault is not valid JSON";
        return std::nullopt;
    }
    return parseFault(j, "", error);
}

void FaultSet::arm(Fault fault)
{
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.push_back(std::move(fault));
}

std::optional<Fault> FaultSet::match(const std::string& method, const std::string& name,
                                     std::optional<int32_t> requestNr, std::optional<int32_t> seqNr)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        const Fault& f = *it;
        if (f.on != method)
            continue;
        if (f.name && upperKey(*f.name) != upperKey(name))
            continue;
        if (f.requestNr && (!requestNr || *f.requestNr != *requestNr))
            continue;
        if (f.seqNr && (!seqNr || *f.seqNr != *seqNr))
            continue;
        Fault used = f;
        if (it->count > 0 && --it->count == 0)
            faults_.erase(it);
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
}

} // namespace kelvo3
