#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Common/Time.h"
#include "IdRegistry.h"
#include "SessionObjects.h"
#include "TAVI/Records.h"

namespace kelvo {
class IData;
}

namespace tavi4cxx {

class BaseData;
class ElementSpace;
class InternalObject;
class Procedure;

// Order of the name registries: strncasecmp over the shorter name, then the
// difference of the lengths, so names differing only in case are one key.
int caseInsensitiveCompare(const std::string& a, const std::string& b);

struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const
    {
        return caseInsensitiveCompare(a, b) < 0;
    }
};

// Every object a session has open: identifiers and procedures by name,
// element spaces by name, tuples, filters and stand-alone elements by id,
// and the multi-dimensional identifiers with write buffers in the order they
// registered. The teardowns delete what they take out; the registry's own
// end leaves the objects alone. Application thread only.
class SessionRegistry {
public:
    struct DataEntry {
        BaseData* data = nullptr;
    };
    using DataRegistry = std::map<std::string, DataEntry, CaseInsensitiveLess>;
    using ProcedureRegistry = std::map<std::string, Procedure*, CaseInsensitiveLess>;
    using ElementSpaceRegistry = std::map<std::string, ElementSpace*, CaseInsensitiveLess>;

    SessionRegistry() = default;
    SessionRegistry(const SessionRegistry&) = delete;
    SessionRegistry& operator=(const SessionRegistry&) = delete;

    // --- identifiers and procedures ---
    const DataRegistry& data() const { return data_; }
    const ProcedureRegistry& procedures() const { return procedures_; }
    // The entry of that name, or null.
    const DataEntry* findData(const std::string& name) const;
    Procedure* findProcedure(const std::string& name) const;
    // data_[d's name].data := d; the session no longer closes it.
    void addData(BaseData* d);
    void addProcedure(Procedure* p);
    // Erases the object's entry when that entry is this object; null, a
    // missing entry and an entry of another object do nothing.
    void remove(InternalObject* o);
    // Appends the changed identifiers to changed (when given), in name
    // order, and clears every changed flag.
    void takeChanged(std::vector<kelvo::IData*>* changed);
    // The host's change list: each named identifier takes its new version;
    // its changed flag tells whether the application holds it.
    void applyDataChanges(const std::vector<TAVI::DataChange>& changes);
    void clearFlushes();
    // Procedures let the identifiers of their argument caches go.
    void dropProcedureArguments();

    // --- element spaces ---
    const ElementSpaceRegistry& spaces() const { return spaces_; }
    ElementSpace* findSpace(const std::string& name) const;
    void addSpace(const std::string& name, ElementSpace* space) { spaces_[name] = space; }
    void applySpaceChanges(const std::vector<std::string>& names);
    // The stages of a flush, every space in name order; flushSetInserts
    // counts the sets that sent inserts.
    void realizeLabels(int requestNumber);
    int flushSetInserts(int requestNumber, const Common::Time& deadline);
    void flushSetDeletes(int requestNumber, const Common::Time& deadline);
    void clearSpaceBuffers();

    // --- tuples, filters, stand-alone elements ---
    IdRegistry<ElementHolder>& tuples() { return tuples_; }
    IdRegistry<RegisteredObject>& filters() { return filters_; }
    IdRegistry<ElementHolder>& elements() { return elements_; }
    void renumberHolders(const RenumberTable* table);
    void invalidateHolders();
    void deleteIdObjects();

    // --- identifiers with write buffers ---
    const std::vector<FlushAdmin*>& flushAdmins() const { return admins_; }
    void addFlushAdmin(FlushAdmin* admin) { admins_.push_back(admin); }
    void removeFlushAdmin(FlushAdmin* admin);
    void forgetFlushAdmins() { admins_.clear(); }
    // Every admin but except (null: every one) cancels its flushes.
    void cancelFlushes(FlushAdmin* except = nullptr);
    void renumberBuffers(const RenumberTable& table);
    // The newest writer first.
    void storeCurrentFlushers(int requestNumber, const Common::Time& deadline);
    // Every admin, the newest first, drops its buffers and is forgotten.
    void clearAdminBuffers();
    // Every admin releases its emptied buffers; those with unsent writes stay.
    void releaseEmptyAdminBuffers();

    // --- teardowns ---
    // Runs one teardown step, so that a failure does not stop the others.
    using Step = std::function<void(const std::function<void()>& body)>;
    // Takes every identifier (procedure) out and deletes it after its
    // onSessionClose, which runs through step.
    void closeData(const Step& step);
    void closeProcedures(const Step& step);
    void deleteSpaces();
    // What no host knows: the built-in "Integers" set and space.
    void deleteBuiltInIntegers();

private:
    DataRegistry data_;
    ProcedureRegistry procedures_;
    ElementSpaceRegistry spaces_;
    IdRegistry<ElementHolder> tuples_;
    IdRegistry<RegisteredObject> filters_;
    IdRegistry<ElementHolder> elements_;
    std::vector<FlushAdmin*> admins_;
};

} // namespace tavi4cxx
