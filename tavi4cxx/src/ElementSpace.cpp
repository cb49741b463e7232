/*
 * Keeps the sets that share one numbering, with two flags telling whether set inserts or deletes
 * wait to be sent. A flush walks the sets in registration order and then lowers its flag, so a
 * space with nothing pending costs one test. flushIfDeletes works in the other direction and asks
 * the session for a full flush.
 */
#include "ElementSpace.h"

#include <algorithm>

#include "BaseSet.h"
#include "Logging.h"
#include "Session.h"

KELVO_DEFINE_LOGGER("tavi4cxx.ElementSpace")

namespace tavi4cxx {

ElementSpace::ElementSpace(Session* sessionIn, const char* nameIn)
    : rootSet(nullptr),
      session(sessionIn),
      deletes(false),
      inserts(false),
      name(nameIn ? nameIn : "")
{}

ElementSpace::~ElementSpace() = default;

void ElementSpace::registerSet(BaseSet* set)
{
    KELVO_TRACE(logger, name << ":registerSet()");
    sets.push_back(set);
}

void ElementSpace::registerRootSet(BaseSet* set)
{
    KELVO_TRACE(logger, name << ":registerSet(labelrootset)");
    sets.push_back(set);
    rootSet = set;
}

void ElementSpace::unregisterSet(BaseSet* set)
{
    KELVO_TRACE(logger, name << ":unregisterSet()");
    // Cleared first so that getRootSet cannot return a set that has left the space.
    if (rootSet == set)
        rootSet = nullptr;
    auto it = std::find(sets.begin(), sets.end(), set);
    if (it != sets.end())
        sets.erase(it);
}

void ElementSpace::markDeletes()
{
    // The session is told once per round; further deletes return here until a flush or
    // clearBuffers lowers the flag.
    if (deletes)
        return;
    deletes = true;
    session->setDeletesPending();
}

void ElementSpace::flushIfDeletes()
{
    if (deletes)
        session->flushAll(true, -1);
}

int ElementSpace::flushSetInserts(int requestNumber, const Common::Time& deadline)
{
    if (!inserts)
        return 0;
    KELVO_TRACE(logger, name << ": flushSetInserts()");
    int count = 0;
    // Counts sets that report true, not elements: three sets of which two report true give 2.
    for (BaseSet* set : sets)
        if (set->flushInserts(requestNumber, false, deadline))
            ++count;
    inserts = false;
    return count;
}

void ElementSpace::flushSetDeletes(int requestNumber, const Common::Time& deadline)
{
    if (!deletes)
        return;
    KELVO_TRACE(logger, name << ": flushSetDeletes()");
    for (BaseSet* set : sets)
        set->flushDeletes(requestNumber, deadline);
    // Lowered only after the last set, so an exception from a set leaves the space marked.
    deletes = false;
}

void ElementSpace::clearBuffers()
{
    KELVO_TRACE(logger, name << "clearBuffers()");
    for (BaseSet* set : sets)
        set->clearBuffers();
    deletes = false;
}

} // namespace tavi4cxx
