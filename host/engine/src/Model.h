#pragma once
// The in-memory model of one session and the operations on it. Callers hold the
// session's model mutex; nothing in here locks.
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "StoreColumn.h"
#include "kelvo3/Engine.h"
#include "kelvo3/Faults.h"

namespace kelvo3 {

enum class Kind { Set, Scalar, Data };
enum class VT { Double, Int, Element, String };

int valueTag(VT vt);
const char* vtName(VT vt);

// The labels of one root set: element number = position, 0 is always "".
// A replacement of the root set (clearFirst) drops the labels its first batch
// leaves out: they read as holes, but keep their text and number so that a later
// batch of the same replacement can bring them back, until the next replacement.
// Only the operations below change labels and isMember, which stay in step.
struct Space {
    std::string name;
    std::vector<std::string> labels{std::string()};
    std::vector<uint8_t> isMember{0};                 // per number: 1 for a label, 0 for a hole
    std::unordered_map<std::string, int32_t> byKey;   // upperKey(label) -> number, dropped ones included
    std::unordered_map<int32_t, std::string> dropped; // number -> label, left out by the last replacement
    int32_t members = 0;                              // labels that are not holes

    bool valid(int32_t e) const
    {
        return e > 0 && e < static_cast<int32_t>(isMember.size()) && isMember[e] != 0;
    }
    bool revivable(int32_t e) const { return !dropped.empty() && dropped.count(e) != 0; }
    int32_t find(const std::string& label) const; // 0 when absent (or dropped)
    int32_t add(const std::string& label);        // existing number, a dropped one revived, or a new one
    void addHole();                               // the next number, a hole for good
    void remove(int32_t e);                       // leaves a hole for good (member or dropped)
    void drop(int32_t e);                         // a member becomes a revivable hole
    void revive(int32_t e);                       // a dropped label becomes a member again
    void forgetDropped();                         // the dropped labels become holes for good
};

struct Ident {
    std::string name;
    int32_t type = 0;
    Kind kind = Kind::Set;
    int32_t version = 1;
    bool readOnly = false;
    bool listedChanged = false; // in Model::changed
    virtual ~Ident() = default;
};

struct SetId : Ident {
    Space* space = nullptr;  // borrowed; null for integer sets
    SetId* parent = nullptr; // borrowed; null for root sets
    std::vector<SetId*> children;
    std::vector<int32_t> elems; // subsets only, ascending
    bool integers = false;      // the built-in "Integers"

    bool contains(int32_t e) const
    {
        if (integers)
            return e >= INTEGER_MIN_ELNR && e <= INTEGER_MAX_ELNR;
        if (parent == nullptr)
            return space->valid(e);
        return std::binary_search(elems.begin(), elems.end(), e);
    }
    int32_t cardinality() const;
    const SetId* root() const;
    bool isRootLabelSet() const { return parent == nullptr && !integers; }
};

// Tests many element numbers against one set, each in O(1) for the orders a batch
// brings them in: a root set answers from its labels or its range; a subset keeps
// the position of the last number it found and looks there and one further before
// it searches, so numbers that repeat or step through the subset cost no search.
// Answers exactly as SetId::contains.
class MemberTest {
public:
    explicit MemberTest(const SetId& s) : set_(&s) {}
    bool operator()(int32_t e)
    {
        if (set_->parent == nullptr)
            return set_->contains(e);
        const std::vector<int32_t>& v = set_->elems;
        if (at_ < v.size()) {
            if (v[at_] == e)
                return true;
            if (at_ + 1 < v.size() && v[at_ + 1] == e) {
                ++at_;
                return true;
            }
        }
        at_ = static_cast<std::size_t>(std::lower_bound(v.begin(), v.end(), e) - v.begin());
        return at_ < v.size() && v[at_] == e;
    }
    // The first of n numbers, stride apart, that is not a member; n when all are.
    std::size_t firstOutside(const int32_t* numbers, std::size_t stride, std::size_t n);

private:
    const SetId* set_;   // borrowed
    std::size_t at_ = 0; // subsets: where the last number was looked for
};

struct ScalarId : Ident {
    VT vt = VT::Double;
    SetId* range = nullptr; // element scalars
    Value def, val;

    // What an element scalar falls back to when its value leaves the range: the
    // default while it is in the range, else the empty element.
    Value fallback() const;
};

// The column type of a store: plain values grow in place, texts in a vector.
template <class T>
using ColumnOf = std::conditional_t<std::is_trivially_copyable_v<T>, StoreColumn<T>, std::vector<T>>;

struct DataId : Ident {
    VT vt = VT::Double;
    SetId* range = nullptr; // element data
    std::vector<SetId*> domains;
    Value def;
    // Sparse store ordered by tuple (signed, first index most significant): keys holds
    // dim numbers per entry; one value column is used, by vt.
    StoreColumn<int32_t> keys;
    ColumnOf<double> dv;
    ColumnOf<int32_t> iv;
    ColumnOf<std::string> sv;

    int dim() const { return static_cast<int>(domains.size()); }
    std::size_t count() const { return dim() == 0 ? 0 : keys.size() / dim(); }
};

// A view's restriction per index: fixed to an element and/or within sets.
struct Level {
    bool fixed = false;
    int32_t element = 0;
    std::vector<const SetId*> within;
};

struct ViewFilter {
    std::vector<Level> levels;
    std::vector<int> freeIdx; // indices not fixed, ascending
    int leadingFixed = 0;     // how many first indices are fixed
};

struct ArgDef {
    std::string name; // the argument's own name
    Ident* ident = nullptr;
    enum InOut { Input, Output, InOut } inout = Input;
};

struct Step {
    enum Kind {
        Sleep,
        Result,
        Assign,
        Scale,
        Sum,
        Copy,
        Insert,
        Remove,
        Empty,
        Fail,
        Crash,
        Hang,
        IgnoreCancel,
        Shutdown,
        Arm
    } kind = Sleep;
    Ident* target = nullptr;
    Ident* other = nullptr; // sum into, copy into
    nlohmann::json value;   // assign value, insert/remove label
    nlohmann::json tuple;   // assign tuple (array) or null
    bool hasTuple = false;
    double number = 0; // scale by
    int64_t ms = 0;
    int32_t result = 0;
    int32_t code = 0;
    std::string message;
    Fault fault;
};

struct ProcDef {
    std::string name;
    std::vector<ArgDef> args;
    std::vector<Step> steps;
};

struct Model {
    std::vector<std::unique_ptr<Space>> spaces;
    std::vector<std::unique_ptr<Ident>> idents;
    std::unordered_map<std::string, Ident*> byKey;
    std::unordered_map<std::string, Space*> spaceByKey;
    std::vector<std::unique_ptr<ProcDef>> procs;
    std::unordered_map<std::string, ProcDef*> procByKey;
    std::vector<Fault> faults; // the project's list
    SetId* integers = nullptr;

    // Changes since the last getChanged, each once, in the order they
    // came (a write lists its identifier without a lookup by name).
    std::vector<Ident*> changed;
    std::set<std::string> changedSpaces;

    Model();
    Ident* find(const std::string& name) const;
    SetId* findSet(const std::string& name) const;
    void touch(Ident* id);
    void touch(Space* space);
};

// Text for an element number that is not a member of s ("" when it is).
std::string elementProblem(const SetId& s, int32_t e);

// Set operations: validate everything first, apply only when all is valid. Each is
// linear in the batch and in the part of the set from the batch's first element on:
// sorted batches are not sorted again, and are appended or merged in place.
// On a root label set, clearFirst drops the labels the batch leaves out (holes that
// later inserts of the same replacement may revive by number, see Space).
Status insertElements(Model& m, SetId& s, const std::vector<int32_t>& elements, bool clearFirst);
Status deleteElements(Model& m, SetId& s, const std::vector<int32_t>& elements);
Status emptySet(Model& m, SetId& s);
std::vector<int32_t> setElements(const SetId& s); // ascending; not for "Integers"

// Store operations.
std::size_t lowerBound(const DataId& d, const int32_t* key);
bool keyMatches(const ViewFilter* f, const int32_t* key);
int32_t countMatching(const DataId& d, const ViewFilter* f);
void eraseMatching(Model& m, DataId& d, const ViewFilter* f); // touches d if anything went
Value storedValue(const DataId& d, std::size_t entry);
bool isDefault(const DataId& d, const Value& v);
bool sameValue(VT vt, const Value& a, const Value& b);

template <class T>
ColumnOf<T>& column(DataId& d);
template <>
inline ColumnOf<double>& column<double>(DataId& d)
{
    return d.dv;
}
template <>
inline ColumnOf<int32_t>& column<int32_t>(DataId& d)
{
    return d.iv;
}
template <>
inline ColumnOf<std::string>& column<std::string>(DataId& d)
{
    return d.sv;
}
template <class T>
const ColumnOf<T>& column(const DataId& d)
{
    return column<T>(const_cast<DataId&>(d));
}
template <class T>
T defaultOf(const DataId& d);
template <>
inline double defaultOf<double>(const DataId& d)
{
    return d.def.dval;
}
template <>
inline int32_t defaultOf<int32_t>(const DataId& d)
{
    return d.def.ival;
}
template <>
inline std::string defaultOf<std::string>(const DataId& d)
{
    return d.def.sval;
}

inline int compareKeys(const int32_t* a, const int32_t* b, int dim)
{
    for (int i = 0; i < dim; ++i) {
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

// Typed batch write of full tuples (already validated); values equal to the default
// remove the entry; a later duplicate in the batch wins. A batch beyond the last
// entry is appended; any other is merged in place (existing tuples overwritten or
// dropped on the way forward, new ones put in from the back), so the cost is the
// batch plus the entries from its first tuple on. A batch in order is not sorted.
// run is where the stored tuples equal the batch's one for one (storedRun), noRun when
// they do not: such a batch is copied over in one pass unless a value is the default.
template <class T>
void applyBatch(DataId& d, const std::vector<int32_t>& keys, const std::vector<T>& values, std::size_t run);
// The first entry of the run of stored tuples that n full tuples in keys equal one for
// one, in order (as a dense write over stored values brings them); noRun when none does.
constexpr std::size_t noRun = static_cast<std::size_t>(-1);
std::size_t storedRun(const DataId& d, const int32_t* keys, std::size_t n);
template <class T>
void applyBatch(DataId& d, const std::vector<int32_t>& keys, const std::vector<T>& values)
{
    applyBatch(d, keys, values, storedRun(d, keys.data(), values.size()));
}

// Checks a full tuple against the domains (and the view's restrictions): "" when fine.
std::string tupleProblem(const DataId& d, const ViewFilter* f, const int32_t* key);
// The first of n full tuples that is not within the domains, or n.
std::size_t firstBadTuple(const DataId& d, const ViewFilter* f, const int32_t* keys, std::size_t n);
// Checks a value for d or a scalar: tag and, for elements, the range. "" when fine.
std::string valueProblem(VT vt, const SetId* range, const Value& v);

// Copies src's contents into dst (same kind and value type); entries outside dst's
// domains or range are left out. Touches dst.
Status copyContents(Model& m, const Ident& src, Ident& dst);
// Resets an identifier to its empty state (sets lose all elements).
Status emptyIdent(Model& m, Ident& id);

// Element of a range set written in a project or a step: label text or integer.
// 0 for "" (the empty element).
bool elementFromJson(const SetId& range, const nlohmann::json& j, int32_t& out, std::string& error);
// A value for vt from JSON (project files, steps).
bool valueFromJson(VT vt, const SetId* range, const nlohmann::json& j, Value& out, std::string& error);
// A set member named in JSON: label text for label sets, integer for integer sets.
bool memberFromJson(const SetId& s, const nlohmann::json& j, int32_t& out, std::string& error);

// The run queue of a session: procedures run one after another on one thread.
struct Core;
class Worker {
public:
    struct Job {
        ProcDef* procedure = nullptr;
        int32_t requestNr = 0;
        std::vector<std::string> arguments;
        RunCallbacks callbacks;
    };
    explicit Worker(Core& core) : core_(core) {}
    ~Worker();
    void submit(Job job);
    void cancel(ProcDef* procedure); // the current run of that procedure, if any
    void stop();                     // cancels everything and joins

private:
    friend struct RunContext;
    void loop();
    Core& core_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Job> queue_;
    ProcDef* current_ = nullptr;
    bool cancelRequested_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

struct Core {
    std::mutex mutex; // the model mutex
    Settings settings;
    Hooks hooks;
    std::shared_ptr<FaultSet> hostFaults;
    FaultSet sessionFaults;
    std::unique_ptr<Model> model;
    int32_t maxTransmit = 1048576;
    bool sessionClosed = false;
    std::vector<std::weak_ptr<DataObject>> dataObjects;
    std::vector<std::weak_ptr<IteratorObject>> iteratorObjects;
    std::vector<std::weak_ptr<ElementSpaceObject>> spaceObjects;
    std::vector<std::weak_ptr<ProcedureObject>> procedureObjects;
    Worker worker{*this};

    // Marks the session's data, element-space and iterator objects closed (and procedures).
    void closeAllLocked(bool procedures);
};

// Runs one job's steps; defined with the procedures.
void runJob(Core& core, Worker::Job& job, const std::function<bool()>& cancelled,
            const std::function<bool(int64_t ms, bool ignoreCancel)>& sleep);

// Project loading: the model or an error status naming the file and the JSON path.
Status loadProject(const std::string& path, std::unique_ptr<Model>& out);

} // namespace kelvo3
