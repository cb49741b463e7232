/*
 * Keeps raw pointers to a session's open objects and passes flush, change and close operations on
 * to them. Identifiers, procedures and element spaces sit in maps ordered by
 * caseInsensitiveCompare, so loops over them run in name order. Tuples, filters and elements sit
 * in id registries, and flush admins in a vector whose order is that of registration. A flush goes
 * through the spaces and the admins with a request number, and renumberHolders and renumberBuffers
 * then replace temporary numbers. Teardown functions detach objects before deleting them, because
 * objects may unregister themselves while they close.
 */
#include "SessionRegistry.h"

#include <algorithm>
#include <climits>
#include <strings.h>

#include "BaseData.h"
#include "ElementSpace.h"
#include "IntegerRootSet.h"
#include "Logging.h"
#include "Procedure.h"

KELVO_DEFINE_LOGGER("tavi4cxx.Session")

namespace tavi4cxx {

RegisteredObject::~RegisteredObject() = default;
FlushAdmin::~FlushAdmin() = default;

int caseInsensitiveCompare(const std::string& a, const std::string& b)
{
    // Only the common length is compared here: "Sales" and "SALES2" tie over 5 characters, then
    // the lengths give 5 - 6 = -1, so the shorter name sorts first.
    const int c = strncasecmp(a.c_str(), b.c_str(), std::min(a.size(), b.size()));
    if (c != 0)
        return c;
    // The sizes are unsigned, so subtracting them directly would wrap for a shorter a; the signed
    // difference is then clamped because a plain narrowing to int could change its sign.
    const long long diff = static_cast<long long>(a.size()) - static_cast<long long>(b.size());
    return static_cast<int>(std::clamp<long long>(diff, INT_MIN, INT_MAX));
}

// ---------------------------------------------------------- identifiers

const SessionRegistry::DataEntry* SessionRegistry::findData(const std::string& name) const
{
    auto it = data_.find(name);
    return it == data_.end() ? nullptr : &it->second;
}

Procedure* SessionRegistry::findProcedure(const std::string& name) const
{
    auto it = procedures_.find(name);
    return it == procedures_.end() ? nullptr : it->second;
}

void SessionRegistry::addData(BaseData* d)
{
    // Another object already under this name is replaced in the entry but not deleted, and the key
    // keeps the spelling it was first inserted with.
    data_[d->getName()].data = d;
    d->setClosedBySession(false);
}

void SessionRegistry::addProcedure(Procedure* p)
{
    procedures_[p->getName()] = p;
    p->setClosedBySession(false);
}

void SessionRegistry::remove(InternalObject* o)
{
    if (!o)
        return;
    const std::string name = o->getName();
    if (auto* data = dynamic_cast<BaseData*>(o)) {
        auto it = data_.find(name);
        // Only the registered object itself gives its name up.
        if (it != data_.end() && it->second.data == data)
            data_.erase(it);
    } else if (auto* procedure = dynamic_cast<Procedure*>(o)) {
        auto it = procedures_.find(name);
        // A procedure replaced by a later one of the same name must not erase its successor's
        // entry.
        if (it != procedures_.end() && it->second == procedure)
            procedures_.erase(it);
    }
}

void SessionRegistry::takeChanged(std::vector<kelvo::IData*>* changed)
{
    for (auto& entry : data_) {
        BaseData* data = entry.second.data;
        if (!data)
            continue;
        if (changed && data->isChanged())
            changed->push_back(data);
        // The flag is cleared even when no list was given, so a change skipped here is not
        // reported by a later call.
        data->setChanged(false);
    }
}

void SessionRegistry::applyDataChanges(const std::vector<TAVI::DataChange>& changes)
{
    for (const TAVI::DataChange& change : changes) {
        auto it = data_.find(change.DataName);
        if (it == data_.end() || !it->second.data) {
            KELVO_WARN(logger, "data '" << change.DataName << "' is no longer active, ignoring onDataChange");
            continue;
        }
        // This overwrites the flag instead of adding to it: an identifier without user references
        // ends up unchanged even if it was marked before.
        it->second.data->setChanged(it->second.data->hasUserReferences());
        it->second.data->onChanged(change.DataVersion);
    }
}

void SessionRegistry::clearFlushes()
{
    for (auto& entry : data_)
        if (entry.second.data)
            entry.second.data->clearFlushes();
}

void SessionRegistry::dropProcedureArguments()
{
    for (auto& entry : procedures_)
        entry.second->dropArguments();
}

// ------------------------------------------------------- element spaces

ElementSpace* SessionRegistry::findSpace(const std::string& name) const
{
    auto it = spaces_.find(name);
    return it == spaces_.end() ? nullptr : it->second;
}

void SessionRegistry::applySpaceChanges(const std::vector<std::string>& names)
{
    // Names without a registered space are skipped silently.
    for (const std::string& name : names)
        if (ElementSpace* space = findSpace(name))
            space->onChanged();
}

void SessionRegistry::realizeLabels(int requestNumber)
{
    // The loops over spaces call through each pointer unchecked, so addSpace must never be given
    // null.
    for (auto& entry : spaces_)
        entry.second->realizeLabels(requestNumber);
}

int SessionRegistry::flushSetInserts(int requestNumber, const Common::Time& deadline)
{
    int sent = 0;
    for (auto& entry : spaces_)
        sent += entry.second->flushSetInserts(requestNumber, deadline);
    return sent;
}

void SessionRegistry::flushSetDeletes(int requestNumber, const Common::Time& deadline)
{
    for (auto& entry : spaces_)
        entry.second->flushSetDeletes(requestNumber, deadline);
}

void SessionRegistry::clearSpaceBuffers()
{
    for (auto& entry : spaces_)
        entry.second->clearBuffers();
}

// ---------------------------------------------------- id-registered objects

void SessionRegistry::renumberHolders(const RenumberTable* table)
{
    // Filters are left out because a RegisteredObject holds no element numbers to renumber.
    tuples_.forEach([&](ElementHolder& tuple) { tuple.renumber(table); });
    elements_.forEach([&](ElementHolder& element) { element.renumber(table); });
}

void SessionRegistry::invalidateHolders()
{
    tuples_.forEach([](ElementHolder& tuple) { tuple.invalidate(); });
    elements_.forEach([](ElementHolder& element) { element.invalidate(); });
}

void SessionRegistry::deleteIdObjects()
{
    tuples_.deleteAll();
    filters_.deleteAll();
    elements_.deleteAll();
}

// ------------------------------------------------------------ flush admins

void SessionRegistry::removeFlushAdmin(FlushAdmin* admin)
{
    // Erases one occurrence only; addFlushAdmin does not check for duplicates, so an admin added
    // twice stays registered once.
    auto it = std::find(admins_.begin(), admins_.end(), admin);
    if (it != admins_.end())
        admins_.erase(it);
}

void SessionRegistry::cancelFlushes(FlushAdmin* except)
{
    for (FlushAdmin* admin : admins_)
        if (admin != except)
            admin->cancelFlushes();
}

void SessionRegistry::renumberBuffers(const RenumberTable& table)
{
    for (FlushAdmin* admin : admins_)
        admin->renumberBuffers(table);
}

void SessionRegistry::storeCurrentFlushers(int requestNumber, const Common::Time& deadline)
{
    // An admin must not register or unregister itself during this call, since changing the vector
    // can invalidate the iterators.
    for (auto it = admins_.rbegin(); it != admins_.rend(); ++it)
        (*it)->storeCurrentFlusher(requestNumber, deadline);
}

void SessionRegistry::clearAdminBuffers()
{
    for (auto it = admins_.rbegin(); it != admins_.rend(); ++it)
        (*it)->clearBuffers();
    // A cleared admin has to register again before later flushes reach it.
    admins_.clear();
}

void SessionRegistry::releaseEmptyAdminBuffers()
{
    // Survivors are collected in their old order, which the newest-first loops depend on.
    std::vector<FlushAdmin*> kept;
    for (FlushAdmin* admin : admins_)
        if (admin->releaseEmptyBuffers())
            kept.push_back(admin);
    admins_.swap(kept);
}

// --------------------------------------------------------------- teardowns

void SessionRegistry::closeData(const Step& step)
{
    // With the map emptied first, an object that unregisters itself while closing finds no entry
    // and cannot invalidate this loop. Anything registered meanwhile lands in the fresh map and is
    // not closed by this call.
    DataRegistry taken;
    taken.swap(data_);
    for (auto& entry : taken) {
        BaseData* data = entry.second.data;
        if (!data)
            continue;
        data->setClosedBySession(true);
        // Only the close hook runs through step, which has to contain its exceptions: one that
        // escaped would skip this delete and the entries still held only by taken.
        step([&] { data->onSessionClose(); });
        delete data;
    }
}

void SessionRegistry::closeProcedures(const Step& step)
{
    ProcedureRegistry taken;
    taken.swap(procedures_);
    for (auto& entry : taken) {
        Procedure* procedure = entry.second;
        procedure->setClosedBySession(true);
        step([&] { procedure->onSessionClose(); });
        delete procedure;
    }
}

void SessionRegistry::deleteSpaces()
{
    ElementSpaceRegistry taken;
    taken.swap(spaces_);
    // The same detaching as in closeData, but spaces have no close hook.
    for (auto& entry : taken)
        delete entry.second;
}

void SessionRegistry::deleteBuiltInIntegers()
{
    // The name alone does not decide: a host identifier called "integers" matches the key too, and
    // the cast leaves it registered.
    auto integers = data_.find("Integers");
    if (integers != data_.end() && dynamic_cast<IntegerRootSet*>(integers->second.data)) {
        BaseData* set = integers->second.data;
        // The entry goes before the object, so the map never holds a pointer to a deleted set.
        data_.erase(integers);
        delete set;
    }
    auto integerSpace = spaces_.find("Integers");
    if (integerSpace != spaces_.end() && integerSpace->second->isIntegerSpace()) {
        ElementSpace* space = integerSpace->second;
        spaces_.erase(integerSpace);
        delete space;
    }
}

} // namespace tavi4cxx
