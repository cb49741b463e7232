#include "SubSetOpening.h"

#include <string>
#include <utility>
#include <vector>

#include "Session.h"

namespace tavi4cxx {

namespace {
// Outermost first.
thread_local std::vector<std::pair<Session*, std::string>> opening;
} // namespace

SubSetOpening::SubSetOpening(Session* session, const char* name)
{
    opening.emplace_back(session, name ? name : "");
}

SubSetOpening::~SubSetOpening()
{
    opening.pop_back();
}

bool SubSetOpening::isOpening(Session* session, const char* name)
{
    for (const auto& entry : opening)
        if (entry.first == session && caseInsensitiveCompare(entry.second, name ? name : "") == 0)
            return true;
    return false;
}

} // namespace tavi4cxx
