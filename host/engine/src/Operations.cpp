// The operations the servants call: one per protocol request.
#include <sys/stat.h>

#include <algorithm>

#include "Model.h"

namespace kelvo3 {

namespace {

using Lock = std::unique_lock<std::mutex>;

// The lists hold weak pointers, so being listed does not keep an object alive; closeAllLocked uses
// them to reach what clients still hold. The caller must hold the model lock, which guards the
// lists.
template <class T>
void remember(std::vector<std::weak_ptr<T>>& list, const std::shared_ptr<T>& p)
{
    // n & (n - 1) is zero for powers of two, so expired entries are swept when the list stands at
    // 64, 128, 256 and so on. A sweep costs the whole list, and this spacing keeps the average
    // cost of an append small. With 60 of 64 entries expired, the list shrinks to 4 and then grows
    // to 5.
    if (list.size() >= 64 && (list.size() & (list.size() - 1)) == 0)
        list.erase(
            std::remove_if(list.begin(), list.end(), [](const std::weak_ptr<T>& w) { return w.expired(); }),
            list.end());
    list.push_back(p);
}

Status closedError(const std::string& what)
{
    return Status::error(StateConflict, what + ": the object is closed.");
}

Status noProject()
{
    return Status::error(StateConflict, "No project is open in this session.");
}

// Called under the model lock: why the session cannot answer about its model, or ok.
Status checkModelOpen(const Core& core)
{
    // The closed session is tested first because Session::close leaves the model in place; the
    // model pointer alone would not reveal it.
    if (core.sessionClosed)
        return closedError("Session");
    if (!core.model)
        return noProject();
    return {};
}

// stat follows symbolic links, so a link to a regular file counts. A directory, a missing path or
// a failing stat gives false.
bool isFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Number of names per chunk so that one chunk stays within the transmit size.
std::vector<std::pair<std::size_t, std::size_t>> labelChunks(const std::vector<std::string>& labels,
                                                             int fixed, int32_t maxTransmit)
{
    std::vector<std::pair<std::size_t, std::size_t>> r; // (offset, count)
    std::size_t i = 0;
    while (i < labels.size()) {
        std::size_t start = i, bytes = 0;
        // A positive fixed count takes precedence and ignores the transmit size; the last chunk
        // may then be shorter.
        if (fixed > 0) {
            i = std::min(labels.size(), i + static_cast<std::size_t>(fixed));
        } else {
            // The body runs before the test, so a chunk takes at least one label even when that
            // label alone exceeds the limit; otherwise the outer loop would not advance. With a
            // limit of 64 and labels of 20 bytes, each counts 28: two make 56, a third would make
            // 84, so chunks hold two labels.
            do {
                bytes += labels[i].size() + 8;
                ++i;
            } while (i < labels.size() &&
                     bytes + labels[i].size() + 8 <= static_cast<std::size_t>(maxTransmit));
        }
        r.emplace_back(start, i - start);
    }
    return r;
}

// The three casts below check the kind tag first and give null for another kind, so callers test
// the result instead of the kind. The identifier itself must not be null.
DataId* asData(Ident* id)
{
    return id->kind == Kind::Data ? static_cast<DataId*>(id) : nullptr;
}
SetId* asSet(Ident* id)
{
    return id->kind == Kind::Set ? static_cast<SetId*>(id) : nullptr;
}
ScalarId* asScalar(Ident* id)
{
    return id->kind == Kind::Scalar ? static_cast<ScalarId*>(id) : nullptr;
}

// Number of elements a caller must give per tuple: every index without a view, otherwise those the
// view leaves free. It is 0 for a view that fixes all of them.
int freeCount(const DataId& d, const ViewFilter* f)
{
    return f ? static_cast<int>(f->freeIdx.size()) : d.dim();
}

// Full tuple from the free indices of a view.
void fullKey(const DataId& d, const ViewFilter* f, const int32_t* freeKey, int32_t* out)
{
    if (!f) {
        std::copy(freeKey, freeKey + d.dim(), out);
        return;
    }
    // k moves on at free levels only. With three indices and the middle one fixed to 7, the free
    // key (3, 5) becomes (3, 7, 5). freeKey must hold freeCount numbers; callers check that
    // beforehand.
    std::size_t k = 0;
    for (int i = 0; i < d.dim(); ++i)
        out[i] = f->levels[i].fixed ? f->levels[i].element : freeKey[k++];
}

// Whether s is the set within or a subset below it.
bool isWithin(const SetId& s, const SetId& within)
{
    // Sets are compared by address while walking up the parents, so a set counts as within itself,
    // and an unrelated set with the same elements does not.
    for (const SetId* t = &s; t; t = t->parent)
        if (t == &within)
            return true;
    return false;
}

Status scalarViewIterator(const std::string& name)
{
    return Status::error(InvalidUse, name + ": every index is fixed; a scalar view has no iterator.");
}

// Merges the restrictions asked for with those of the view being opened on (base, or null). A view
// can thus be narrowed further but not widened. The base is copied, not changed, and out is
// assigned only on success.
Status resolveFilter(const Model& m, const DataId& d, const ViewFilter* base, const FilterSpec& asked,
                     std::shared_ptr<ViewFilter>& out)
{
    // The filter has one entry for every index of the identifier, including those the base view
    // already fixes, so its length is compared with the full dimension and not with the free
    // count.
    const std::size_t dim = d.domains.size();
    if (asked.domains.size() != dim || asked.elements.size() != dim)
        return Status::error(InvalidUse, d.name + ": the filter has " + std::to_string(asked.domains.size()) +
                                             " domains and " + std::to_string(asked.elements.size()) +
                                             " elements for " + std::to_string(dim) + " indices.");
    auto f = std::make_shared<ViewFilter>();
    // Only the levels are taken over. freeIdx and leadingFixed start empty and are worked out
    // again at the end, since newly fixed levels change both.
    f->levels = base ? base->levels : std::vector<Level>(dim);
    for (std::size_t i = 0; i < dim; ++i) {
        Level& l = f->levels[i];
        const std::string where = d.name + ": filter index " + std::to_string(i) + ": ";
        // The level's domain: the identifier's, or what the view this one is opened on narrowed it to.
        const SetId* domain = l.within.empty() ? d.domains[i] : l.within.back();
        // An empty set name leaves the domain of this index as it is.
        if (!asked.domains[i].empty()) {
            const SetId* s = m.findSet(asked.domains[i]);
            if (!s)
                return Status::error(InvalidUse, where + "unknown set '" + asked.domains[i] + "'.");
            if (!isWithin(*s, *domain))
                return Status::error(InvalidUse, where + "the set '" + s->name + "' is neither the domain '" +
                                                     domain->name + "' nor below it.");
            // Naming the current domain again adds no restriction. Leaving it out keeps within
            // empty, which lets writeValues skip its tuple test for such a view.
            if (s != domain)
                l.within.push_back(s);
            domain = s;
        }
        const int32_t e = asked.elements[i];
        if (e != NO_RESTRICTION) {
            // Fixing an index again to the same element is accepted; a different element would
            // contradict the base view.
            if (l.fixed && l.element != e)
                return Status::error(InvalidUse, where + "the view already fixes element " +
                                                     std::to_string(l.element) + ".");
            l.fixed = true;
            l.element = e;
        }
        // Tested after both the domain and the element are merged, because an element fixed by the
        // base view may fall outside a domain that was narrowed just now.
        if (l.fixed && !domain->contains(l.element))
            return Status::error(InvalidUse, where + "fixed to an element outside its domain: " +
                                                 elementProblem(*domain, l.element));
    }
    // leadingFixed counts the unbroken run of fixed levels from index 0. For fixed, fixed, free,
    // fixed it is 2 and freeIdx is {2}. Iterators use that run as a key prefix in the sorted
    // tuples.
    bool leading = true;
    for (std::size_t i = 0; i < dim; ++i) {
        if (f->levels[i].fixed) {
            if (leading)
                ++f->leadingFixed;
        } else {
            leading = false;
            f->freeIdx.push_back(static_cast<int>(i));
        }
    }
    out = std::move(f);
    return {};
}

} // namespace

// Must be called with the model lock held. It sets closed_ directly, since EngineObject::close
// would lock the same non-recursive mutex again. Objects that clients still hold stay alive and
// answer with a closed error from then on.
void Core::closeAllLocked(bool procedures)
{
    auto closeAll = [](auto& list) {
        for (auto& w : list)
            if (auto p = w.lock())
                p->closed_ = true;
        list.clear();
    };
    closeAll(dataObjects);
    closeAll(iteratorObjects);
    closeAll(spaceObjects);
    // Procedure objects stay open when just the data is closed, as closeAllData does.
    if (procedures)
        closeAll(procedureObjects);
}

// ---------------- Session ----------------

Session::Session(Settings settings, std::shared_ptr<FaultSet> hostFaults, Hooks hooks)
    : core_(std::make_shared<Core>())
{
    core_->settings = std::move(settings);
    core_->hostFaults = std::move(hostFaults);
    core_->hooks = std::move(hooks);
}

// Objects handed out share the Core, so it can outlive the session. The worker is therefore
// stopped here and not left to the end of the Core.
Session::~Session()
{
    core_->worker.stop();
}

// Loading happens without the model lock, so reading a large project does not hold up other calls.
// The model is built aside and installed at the end; a failed load leaves the session without a
// project and free to try again.
Status Session::openProject(const std::string& projectName, int32_t maxTransmitSize)
{
    {
        // An early refusal that spares the load. It decides nothing for good, because the lock is
        // released before the file is read.
        Lock lock(core_->mutex);
        if (core_->sessionClosed)
            return closedError("Session");
        if (core_->model)
            return Status::error(StateConflict, "A project is already open in this session.");
    }
    if (projectName.empty())
        return Status::error(InvalidUse, "The project name is empty.");
    std::string path = projectName;
    // A relative name is taken from the project root if one is set, otherwise from the working
    // directory of the process.
    if (path[0] != '/' && !core_->settings.projectRoot.empty())
        path = core_->settings.projectRoot + "/" + path;
    if (!isFile(path)) {
        // The name as given wins over the one with the suffix. With root /p, the name demo is
        // tried as /p/demo and then as /p/demo.json.
        if (!isFile(path + ".json"))
            return Status::error(General, "Project file '" + path + "' not found (nor '" + path + ".json').");
        path += ".json";
    }
    std::unique_ptr<Model> model;
    Status s = loadProject(path, model);
    if (!s.ok())
        return s;
    Lock lock(core_->mutex);
    // Two callers may both have passed the first test and loaded a project. The one that gets here
    // first installs its model; the other is refused and its model is discarded.
    if (core_->model)
        return Status::error(StateConflict, "A project is already open in this session.");
    for (const Fault& f : model->faults)
        core_->sessionFaults.arm(f);
    core_->model = std::move(model);
    // At least 64, so zero and negative sizes are raised too. labelChunks casts the value to an
    // unsigned type, where a negative one would become a huge limit.
    core_->maxTransmit = std::max<int32_t>(maxTransmitSize, 64);
    return {};
}

// name and type go both ways: they carry the request in and come back as the identifier's own name
// and type code. On an error both keep the caller's values and out is empty.
Status Session::getData(std::string& name, int32_t& type, DataPtr& out)
{
    out.reset();
    Lock lock(core_->mutex);
    if (Status s = checkModelOpen(*core_); !s.ok())
        return s;
    Ident* id = core_->model->find(name);
    // The built-in set of integers is found by the model but answered as unknown, so no data
    // object is opened on it here.
    if (!id || id == core_->model->integers)
        return Status::error(InvalidUse, "Unknown identifier '" + name + "'.");
    // The request is a bit mask, so several kinds can be allowed at once, for example SetKind |
    // ScalarKind. A mask with none of the known bits is an error of its own, apart from an
    // identifier of the wrong kind.
    const int asked = type;
    if ((asked & (AnyKind | SetKind | ScalarKind | MultiDimKind)) == 0)
        return Status::error(InvalidUse, "Unknown identifier type request " + std::to_string(asked) + ".");
    if (!(asked & AnyKind)) {
        bool fits = (id->kind == Kind::Set && (asked & SetKind)) ||
                    (id->kind == Kind::Scalar && (asked & ScalarKind)) ||
                    (id->kind == Kind::Data && (asked & MultiDimKind));
        if (!fits)
            return Status::error(InvalidUse, "'" + id->name + "' is not of the kind asked for (" +
                                                 std::to_string(asked) + ").");
    }
    name = id->name;
    type = id->type;
    // A null filter means the whole identifier; views come from DataObject::openDataView.
    out = std::make_shared<DataObject>(core_, id, nullptr);
    remember(core_->dataObjects, out);
    return {};
}

// The lookup goes through upperKey, and name returns the spelling stored in the procedure. The
// object is remembered in a list of its own, which closeAllData leaves alone.
Status Session::getProcedure(std::string& name, ProcedurePtr& out)
{
    out.reset();
    Lock lock(core_->mutex);
    if (Status s = checkModelOpen(*core_); !s.ok())
        return s;
    auto it = core_->model->procByKey.find(upperKey(name));
    if (it == core_->model->procByKey.end())
        return Status::error(InvalidUse, "Unknown procedure '" + name + "'.");
    name = it->second->name;
    out = std::make_shared<ProcedureObject>(core_, it->second);
    remember(core_->procedureObjects, out);
    return {};
}

Status Session::getElementSpace(const std::string& name, ElementSpacePtr& out)
{
    out.reset();
    Lock lock(core_->mutex);
    if (Status s = checkModelOpen(*core_); !s.ok())
        return s;
    auto it = core_->model->spaceByKey.find(upperKey(name));
    if (it == core_->model->spaceByKey.end())
        return Status::error(InvalidUse, "Unknown element space '" + name + "'.");
    out = std::make_shared<ElementSpaceObject>(core_, it->second);
    remember(core_->spaceObjects, out);
    return {};
}

// Reading the changes also clears them: each call reports what was touched since the previous
// successful one. With two callers, a change goes to whichever asks first.
Status Session::getChanged(std::vector<DataChange>& data, std::vector<std::string>& spaces)
{
    data.clear();
    spaces.clear();
    Lock lock(core_->mutex);
    if (Status s = checkModelOpen(*core_); !s.ok())
        return s;
    std::vector<Ident*>& changed = core_->model->changed;
    // The list is in the order of the changes; sorting by name makes the answer independent of
    // that order.
    std::sort(changed.begin(), changed.end(),
              [](const Ident* a, const Ident* b) { return a->name < b->name; });
    for (Ident* id : changed) {
        data.push_back({id->name, id->version});
        // The flag is reset together with the emptied list, so that the two agree about which
        // identifiers are listed.
        id->listedChanged = false;
    }
    spaces.assign(core_->model->changedSpaces.begin(), core_->model->changedSpaces.end());
    changed.clear();
    core_->model->changedSpaces.clear();
    return {};
}

// Closes data objects, iterators and element spaces. The session, its model and its procedure
// objects stay open, and new data objects can be opened afterwards.
Status Session::closeAllData()
{
    Lock lock(core_->mutex);
    if (core_->sessionClosed)
        return closedError("Session");
    core_->closeAllLocked(false);
    return {};
}

// A second close is answered with an error. The flag is set before the worker is stopped, so calls
// arriving meanwhile are already refused. The model is not released here, since open handles still
// point into it.
Status Session::close()
{
    {
        Lock lock(core_->mutex);
        if (core_->sessionClosed)
            return closedError("Session");
        core_->sessionClosed = true;
        core_->closeAllLocked(true);
    }
    core_->worker.stop(); // without the model lock: a running step may need it
    return {};
}

// Faults armed in this session take precedence; the host-wide set, which may be absent, is asked
// only if none of them matches.
std::optional<Fault> Session::matchFault(std::string_view method, const std::string& name,
                                         std::optional<int32_t> requestNr, std::optional<int32_t> seqNr,
                                         std::optional<int32_t> view)
{
    if (auto f = core_->sessionFaults.match(method, name, requestNr, seqNr, view))
        return f;
    if (core_->hostFaults)
        return core_->hostFaults->match(method, name, requestNr, seqNr, view);
    return std::nullopt;
}

FaultSet& Session::faults()
{
    return core_->sessionFaults;
}

// ---------------- EngineObject ----------------

EngineObject::EngineObject(std::shared_ptr<Core> core) : core_(std::move(core)) {}
EngineObject::~EngineObject() = default;

// Reads the flags without locking, so the caller must hold the model lock. closed() is the form
// for callers without it; calling that one under the lock would deadlock.
bool EngineObject::isOpen() const
{
    return !closed_ && !core_->sessionClosed;
}

bool EngineObject::closed() const
{
    Lock lock(core_->mutex);
    return !isOpen();
}

// Only marks this object, so closing twice is harmless. The memory goes with the last shared
// pointer.
void EngineObject::close()
{
    Lock lock(core_->mutex);
    closed_ = true;
}

// ---------------- DataObject ----------------

DataObject::DataObject(std::shared_ptr<Core> core, Ident* ident, std::shared_ptr<const ViewFilter> filter)
    : EngineObject(std::move(core)),
      ident_(ident),
      filter_(std::move(filter))
{}
DataObject::~DataObject() = default;

const std::string& DataObject::name() const
{
    return ident_->name;
}
int32_t DataObject::typeCode() const
{
    return ident_->type;
}
// False for a plain scalar too, as that has no filter. No lock is needed: the filter is set in the
// constructor and this class does not change it later.
bool DataObject::scalarView() const
{
    return filter_ && filter_->freeIdx.empty();
}

// Declares lock in the scope of the calling method, so the model stays locked until that method
// returns. It expands to several statements and must stand directly in the function body, not as
// the branch of an if. The caller supplies the final semicolon.
#define KELVO3_OPEN_OR_RETURN                                                                                \
    Lock lock(core_->mutex);                                                                                 \
    if (!isOpen())                                                                                           \
    return closedError(ident_->name)

static Status wrongKind(const Ident& id, const char* what)
{
    return Status::error(InvalidUse, id.name + ": " + what + ".");
}

// Describes the object as the client sees it: fixed indices are left out. Three indices with the
// middle one fixed give dimension 2 and two set names in each list; a view that fixes everything
// gives dimension 0.
Status DataObject::initData(DataInfo& info)
{
    KELVO3_OPEN_OR_RETURN;
    DataId* d = asData(ident_);
    if (!d)
        return wrongKind(*ident_, "not a multi-dimensional identifier");
    const ViewFilter* f = filter_.get();
    info = DataInfo{};
    for (int i = 0; i < d->dim(); ++i) {
        if (f && f->levels[i].fixed)
            continue;
        const SetId* dom = d->domains[i];
        // The last entry of within is the narrowest set, because resolveFilter appends only sets
        // below the previous one.
        if (f && !f->levels[i].within.empty())
            dom = f->levels[i].within.back();
        info.rootSets.push_back(d->domains[i]->root()->name);
        info.domainSets.push_back(dom->name);
    }
    info.dimension = static_cast<int>(info.rootSets.size());
    info.readOnly = d->readOnly;
    return {};
}

// An empty parent name tells the client that this is a root set.
Status DataObject::initSetData(SetDataInfo& info)
{
    KELVO3_OPEN_OR_RETURN;
    SetId* s = asSet(ident_);
    if (!s)
        return wrongKind(*ident_, "not a set");
    info.parentSet = s->parent ? s->parent->name : std::string();
    info.readOnly = s->readOnly;
    return {};
}

// The value at the fixed tuple of a scalar view.
static Value viewValue(const DataId& d, const ViewFilter& f, bool& stored)
{
    // Every level must be fixed here, which the callers make sure of; otherwise element would be
    // read from a free level.
    std::vector<int32_t> key(d.dim());
    for (int i = 0; i < d.dim(); ++i)
        key[i] = f.levels[i].element;
    std::size_t pos = lowerBound(d, key.data());
    // lowerBound gives the first position not below the key, which may be a later tuple or the
    // end. Both the bound and the comparison are needed before the entry counts as stored.
    stored = pos < d.count() && compareKeys(&d.keys[pos * d.dim()], key.data(), d.dim()) == 0;
    return stored ? storedValue(d, pos) : d.def;
}

// Serves two cases with one answer: a real scalar, and a view of multi-dimensional data with every
// index fixed. For the view, a tuple that is not stored yields the default as its value.
Status DataObject::initScalar(Value& defaultValue, Value& value, bool& readOnly)
{
    KELVO3_OPEN_OR_RETURN;
    if (ScalarId* sc = asScalar(ident_)) {
        defaultValue = sc->def;
        value = sc->val;
        readOnly = sc->readOnly;
        return {};
    }
    DataId* d = asData(ident_);
    if (!d || !filter_ || !filter_->freeIdx.empty())
        return wrongKind(*ident_, "not a scalar or a scalar view");
    bool stored = false;
    defaultValue = d->def;
    value = viewValue(*d, *filter_, stored);
    readOnly = d->readOnly;
    return {};
}

// blockSize comes in as a wish and goes out as the size really used. dataVersion is read under the
// same lock, so it belongs to the state the iterator is opened on. The iterator shares the filter
// of this object.
Status DataObject::openIterator(int32_t& blockSize, int32_t& dataVersion, IteratorPtr& out)
{
    out.reset();
    KELVO3_OPEN_OR_RETURN;
    DataId* d = asData(ident_);
    if (!d)
        return wrongKind(*ident_, "not a multi-dimensional identifier");
    if (filter_ && filter_->freeIdx.empty())
        return scalarViewIterator(ident_->name);
    if (blockSize < 1)
        return Status::error(InvalidUse,
                             ident_->name + ": block size " + std::to_string(blockSize) + " is below 1.");
    // A cap of zero or less means no cap. With a cap of 1000, a request for 5000 returns 1000.
    if (core_->settings.maxBlock > 0)
        blockSize = std::min(blockSize, core_->settings.maxBlock);
    dataVersion = d->version;
    out = std::make_shared<IteratorObject>(core_, ident_, filter_, blockSize);
    remember(core_->iteratorObjects, out);
    return {};
}

// The filter given is applied on top of the one this object already has. The result belongs to the
// new iterator alone; the view of this object does not change.
Status DataObject::openFilteredIterator(const FilterSpec& filter, int32_t& blockSize, int32_t& dataVersion,
                                        IteratorPtr& out)
{
    out.reset();
    KELVO3_OPEN_OR_RETURN;
    DataId* d = asData(ident_);
    if (!d)
        return wrongKind(*ident_, "not a multi-dimensional identifier");
    std::shared_ptr<ViewFilter> f;
    if (Status s = resolveFilter(*core_->model, *d, filter_.get(), filter, f); !s.ok())
        return s;
    // Tested on the merged filter: a free index left by this object may have been fixed by the
    // request.
    if (f->freeIdx.empty())
        return scalarViewIterator(ident_->name);
    if (blockSize < 1)
        return Status::error(InvalidUse,
                             ident_->name + ": block size " + std::to_string(blockSize) + " is below 1.");
    if (core_->settings.maxBlock > 0)
        blockSize = std::min(blockSize, core_->settings.maxBlock);
    dataVersion = d->version;
    out = std::make_shared<IteratorObject>(core_, ident_, std::move(f), blockSize);
    remember(core_->iteratorObjects, out);
    return {};
}

Status DataObject::getCardinality(int32_t& cardinality)
{
    KELVO3_OPEN_OR_RETURN;
    if (SetId* s = asSet(ident_)) {
        cardinality = s->cardinality();
    } else if (ScalarId* sc = asScalar(ident_)) {
        // A scalar has no stored tuple to count, so it counts as 1 when its value differs from the
        // default and as 0 otherwise, in line with what find reports.
        cardinality = sameValue(sc->vt, sc->val, sc->def) ? 0 : 1;
    } else {
        DataId* d = asData(ident_);
        // With every index fixed there is one possible tuple, so a single lookup replaces the
        // count over the data.
        if (filter_ && filter_->freeIdx.empty()) {
            bool stored = false;
            viewValue(*d, *filter_, stored);
            cardinality = stored ? 1 : 0;
        } else {
            cardinality = countMatching(*d, filter_.get());
        }
    }
    return {};
}

// On a view, only the tuples that match its filter are erased; the rest of the identifier stays.
// Scalars and sets are passed whole to emptyIdent.
Status DataObject::empty()
{
    KELVO3_OPEN_OR_RETURN;
    Model& m = *core_->model;
    if (DataId* d = asData(ident_)) {
        if (d->readOnly)
            return Status::error(InvalidUse, d->name + ": Write attempt on read only data.");
        eraseMatching(m, *d, filter_.get());
        return {};
    }
    return emptyIdent(m, *ident_);
}

// each is called with the model lock held, so the callback must not call back into the session or
// its objects, or it would deadlock. It is called at least once: an empty set gives one chunk
// without elements, which lets the receiver see the end.
Status DataObject::getSetData(const std::function<void(ElementChunk&&)>& each)
{
    KELVO3_OPEN_OR_RETURN;
    SetId* s = asSet(ident_);
    if (!s)
        return wrongKind(*ident_, "not a set");
    const std::size_t per =
        core_->settings.chunk > 0
            ? static_cast<std::size_t>(core_->settings.chunk)
            : static_cast<std::size_t>(Wire::elementNumbersPerTransmission(core_->maxTransmit));
    // The set of integers has no list to send and is answered as one empty chunk.
    const std::size_t total = static_cast<std::size_t>(s->integers ? 0 : s->cardinality());
    ElementChunk chunk;
    // Must run after a chunk has been moved into each, because the moved-from chunk holds no
    // usable offset or elements.
    auto start = [&](std::size_t offset) {
        chunk.offset = static_cast<int32_t>(offset);
        chunk.elements.clear();
        chunk.elements.reserve(std::min(per, total - offset));
    };
    start(0);
    if (s->parent) {
        for (std::size_t i = 0; i < total; i += per) {
            start(i);
            chunk.elements.assign(s->elems.begin() + i, s->elems.begin() + std::min(total, i + per));
            // The final chunk is left for the call after the branches. With 5 elements and 2 per
            // chunk, offsets 0 and 2 are sent here and the chunk at offset 4, with one element, is
            // sent at the end.
            if (i + per < total)
                each(std::move(chunk));
        }
    } else if (!s->integers) {
        // A root set keeps no element list; its elements are the label numbers from 1 on. Empty
        // labels are gaps and are skipped, so offset counts the elements sent and can lag behind
        // e.
        const auto& labels = s->space->labels;
        std::size_t offset = 0;
        for (int32_t e = 1; e < static_cast<int32_t>(labels.size()); ++e) {
            if (labels[e].empty())
                continue;
            // A full chunk is sent only once another element turns up, so the call at the end has
            // an empty chunk only if the set is empty.
            if (chunk.elements.size() == per) {
                each(std::move(chunk));
                start(offset);
            }
            chunk.elements.push_back(e);
            ++offset;
        }
    }
    each(std::move(chunk)); // the last one, or the only one
    return {};
}

Status DataObject::getRange(std::string& rangeName)
{
    KELVO3_OPEN_OR_RETURN;
    const SetId* range = nullptr;
    if (ScalarId* sc = asScalar(ident_))
        range = sc->range;
    if (DataId* d = asData(ident_))
        range = d->range;
    // Stays null for sets and for values that are not elements, so one test covers both.
    if (!range)
        return wrongKind(*ident_, "has no range set (not element valued)");
    rangeName = range->name;
    return {};
}

// The tuple holds the free indices only. found is false both for a tuple without a stored value
// and for a scalar equal to its default; value is filled in either case with the value that
// applies.
Status DataObject::find(const std::vector<int32_t>& tuple, Value& value, bool& found)
{
    KELVO3_OPEN_OR_RETURN;
    found = false;
    if (ScalarId* sc = asScalar(ident_)) {
        if (!tuple.empty())
            return Status::error(InvalidUse, sc->name + ": a scalar is found with an empty tuple, not " +
                                                 std::to_string(tuple.size()) + " numbers.");
        value = sc->val;
        found = !sameValue(sc->vt, sc->val, sc->def);
        return {};
    }
    DataId* d = asData(ident_);
    if (!d)
        return wrongKind(*ident_, "has no values");
    const ViewFilter* f = filter_.get();
    // A view with every index fixed expects an empty tuple here.
    if (static_cast<int>(tuple.size()) != freeCount(*d, f))
        return Status::error(InvalidUse, d->name + ": a tuple of " + std::to_string(tuple.size()) +
                                             " numbers for " + std::to_string(freeCount(*d, f)) +
                                             " free indices.");
    std::vector<int32_t> key(d->dim());
    fullKey(*d, f, tuple.data(), key.data());
    // Checked before the lookup, so an element outside the domains is reported as an error instead
    // of being answered with the default.
    std::string p = tupleProblem(*d, f, key.data());
    if (!p.empty())
        return Status::error(InvalidUse, d->name + ": " + p);
    std::size_t pos = lowerBound(*d, key.data());
    found = pos < d->count() && compareKeys(&d->keys[pos * d->dim()], key.data(), d->dim()) == 0;
    value = found ? storedValue(*d, pos) : d->def;
    return {};
}

// Validates and applies one typed write of tuples (free indices of the view).
// Only the field of the tag, so stored values compare and copy cleanly.
static Value storedForm(VT vt, const Value& v)
{
    switch (vt) {
    case VT::Double: return Value::ofDouble(v.dval);
    case VT::Int: return Value::ofInt(v.ival);
    case VT::Element: return Value::ofElement(v.ival);
    case VT::String: return Value::ofString(v.sval);
    }
    return {};
}

// All checks come before applyBatch, so a refused batch leaves the data as it was. The caller
// holds the model lock and has matched T to the value type of d. The tuples hold only free
// indices, one after the other, in the order of the values.
template <class T>
static Status writeValues(Core& core, DataId& d, const ViewFilter* f, const std::vector<int32_t>& tuples,
                          const std::vector<T>& values)
{
    if (d.readOnly)
        return Status::error(InvalidUse, d.name + ": Write attempt on read only data.");
    const std::size_t free = static_cast<std::size_t>(freeCount(d, f));
    // The case of no free index is handled apart, as the remainder would divide by zero; such a
    // view takes no tuple numbers at all.
    if (free == 0 ? !tuples.empty() : tuples.size() % free != 0)
        return Status::error(InvalidUse, d.name + ": " + std::to_string(tuples.size()) +
                                             " tuple numbers are not a multiple of the " +
                                             std::to_string(free) + " free indices.");
    const std::size_t n = values.size();
    // With 2 free indices, 6 numbers make 3 tuples and need 3 values.
    if (free > 0 && tuples.size() / free != n)
        return Status::error(InvalidUse, d.name + ": " + std::to_string(tuples.size() / free) +
                                             " tuples but " + std::to_string(n) + " values.");
    // Without tuple numbers nothing ties the count of values to a count of tuples, so more than
    // one value is refused here.
    if (free == 0 && n > 1)
        return Status::error(InvalidUse, d.name + ": " + std::to_string(n) + " values for a single tuple.");
    const int dim = d.dim();
    const std::vector<int32_t>* keys = &tuples;
    std::vector<int32_t> expanded;
    // The fixed elements are filled in, since the data is stored by full tuples. For a view fixing
    // the first of two indices to 4, the numbers (1, 2) become (4, 1) and (4, 2). Without a view
    // the caller's numbers are used as they are, with no copy.
    if (f) {
        expanded.resize(n * dim);
        for (std::size_t i = 0; i < n; ++i)
            fullKey(d, f, tuples.data() + i * free, &expanded[i * dim]);
        keys = &expanded;
    }
    // Every stored tuple lies within the domains (what leaves a set takes its data
    // along), so a batch that rewrites a run of them one for one, as a dense write over
    // stored values does, is within them too: only a view's restrictions need a test.
    const bool restricted = f && std::any_of(f->levels.begin(), f->levels.end(),
                                             [](const Level& l) { return !l.within.empty(); });
    // The result serves twice: to skip the tuple test, and in applyBatch, which gets it along with
    // the keys.
    const std::size_t run = storedRun(d, keys->data(), n);
    if (run == noRun || restricted) {
        if (std::size_t i = firstBadTuple(d, f, keys->data(), n); i < n)
            return Status::error(InvalidUse, d.name + ": value " + std::to_string(i) + ": " +
                                                 tupleProblem(d, f, &(*keys)[i * dim]));
    }
    // Ints and elements share one C++ type, so the value type has to be tested at run time as
    // well. The range is checked for elements only, and 0 is let through without a test.
    if constexpr (std::is_same_v<T, int32_t>) {
        if (d.vt == VT::Element) {
            MemberTest inRange(*d.range);
            for (std::size_t i = 0; i < n; ++i)
                if (values[i] != 0 && !inRange(values[i]))
                    return Status::error(InvalidUse, d.name + ": value " + std::to_string(i) + ": " +
                                                         elementProblem(*d.range, values[i]));
        }
    }
    // An empty batch passes the checks but does not touch the identifier, so it is not reported as
    // changed.
    if (n == 0)
        return {};
    applyBatch<T>(d, *keys, values, run);
    core.model->touch(&d);
    return {};
}

Status DataObject::setScalarValue(const Value& value)
{
    KELVO3_OPEN_OR_RETURN;
    if (ScalarId* sc = asScalar(ident_)) {
        if (sc->readOnly)
            return Status::error(InvalidUse, sc->name + ": Write attempt on read only data.");
        std::string p = valueProblem(sc->vt, sc->range, value);
        if (!p.empty())
            return Status::error(InvalidUse, sc->name + ": " + p);
        // Writing the value a scalar already has is a success without effect: touch is not called
        // and no change is reported.
        if (!sameValue(sc->vt, sc->val, value)) {
            sc->val = storedForm(sc->vt, value);
            core_->model->touch(sc);
        }
        return {};
    }
    DataId* d = asData(ident_);
    if (!d || !filter_ || !filter_->freeIdx.empty())
        return wrongKind(*ident_, "not a scalar or a scalar view");
    std::string p = valueProblem(d->vt, d->range, value);
    if (!p.empty())
        return Status::error(InvalidUse, d->name + ": " + p);
    // A scalar view is written as a batch of one value without tuple numbers; writeValues fills in
    // the fixed tuple and makes the read-only check.
    const std::vector<int32_t> none;
    switch (d->vt) {
    case VT::Double: return writeValues<double>(*core_, *d, filter_.get(), none, {value.dval});
    case VT::Int:
    case VT::Element: return writeValues<int32_t>(*core_, *d, filter_.get(), none, {value.ival});
    case VT::String: return writeValues<std::string>(*core_, *d, filter_.get(), none, {value.sval});
    }
    return {};
}

Status DataObject::flushDoubles(const std::vector<int32_t>& tuples, const std::vector<double>& values)
{
    KELVO3_OPEN_OR_RETURN;
    DataId* d = asData(ident_);
    if (!d || d->vt != VT::Double)
        return wrongKind(*ident_, "does not hold double values");
    return writeValues<double>(*core_, *d, filter_.get(), tuples, values);
}

// Int and element values arrive in the same form. Whether an element belongs to the range set is
// checked in writeValues.
Status DataObject::flushInts(const std::vector<int32_t>& tuples, const std::vector<int32_t>& values)
{
    KELVO3_OPEN_OR_RETURN;
    DataId* d = asData(ident_);
    if (!d || (d->vt != VT::Int && d->vt != VT::Element))
        return wrongKind(*ident_, "does not hold int or element values");
    return writeValues<int32_t>(*core_, *d, filter_.get(), tuples, values);
}

// None of the value types is bool, so an open object refuses every such write, whatever the
// arguments are.
Status DataObject::flushBools(const std::vector<int32_t>&, const std::vector<bool>&)
{
    KELVO3_OPEN_OR_RETURN;
    return wrongKind(*ident_, "does not hold bool values");
}

Status DataObject::flushStrings(const std::vector<int32_t>& tuples, const std::vector<std::string>& values)
{
    KELVO3_OPEN_OR_RETURN;
    DataId* d = asData(ident_);
    if (!d || d->vt != VT::String)
        return wrongKind(*ident_, "does not hold string values");
    return writeValues<std::string>(*core_, *d, filter_.get(), tuples, values);
}

Status DataObject::flushInserts(const std::vector<int32_t>& elements, bool clearFirst)
{
    KELVO3_OPEN_OR_RETURN;
    SetId* s = asSet(ident_);
    if (!s)
        return wrongKind(*ident_, "not a set");
    return insertElements(*core_->model, *s, elements, clearFirst);
}

Status DataObject::flushDeletes(const std::vector<int32_t>& elements)
{
    KELVO3_OPEN_OR_RETURN;
    SetId* s = asSet(ident_);
    if (!s)
        return wrongKind(*ident_, "not a set");
    return deleteElements(*core_->model, *s, elements);
}

// The view combines the filter given with that of this object, so views can be opened on views. It
// has its own closed flag: closing this object later leaves the view open.
Status DataObject::openDataView(const FilterSpec& filter, DataPtr& out)
{
    out.reset();
    KELVO3_OPEN_OR_RETURN;
    DataId* d = asData(ident_);
    if (!d)
        return wrongKind(*ident_, "not a multi-dimensional identifier");
    std::shared_ptr<ViewFilter> f;
    if (Status s = resolveFilter(*core_->model, *d, filter_.get(), filter, f); !s.ok())
        return s;
    out = std::make_shared<DataObject>(core_, ident_, std::move(f));
    remember(core_->dataObjects, out);
    return {};
}

// ---------------- IteratorObject ----------------

IteratorObject::IteratorObject(std::shared_ptr<Core> core, Ident* ident,
                               std::shared_ptr<const ViewFilter> filter, int32_t blockSize)
    : EngineObject(std::move(core)),
      ident_(ident),
      filter_(std::move(filter)),
      blockSize_(blockSize)
{}
IteratorObject::~IteratorObject() = default;

// The cast needs multi-dimensional data, which both methods that open iterators check first.
// Elements travel as ints, so they share the default branch.
BlockKind IteratorObject::kind() const
{
    switch (static_cast<DataId*>(ident_)->vt) {
    case VT::Double: return BlockKind::Double;
    case VT::String: return BlockKind::String;
    default: return BlockKind::Int;
    }
}

// Starts a new pass from the first tuple. Requests numbered below firstValidRequestNr are dropped
// from now on, which sorts out those still under way from the previous pass. An empty from_ stands
// for the beginning.
Status IteratorObject::reset(int32_t firstValidRequestNr, int32_t& dataVersion)
{
    KELVO3_OPEN_OR_RETURN;
    firstValid_ = firstValidRequestNr;
    nextSeq_ = 0;
    from_.clear();
    fromInclusive_ = true;
    atEnd_ = false;
    dataVersion = ident_->version;
    return {};
}

// An error block takes a sequence number like any other, so the numbering within a pass has no
// gap.
Block IteratorObject::errorBlock(int32_t requestNr, Status status)
{
    Block b;
    b.requestNr = requestNr;
    b.seqNr = nextSeq_++;
    b.kind = kind();
    b.status = std::move(status);
    return b;
}

template <class T>
static void emit(const DataId& d, std::size_t entry, std::vector<T>& out)
{
    out.push_back(column<T>(d)[entry]);
}

// The caller holds the model lock and has checked that the object is open. Between blocks the
// position is kept as the last tuple sent, not as an index, because writes in the meantime can
// shift the entries.
Block IteratorObject::nextBlock(int32_t requestNr)
{
    const DataId& d = *static_cast<DataId*>(ident_);
    const ViewFilter* f = filter_.get();
    Block b;
    b.requestNr = requestNr;
    b.seqNr = nextSeq_++;
    b.kind = kind();
    // Past the end, further requests get empty blocks, still numbered in sequence, until reset or
    // a search starts a new pass.
    if (atEnd_)
        return b;
    const int dim = d.dim();
    const std::size_t n = d.count();
    std::size_t i = 0;
    std::vector<int32_t> prefix;
    if (f && f->leadingFixed > 0) {
        // The levels after the leading fixed ones get the smallest number, so the key sorts before
        // every tuple with that prefix. With three indices and the first fixed to 4, the scan
        // starts at (4, INT32_MIN, INT32_MIN).
        prefix.resize(dim, INT32_MIN);
        for (int k = 0; k < f->leadingFixed; ++k)
            prefix[k] = f->levels[k].element;
    }
    if (!from_.empty()) {
        i = lowerBound(d, from_.data());
        // After a block, from_ is the last tuple sent and must not be sent twice. If it was
        // deleted in the meantime, lowerBound already stands on its successor and nothing is
        // skipped. A search sets fromInclusive_, as the key itself may be a hit.
        if (!fromInclusive_ && i < n && compareKeys(&d.keys[i * dim], from_.data(), dim) == 0)
            ++i;
    } else if (!prefix.empty()) {
        i = lowerBound(d, prefix.data());
    }
    const std::size_t free = static_cast<std::size_t>(freeCount(d, f));
    const std::size_t want = static_cast<std::size_t>(blockSize_);
    // Bounded by the stored count, so a huge block size does not reserve more than the data could
    // fill.
    b.tuples.reserve(std::min(want, n) * free);
    std::size_t emitted = 0, last = 0;
    for (; i < n && emitted < want; ++i) {
        const int32_t* key = &d.keys[i * dim];
        // The tuples are sorted, so those with the prefix lie together and the first other one
        // ends the scan.
        if (!prefix.empty() && compareKeys(key, prefix.data(), f->leadingFixed) != 0)
            break;
        // Restrictions behind the prefix do not bound the range, so these tuples are tested one by
        // one. Skipped tuples do not count towards the block size.
        if (f && !keyMatches(f, key))
            continue;
        if (f) {
            for (int k : f->freeIdx)
                b.tuples.push_back(key[k]);
        } else {
            b.tuples.insert(b.tuples.end(), key, key + dim);
        }
        switch (d.vt) {
        case VT::Double: emit(d, i, b.doubles); break;
        case VT::Int:
        case VT::Element: emit(d, i, b.ints); break;
        case VT::String: emit(d, i, b.strings); break;
        }
        ++emitted;
        last = i;
    }
    // The end is noted when a block stays empty, not when it is short. Five matching tuples with
    // block size 2 give blocks of 2, 2, 1 and then 0.
    if (emitted == 0) {
        atEnd_ = true;
    } else {
        from_.assign(&d.keys[last * dim], &d.keys[last * dim] + dim);
        fromInclusive_ = false;
    }
    return b;
}

std::optional<Block> IteratorObject::requestNextBlock(int32_t requestNr)
{
    Lock lock(core_->mutex);
    // A request from before the last reset or search gets no block and uses up no sequence number,
    // so the current pass keeps its numbering. This comes before the test for a closed object, so
    // stale requests are dropped there too.
    if (requestNr < firstValid_)
        return std::nullopt;
    if (!isOpen())
        return errorBlock(requestNr, closedError(ident_->name));
    return nextBlock(requestNr);
}

// Restarts the pass at the first tuple not below the key and builds several blocks at once. They
// all carry the same request number and differ in their sequence numbers. An error is returned as
// a single block, so the receiver handles it like any other answer.
std::vector<Block> IteratorObject::requestSearchBlocks(int32_t firstValidRequestNr, int32_t nrBlocks,
                                                       const std::vector<int32_t>& key)
{
    Lock lock(core_->mutex);
    std::vector<Block> out;
    firstValid_ = firstValidRequestNr;
    nextSeq_ = 0;
    atEnd_ = false;
    if (!isOpen()) {
        out.push_back(errorBlock(firstValidRequestNr, closedError(ident_->name)));
        return out;
    }
    const DataId& d = *static_cast<DataId*>(ident_);
    const ViewFilter* f = filter_.get();
    Status bad;
    // A library keeps at most one ring of blocks requested; more would let one
    // request make the host build and send any number of blocks.
    if (nrBlocks < 1 || nrBlocks > Wire::MaxBlocksAhead + 1) {
        bad = Status::error(InvalidUse, d.name + ": " + std::to_string(nrBlocks) + " blocks asked for.");
    } else if (static_cast<int>(key.size()) != freeCount(d, f)) {
        bad = Status::error(InvalidUse, d.name + ": a search key of " + std::to_string(key.size()) +
                                            " numbers for " + std::to_string(freeCount(d, f)) +
                                            " free indices.");
    } else {
        // The key is just a starting point, so its elements need not lie in the domains or have
        // data; the scan begins at the next tuple present. Only negative numbers are refused.
        for (int32_t e : key) {
            if (e < 0) {
                bad = Status::error(InvalidUse,
                                    d.name + ": search key: " + elementProblem(*d.domains[0]->root(), e));
                break;
            }
        }
    }
    if (!bad.ok()) {
        out.push_back(errorBlock(firstValidRequestNr, std::move(bad)));
        return out;
    }
    // The position moves only once the request has passed all checks. fullKey puts in the fixed
    // elements, so the search starts within the view's prefix.
    from_.resize(d.dim());
    fullKey(d, f, key.data(), from_.data());
    fromInclusive_ = true;
    // Each call goes on behind the tuples of the previous one. If the data runs out early, the
    // remaining blocks are empty, and the number of blocks still equals nrBlocks.
    for (int32_t k = 0; k < nrBlocks; ++k)
        out.push_back(nextBlock(firstValidRequestNr));
    return out;
}

// ---------------- ElementSpaceObject ----------------

ElementSpaceObject::ElementSpaceObject(std::shared_ptr<Core> core, Space* space)
    : EngineObject(std::move(core)),
      space_(space)
{}
ElementSpaceObject::~ElementSpaceObject() = default;

const std::string& ElementSpaceObject::name() const
{
    return space_->name;
}

// Labels are sent by position, including empty ones, so offset plus the place in the chunk gives
// the element number. Each chunk repeats the total; a space without label entries gives no chunk
// at all.
Status ElementSpaceObject::getLabels(std::vector<LabelChunk>& chunks)
{
    chunks.clear();
    Lock lock(core_->mutex);
    if (!isOpen())
        return closedError(space_->name);
    const auto& labels = space_->labels;
    const int32_t total = static_cast<int32_t>(labels.size());
    for (auto [offset, count] : labelChunks(labels, core_->settings.chunk, core_->maxTransmit))
        chunks.push_back(
            {total, static_cast<int32_t>(offset),
             std::vector<std::string>(labels.begin() + offset, labels.begin() + offset + count)});
    return {};
}

// numbers receives one element number per label, in the order given. The call works as a lookup
// too: labels the space already knows do not make it grow.
Status ElementSpaceObject::sendNewLabels(const std::vector<std::string>& labels,
                                         std::vector<int32_t>& numbers)
{
    numbers.clear();
    Lock lock(core_->mutex);
    if (!isOpen())
        return closedError(space_->name);
    Model& m = *core_->model;
    // The root set carries the name of its space. It may be absent, so it is tested before each
    // use.
    SetId* root = m.findSet(space_->name);
    // All labels are checked before the first one is added, so a bad label at the end of the list
    // does not leave half of them in the space.
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (labels[i].empty())
            return Status::error(InvalidUse, space_->name + ": label " + std::to_string(i) +
                                                 ": Empty string is not a valid label.");
    }
    // A read-only root set still allows the call when every label is known, since nothing would be
    // added; find gives 0 for an unknown label.
    if (root && root->readOnly &&
        std::any_of(labels.begin(), labels.end(), [&](const std::string& l) { return space_->find(l) == 0; }))
        return Status::error(InvalidUse, space_->name + ": Write attempt on read only data.");
    const std::size_t before = space_->labels.size();
    numbers.reserve(labels.size());
    for (const std::string& l : labels)
        numbers.push_back(space_->add(l));
    // Changes are reported only if the space really grew. The root set is touched as well, because
    // its elements are the labels of the space.
    if (space_->labels.size() != before) {
        m.touch(space_);
        if (root)
            m.touch(root);
    }
    return {};
}

// ---------------- ProcedureObject ----------------

ProcedureObject::ProcedureObject(std::shared_ptr<Core> core, ProcDef* procedure)
    : EngineObject(std::move(core)),
      procedure_(procedure)
{}
ProcedureObject::~ProcedureObject() = default;

const std::string& ProcedureObject::name() const
{
    return procedure_->name;
}

Status ProcedureObject::initProcedure(int32_t& argumentCount)
{
    Lock lock(core_->mutex);
    if (!isOpen())
        return closedError(procedure_->name);
    argumentCount = static_cast<int32_t>(procedure_->args.size());
    return {};
}

// Opens the identifier behind the argument without a filter, just as getData would, so it works on
// the model's own data and not on a copy. index counts from 0.
Status ProcedureObject::getArgument(int32_t index, int32_t& type, std::string& name, DataPtr& out)
{
    out.reset();
    Lock lock(core_->mutex);
    if (!isOpen())
        return closedError(procedure_->name);
    if (index < 0 || index >= static_cast<int32_t>(procedure_->args.size()))
        return Status::error(InvalidUse, procedure_->name + ": argument index " + std::to_string(index) +
                                             " is out of bounds (" + std::to_string(procedure_->args.size()) +
                                             " arguments).");
    Ident* id = procedure_->args[index].ident;
    type = id->type;
    name = id->name;
    out = std::make_shared<DataObject>(core_, id, nullptr);
    remember(core_->dataObjects, out);
    return {};
}

// Does not wait for the run: the request is handed to the worker and the outcome comes through the
// callbacks. A closed object is reported the same way, through finished, since there is no return
// value.
void ProcedureObject::run(int32_t requestNr, const std::vector<std::string>& arguments,
                          RunCallbacks callbacks)
{
    {
        Lock lock(core_->mutex);
        if (!isOpen()) {
            // Unlocked before the callback, which may call back into the session or its objects;
            // the mutex is not recursive and would deadlock.
            lock.unlock();
            if (callbacks.finished)
                callbacks.finished(requestNr, 0, closedError(procedure_->name));
            return;
        }
    }
    // Submitted after the block has released the model lock, so the worker's own locking is not
    // nested inside it.
    core_->worker.submit({procedure_, requestNr, arguments, std::move(callbacks)});
}

// The run is identified by the procedure, not by this object or a request number. Objects obtained
// for the same procedure share that definition, so a cancel through one of them concerns runs
// started through another. It does not ask whether the object is open.
void ProcedureObject::cancelRun()
{
    core_->worker.cancel(procedure_);
}

} // namespace kelvo3
