/*
 * Keeps an in-memory model of element sets, scalars and sparse data tables, with checked
 * operations that change them. Sets sit in trees: a root owns a Space of numbered labels or is the
 * fixed integer range, and a subset keeps a sorted vector of element numbers. A data table keeps
 * its tuples flat and in ascending key order, so lookups are binary searches and batches merge in
 * one pass. Set changes check the whole request before applying it, then collect the sets that
 * lost elements and purge dependent values once. Model::touch records what changed through
 * versions and lists.
 */
#include "Model.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numeric>

#include "Common/Numbers.h"

namespace kelvo3 {

// Builds a failed status that carries one message; success is a default-constructed Status, which
// is what the functions below return with empty braces.
Status Status::error(int code, std::string text)
{
    Status s;
    s.flags = Wire::StatusFailed;
    s.messages.emplace_back(code, std::move(text));
    return s;
}

Value Value::ofDouble(double v)
{
    Value r;
    r.tag = DoubleTag;
    r.dval = v;
    return r;
}
Value Value::ofInt(int32_t v)
{
    Value r;
    r.tag = IntTag;
    r.ival = v;
    return r;
}
Value Value::ofElement(int32_t v)
{
    Value r;
    r.tag = ElementTag;
    r.ival = v;
    return r;
}
Value Value::ofString(std::string v)
{
    Value r;
    r.tag = StringTag;
    r.sval = std::move(v);
    return r;
}

// The column that counts is chosen by kind; the other two vectors are ignored even when they hold
// something.
std::size_t Block::count() const
{
    switch (kind) {
    case BlockKind::Double: return doubles.size();
    case BlockKind::Int: return ints.size();
    case BlockKind::String: return strings.size();
    }
    return 0;
}

// Lookup keys for labels and identifier names are folded here, which makes both case-insensitive.
// The folding goes byte by byte through the C locale.
std::string upperKey(const std::string& text)
{
    std::string r(text);
    // toupper is undefined for negative values other than EOF, and a plain char may be signed,
    // hence the detour through unsigned char.
    for (char& c : r)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return r;
}

// The tag a Value must carry to be stored under this type; valueProblem compares against it
// exactly.
int valueTag(VT vt)
{
    switch (vt) {
    case VT::Double: return DoubleTag;
    case VT::Int: return IntTag;
    case VT::Element: return ElementTag;
    case VT::String: return StringTag;
    }
    return EmptyTag;
}

const char* vtName(VT vt)
{
    switch (vt) {
    case VT::Double: return "double";
    case VT::Int: return "int";
    case VT::Element: return "element";
    case VT::String: return "string";
    }
    return "value";
}

// ---- element spaces and sets ----

int32_t Space::find(const std::string& label) const
{
    auto it = byKey.find(upperKey(label));
    // The key of a dropped label is still in byKey, so a hit must also be a current member.
    // Element numbers start at 1, which leaves 0 free to mean not found.
    return it == byKey.end() || !valid(it->second) ? 0 : it->second;
}

// Returns the number of a label, giving it one if needed. A known label keeps its number, and a
// dropped one comes back under its old number with its old spelling.
int32_t Space::add(const std::string& label)
{
    std::string key = upperKey(label);
    auto it = byKey.find(key);
    if (it != byKey.end()) {
        if (revivable(it->second))
            revive(it->second);
        return it->second;
    }
    // The next number is the current length, so holes are not reused: with labels filled up to
    // index 3 the new element is 4. labels and isMember must grow together because both are
    // indexed by element number.
    int32_t e = static_cast<int32_t>(labels.size());
    labels.push_back(label);
    isMember.push_back(1);
    byKey.emplace(std::move(key), e);
    ++members;
    return e;
}

// Uses up a number without a member. Nothing goes into byKey, so no label leads to it and it
// cannot be revived.
void Space::addHole()
{
    labels.emplace_back();
    isMember.push_back(0);
}

// Takes an element out for good. Its number stays behind as a hole, and because its key goes too,
// adding the same label later yields a new number.
void Space::remove(int32_t e)
{
    // A dropped element is no longer a member, so the member count was already lowered; what
    // remains is its saved label and its key.
    if (revivable(e)) {
        byKey.erase(upperKey(dropped[e]));
        dropped.erase(e);
        return;
    }
    if (!valid(e))
        return;
    // The key is derived from the label, so it has to be erased before the label is cleared.
    byKey.erase(upperKey(labels[e]));
    labels[e].clear();
    isMember[e] = 0;
    --members;
}

// Takes an element out but keeps the way back: the label moves to dropped and its key stays in
// byKey, which is how add and revive can restore the same number.
void Space::drop(int32_t e)
{
    if (!valid(e))
        return;
    dropped.emplace(e, std::move(labels[e]));
    // A moved-from string has an unspecified value, while an empty label is what setElements takes
    // as the sign of a hole.
    labels[e].clear();
    isMember[e] = 0;
    --members;
}

// Undoes drop. The key was left in byKey, so restoring the label, the flag and the count is
// enough; a number that was not dropped is ignored.
void Space::revive(int32_t e)
{
    auto it = dropped.find(e);
    if (it == dropped.end())
        return;
    labels[e] = std::move(it->second);
    isMember[e] = 1;
    dropped.erase(it);
    ++members;
}

// Turns dropped elements into permanent holes. Without their keys, add no longer finds the old
// numbers and hands out new ones.
void Space::forgetDropped()
{
    for (auto& [e, label] : dropped)
        byKey.erase(upperKey(label));
    dropped.clear();
}

// The three forms of a set count differently: the integer range includes both ends, a label root
// relies on its space's running count, and a subset has its elements listed.
int32_t SetId::cardinality() const
{
    if (integers)
        return INTEGER_MAX_ELNR - INTEGER_MIN_ELNR + 1;
    if (parent == nullptr)
        return space->members;
    return static_cast<int32_t>(elems.size());
}

// Element numbers have meaning relative to the root, so sets can be compared or share elements
// when their roots are the same object.
const SetId* SetId::root() const
{
    const SetId* s = this;
    while (s->parent)
        s = s->parent;
    return s;
}

Model::Model()
{
    auto ints = std::make_unique<SetId>();
    ints->name = "Integers";
    ints->type = RootSet;
    ints->kind = Kind::Set;
    ints->integers = true;
    ints->readOnly = true;
    // The raw pointers are taken before the unique_ptr moves into idents. The object itself stays
    // where it is on the heap, so they remain valid.
    integers = ints.get();
    byKey.emplace(upperKey(ints->name), ints.get());
    idents.push_back(std::move(ints));
}

Ident* Model::find(const std::string& name) const
{
    auto it = byKey.find(upperKey(name));
    return it == byKey.end() ? nullptr : it->second;
}

SetId* Model::findSet(const std::string& name) const
{
    Ident* id = find(name);
    // The kind is checked before the cast, so a scalar or data identifier of that name gives null,
    // just like an unknown name.
    return id && id->kind == Kind::Set ? static_cast<SetId*>(id) : nullptr;
}

// The version rises on each call, while the flag keeps an identifier from being listed in changed
// more than once.
void Model::touch(Ident* id)
{
    ++id->version;
    if (!id->listedChanged) {
        id->listedChanged = true;
        changed.push_back(id);
    }
}

void Model::touch(Space* space)
{
    changedSpaces.insert(space->name);
}

static bool isMarker(int32_t e)
{
    return e == Wire::ElNrNotFound || e == Wire::ElNrInvalidated || e == Wire::ElNrDeleted ||
           e == NO_RESTRICTION;
}

// Explains why e is not in s, or returns an empty text when it is. Markers are tested ahead of the
// plain negative case, or they would be reported as temporary numbers.
std::string elementProblem(const SetId& s, int32_t e)
{
    if (s.contains(e))
        return {};
    std::string n = std::to_string(e);
    if (isMarker(e) || e < Wire::ElNrUnassignedBelow)
        return "Element number " + n + " is a marker, not an element.";
    if (e < 0)
        return "Element number " + n + " is a temporary number that the host never assigned.";
    if (e == 0)
        return "Element number 0 is the empty element, not a member of '" + s.name + "'.";
    return "Element number " + n + " is not an element of '" + s.name + "'.";
}

// Lists the whole subtree below s, parents ahead of their children, without s itself.
static void collectDescendants(SetId& s, std::vector<SetId*>& out)
{
    for (SetId* c : s.children) {
        out.push_back(c);
        collectDescendants(*c, out);
    }
}

static Status readOnlyError(const Ident& id)
{
    return Status::error(InvalidUse, id.name + ": Write attempt on read only data.");
}

// ---- sorted element vectors ----

// Room for n elements, grown by at least half: appends in blocks stay amortised
// linear while the spare room stays within half the contents.
template <class V>
static void reserveFor(V& v, std::size_t n)
{
    // With a capacity of 100, asking for 101 reserves 150, while asking for 400 reserves 400.
    if (n > v.capacity())
        v.reserve(std::max(n, v.capacity() + v.capacity() / 2));
}

// Gives memory back once the contents fill a quarter of it or less.
template <class V>
static void releaseSpare(V& v)
{
    // Small vectors keep their memory. With a capacity of 8192, 2048 remaining elements trigger
    // the release and 2049 do not, so a vector hovering near its size is not reallocated again and
    // again.
    if (v.capacity() > 4096 && v.size() <= v.capacity() / 4)
        v.shrink_to_fit();
}

// The batch ascending without repeats: the batch itself when it already is, else a sorted copy.
static const std::vector<int32_t>& ascending(const std::vector<int32_t>& batch, std::vector<int32_t>& scratch)
{
    // The result refers to either batch or scratch, so both must outlive it. A batch 5, 3, 5 comes
    // back as 3, 5 in scratch.
    if (Common::strictlyAscending(batch.data(), batch.size()))
        return batch;
    scratch = batch;
    std::sort(scratch.begin(), scratch.end());
    scratch.erase(std::unique(scratch.begin(), scratch.end()), scratch.end());
    return scratch;
}

// Inserts the ascending add into the ascending v in place: appended when it lies beyond
// v's last element, else merged from the back, so each element of v moves at most once
// and the part of v before add's first element not at all.
static bool insertSorted(std::vector<int32_t>& v, const std::vector<int32_t>& add)
{
    // The result says whether v gained an element, and callers use it to decide whether to touch
    // the set.
    if (add.empty())
        return false;
    const std::size_t n = v.size();
    if (n == 0 || add.front() > v.back()) {
        reserveFor(v, n + add.size());
        v.insert(v.end(), add.begin(), add.end());
        return true;
    }
    const std::size_t lo = std::lower_bound(v.begin(), v.end(), add.front()) - v.begin();
    // Counts the elements v lacks first, so that v is resized once to its exact final length and
    // stays untouched when there are none.
    std::size_t fresh = 0;
    for (std::size_t i = lo, j = 0; j < add.size(); ++j) {
        while (i < n && v[i] < add[j])
            ++i;
        if (i == n || v[i] != add[j])
            ++fresh;
    }
    if (fresh == 0)
        return false;
    // Everything from hi on is greater than the last added element, so it shifts by fresh places
    // as one block.
    const std::size_t hi = std::upper_bound(v.begin() + lo, v.end(), add.back()) - v.begin();
    reserveFor(v, n + fresh);
    v.resize(n + fresh);
    std::move_backward(v.begin() + hi, v.begin() + n, v.end()); // the tail in one move
    // For v = 2, 4, 6, 8 and add = 4, 5: lo is 1, fresh 1 and hi 2. The tail 6, 8 moves one place
    // up, 5 goes into slot 2, then 4 meets its equal and is written once into slot 1, giving 2, 4,
    // 5, 6, 8.
    std::size_t r = hi, w = hi + fresh, j = add.size();         // one past the next to read, write, take
    while (j > 0) {
        const int32_t a = add[j - 1];
        if (r > lo && v[r - 1] > a) {
            v[--w] = v[--r];
            continue;
        }
        if (r > lo && v[r - 1] == a)
            --r; // already there: written once
        v[--w] = a;
        --j;
    }
    return true; // w == r: the part before stays where it was
}

// Removes the ascending rm from the ascending v in place; whether anything went.
static bool removeSorted(std::vector<int32_t>& v, const std::vector<int32_t>& rm)
{
    if (rm.empty() || v.empty())
        return false;
    const std::size_t n = v.size();
    // r reads and w writes; elements before the first candidate are not visited. For v = 1, 3, 5,
    // 7 and rm = 3, 5 both start at 1, r runs on to 3, and 7 closes up behind 1.
    std::size_t r = std::lower_bound(v.begin(), v.end(), rm.front()) - v.begin(), w = r;
    for (std::size_t j = 0; r < n && j < rm.size();) {
        if (v[r] < rm[j]) {
            v[w++] = v[r++];
            continue;
        }
        // A number of rm that is smaller than the current element is not in v, so it is passed
        // over without moving r.
        if (v[r] == rm[j])
            ++r;
        ++j;
    }
    // The two positions part at the first hit, so equality means nothing was removed.
    if (w == r)
        return false;
    v.erase(std::move(v.begin() + r, v.end(), v.begin() + w), v.end());
    releaseSpare(v);
    return true;
}

// ---- sets ----

// After sets lost elements: data and element values that fell outside their sets go.
static void purgeShrunk(Model& m, const std::set<const SetId*>& shrunk)
{
    // Visits every identifier of the model, so callers gather the sets that shrank and call it
    // once per operation, after the sets have their final contents.
    if (shrunk.empty())
        return;
    for (auto& up : m.idents) {
        Ident* id = up.get();
        if (id->kind == Kind::Scalar) {
            auto* sc = static_cast<ScalarId*>(id);
            // Element number 0 is the empty element, which is allowed whatever the range holds, so
            // it survives any shrinking.
            if (sc->vt == VT::Element && shrunk.count(sc->range) && sc->val.ival != 0 &&
                !sc->range->contains(sc->val.ival)) {
                sc->val = sc->fallback();
                m.touch(sc);
            }
            continue;
        }
        if (id->kind != Kind::Data)
            continue;
        auto* d = static_cast<DataId*>(id);
        std::vector<int> idx;
        // Membership in a set that did not shrink cannot have been lost, so just the affected
        // index positions are tested for each tuple.
        for (int i = 0; i < d->dim(); ++i)
            if (shrunk.count(d->domains[i]))
                idx.push_back(i);
        bool checkRange = d->vt == VT::Element && shrunk.count(d->range);
        if (idx.empty() && !checkRange)
            continue;
        const int dim = d->dim();
        std::size_t n = d->count(), w = 0;
        // Compacts in place: r reads, w writes the survivors. Their relative order is kept, so the
        // keys stay sorted for lowerBound.
        for (std::size_t r = 0; r < n; ++r) {
            const int32_t* key = &d->keys[r * dim];
            bool keep = true;
            for (int i : idx)
                keep = keep && d->domains[i]->contains(key[i]);
            if (checkRange && d->iv[r] != 0)
                keep = keep && d->range->contains(d->iv[r]);
            if (!keep)
                continue;
            if (w != r) {
                std::copy(key, key + dim, &d->keys[w * dim]);
                switch (d->vt) {
                case VT::Double: d->dv[w] = d->dv[r]; break;
                case VT::Int:
                case VT::Element: d->iv[w] = d->iv[r]; break;
                case VT::String: d->sv[w] = std::move(d->sv[r]); break;
                }
            }
            ++w;
        }
        if (w == n)
            continue;
        d->keys.resize(w * dim);
        // One value column is in use, chosen by vt, and it must stay as long as the number of
        // tuples; the others are held at length zero.
        d->dv.resize(d->vt == VT::Double ? w : 0);
        d->iv.resize(d->vt == VT::Int || d->vt == VT::Element ? w : 0);
        d->sv.resize(d->vt == VT::String ? w : 0);
        releaseSpare(d->keys);
        releaseSpare(d->dv);
        releaseSpare(d->iv);
        releaseSpare(d->sv);
        m.touch(d);
    }
}

// Returns a copy, in ascending order. The integer range is not listed: it yields an empty vector
// although its cardinality is not zero.
std::vector<int32_t> setElements(const SetId& s)
{
    if (s.parent)
        return s.elems;
    std::vector<int32_t> r;
    if (s.integers)
        return r;
    r.reserve(s.space->members);
    // Index 0 is not an element, and an empty label marks a hole left by remove, drop or addHole.
    for (int32_t e = 1; e < static_cast<int32_t>(s.space->labels.size()); ++e)
        if (!s.space->labels[e].empty())
            r.push_back(e);
    return r;
}

enum class Removal { Delete, Replace };

// Removes rm (ascending) from s and the sets below it. A root label set turns them into
// holes: for good on a delete, revivable ones on a replacement.
static void removeFrom(Model& m, SetId& s, const std::vector<SetId*>& below, const std::vector<int32_t>& rm,
                       Removal how, std::set<const SetId*>& shrunk)
{
    // The two steps belong together: touch makes the change known, and the entry in shrunk makes
    // purgeShrunk look at the data that uses the set.
    auto changedSet = [&](SetId* t) {
        m.touch(t);
        shrunk.insert(t);
    };
    if (s.isRootLabelSet()) {
        Space& space = *s.space;
        bool changed = false;
        for (int32_t e : rm) {
            // A hole has no member to lose, so handling it does not count as a change and the
            // set's version stays as it is.
            if (space.valid(e)) {
                how == Removal::Replace ? space.drop(e) : space.remove(e);
                changed = true;
            } else if (how == Removal::Delete && space.revivable(e)) {
                space.remove(e); // a hole already: it just cannot come back
            }
        }
        if (changed) {
            m.touch(&space);
            changedSet(&s);
        }
    } else if (removeSorted(s.elems, rm)) {
        changedSet(&s);
    }
    // Subsets must stay within the set above them, so what leaves s leaves its descendants too. A
    // set that held none of rm is not marked.
    for (SetId* t : below)
        if (removeSorted(t->elems, rm))
            changedSet(t);
}

// A set below s that is read-only and holds one of rm (ascending): the first one found.
static const SetId* readOnlyLoser(const std::vector<SetId*>& below, const std::vector<int32_t>& rm)
{
    // Callers ask this before changing anything, since removing from s would reach into the sets
    // below it.
    for (const SetId* t : below) {
        if (!t->readOnly)
            continue;
        for (int32_t e : rm)
            if (t->contains(e))
                return t;
    }
    return nullptr;
}

// The members of a root label set that are not in add (ascending).
static std::vector<int32_t> membersOutside(const Space& space, const std::vector<int32_t>& add)
{
    std::vector<int32_t> out;
    // Both sequences ascend, so j moves forward alongside e. With members 1 to 4 and add = 2, 4
    // the result is 1, 3.
    std::size_t j = 0;
    for (int32_t e = 1; e < static_cast<int32_t>(space.labels.size()); ++e) {
        if (!space.valid(e))
            continue;
        while (j < add.size() && add[j] < e)
            ++j;
        if (j == add.size() || add[j] != e)
            out.push_back(e);
    }
    return out;
}

// Adds elements to s and to the sets above it that lack them, or replaces the contents when
// clearFirst is set. The checks all come before the first change, so a refused batch leaves the
// model as it was.
Status insertElements(Model& m, SetId& s, const std::vector<int32_t>& elements, bool clearFirst)
{
    if (s.readOnly)
        return readOnlyError(s);
    const SetId* root = s.root();
    const bool rootLabels = s.isRootLabelSet();
    std::vector<int32_t> scratch;
    const std::vector<int32_t>& add = ascending(elements, scratch);
    // A dropped label counts as acceptable for its own root set, which can revive it. A subset
    // cannot take it before the root has it back.
    auto acceptable = [&](int32_t e) { return root->contains(e) || (rootLabels && s.space->revivable(e)); };
    // Integers are a range: the ends of the sorted batch say it all.
    const bool valid = root->integers ? add.empty() || (acceptable(add.front()) && acceptable(add.back()))
                                      : std::all_of(add.begin(), add.end(), acceptable);
    if (!valid) {
        // Searches the batch in the caller's order, not the sorted copy, so the message names the
        // first offending element as it was sent. One is certain to be found, since both hold the
        // same numbers.
        const int32_t bad = *std::find_if_not(elements.begin(), elements.end(), acceptable);
        return Status::error(InvalidUse, s.name + ": " + elementProblem(*root, bad));
    }
    // Ancestors receive what they lack; a read-only one must not change.
    for (SetId* a = s.parent; a && a->parent; a = a->parent) {
        // The walk ends below the root, whose membership was settled above.
        if (!a->readOnly)
            continue;
        for (int32_t e : add) {
            if (!a->contains(e))
                return Status::error(InvalidUse, s.name + ": element " + std::to_string(e) +
                                                     " is not in the read-only parent set '" + a->name +
                                                     "'.");
        }
    }
    std::vector<SetId*> below;
    collectDescendants(s, below);
    std::vector<int32_t> rm; // a root set's replacement: the members the batch leaves out
    if (clearFirst) {
        if (rootLabels) {
            // Replacing the contents of a root removes just the members the batch omits, so a
            // read-only subset is no obstacle as long as it loses none of its own.
            rm = membersOutside(*s.space, add);
            if (const SetId* t = readOnlyLoser(below, rm))
                return Status::error(InvalidUse,
                                     s.name + ": clearing would change the read-only set '" + t->name + "'.");
        } else {
            // For a subset the sets below are emptied outright, even of elements the batch brings
            // back, so a read-only one with contents is enough to refuse.
            for (const SetId* t : below)
                if (t->readOnly && !t->elems.empty())
                    return Status::error(InvalidUse, s.name + ": clearing would change the read-only set '" +
                                                         t->name + "'.");
        }
    }
    // Valid: from here on everything is applied.
    std::set<const SetId*> shrunk;
    if (rootLabels) {
        // The numbers of a root batch are members already or dropped ones, so the inserting
        // amounts to reviving.
        Space& space = *s.space;
        bool revived = false;
        // Reviving has to come before forgetDropped below, which would discard the labels needed
        // for it.
        if (!space.dropped.empty()) {
            for (int32_t e : add) {
                if (space.revivable(e)) {
                    space.revive(e);
                    revived = true;
                }
            }
        }
        if (clearFirst) {
            // Done before the removal, so that just the labels dropped by this replacement can be
            // revived by the next insert.
            space.forgetDropped(); // the previous replacement's leftovers stay holes
            removeFrom(m, s, below, rm, Removal::Replace, shrunk);
        }
        if (revived) {
            m.touch(&space);
            m.touch(&s);
        }
    } else {
        if (clearFirst) {
            // The set keeps its storage for the contents that follow; the sets below are emptied.
            for (SetId* t : below) {
                if (t->elems.empty())
                    continue;
                // Swapping with a temporary gives the storage back, which clear would not do.
                std::vector<int32_t>().swap(t->elems);
                m.touch(t);
                shrunk.insert(t);
            }
            if (!s.elems.empty()) {
                s.elems.clear();
                m.touch(&s);
                // The set is listed as shrunk even though the batch may restore elements. The
                // purge tests the final contents, so data on restored elements survives.
                shrunk.insert(&s);
            }
        }
        // Adds to s and each ancestor short of the root. A set that already had the whole batch is
        // neither changed nor touched.
        for (SetId* t = &s; t && t->parent; t = t->parent)
            if (insertSorted(t->elems, add))
                m.touch(t);
    }
    purgeShrunk(m, shrunk); // after the inserts: what came back keeps its data
    return {};
}

// Removes elements from s and the sets below it; the sets above keep them. Deleting from a label
// root makes the numbers permanent holes.
Status deleteElements(Model& m, SetId& s, const std::vector<int32_t>& elements)
{
    if (s.readOnly)
        return readOnlyError(s);
    const SetId* root = s.root();
    for (int32_t e : elements) {
        // A number the set no longer holds is fine; one that never was an element is not.
        bool plausible = root->integers ? root->contains(e)
                                        : e > 0 && e < static_cast<int32_t>(root->space->labels.size());
        // For labels, any number up to the last one given out passes, holes included, so repeating
        // a delete succeeds and changes nothing.
        if (!plausible)
            return Status::error(InvalidUse, s.name + ": " + elementProblem(*root, e));
    }
    std::vector<int32_t> scratch;
    const std::vector<int32_t>& rm = ascending(elements, scratch);
    std::vector<SetId*> below;
    collectDescendants(s, below);
    if (const SetId* t = readOnlyLoser(below, rm))
        return Status::error(InvalidUse,
                             s.name + ": deleting would change the read-only set '" + t->name + "'.");
    std::set<const SetId*> shrunk;
    removeFrom(m, s, below, rm, Removal::Delete, shrunk);
    purgeShrunk(m, shrunk);
    return {};
}

// Clears s and everything below it. For a label root the numbers are used up for good: labels
// added afterwards get new ones, unlike after a replacement.
Status emptySet(Model& m, SetId& s)
{
    if (s.readOnly)
        return readOnlyError(s);
    std::vector<SetId*> below;
    collectDescendants(s, below);
    for (const SetId* t : below)
        if (t->readOnly && t->cardinality() > 0)
            return Status::error(InvalidUse,
                                 s.name + ": emptying would change the read-only set '" + t->name + "'.");
    std::set<const SetId*> shrunk;
    if (s.isRootLabelSet()) {
        Space& space = *s.space;
        // Done even when there are no members left, so labels dropped earlier cannot return under
        // their old numbers either.
        space.forgetDropped();
        if (space.members > 0) {
            // With dropped emptied first, remove finds either a member or a hole, and it ignores
            // holes.
            for (int32_t e = 1; e < static_cast<int32_t>(space.labels.size()); ++e)
                space.remove(e);
            m.touch(&space);
            m.touch(&s);
            shrunk.insert(&s);
        }
    } else if (!s.elems.empty()) {
        std::vector<int32_t>().swap(s.elems);
        m.touch(&s);
        shrunk.insert(&s);
    }
    // The sets below are cleared directly; insertElements and purgeShrunk rely on no subset
    // holding an element its parent has lost.
    for (SetId* t : below) {
        if (t->elems.empty())
            continue;
        std::vector<int32_t>().swap(t->elems);
        m.touch(t);
        shrunk.insert(t);
    }
    purgeShrunk(m, shrunk);
    return {};
}

// ---- the sparse store ----

std::size_t lowerBound(const DataId& d, const int32_t* key)
{
    // Entry r occupies the dim numbers from keys[r * dim]. The result is the first entry not below
    // key, which is count() when all are below, so callers must check the bound before reading
    // there.
    const int dim = d.dim();
    std::size_t lo = 0, hi = d.count();
    while (lo < hi) {
        std::size_t mid = lo + (hi - lo) / 2;
        if (compareKeys(&d.keys[mid * dim], key, dim) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// A null filter matches everything. Otherwise a key must pass each level: the fixed element if
// there is one, and every set listed in within.
bool keyMatches(const ViewFilter* f, const int32_t* key)
{
    if (!f)
        return true;
    for (std::size_t i = 0; i < f->levels.size(); ++i) {
        const Level& l = f->levels[i];
        if (l.fixed && key[i] != l.element)
            return false;
        for (const SetId* s : l.within)
            if (!s->contains(key[i]))
                return false;
    }
    return true;
}

int32_t countMatching(const DataId& d, const ViewFilter* f)
{
    if (!f)
        return static_cast<int32_t>(d.count());
    int32_t c = 0;
    const int dim = d.dim();
    // Walks the whole table, so the cost grows with the stored tuples and not with the matches.
    for (std::size_t r = 0; r < d.count(); ++r)
        if (keyMatches(f, &d.keys[r * dim]))
            ++c;
    return c;
}

// Removes the matching tuples by compacting the rest in order, as purgeShrunk does, and reports
// how many went. Touching the identifier is left to eraseMatching.
template <class T>
static void eraseWhere(DataId& d, const ViewFilter* f, std::size_t& removed)
{
    auto& col = column<T>(d);
    const int dim = d.dim();
    std::size_t n = d.count(), w = 0;
    for (std::size_t r = 0; r < n; ++r) {
        if (keyMatches(f, &d.keys[r * dim]))
            continue;
        // Until the first match r and w are the same, and moving a string onto itself could lose
        // its text.
        if (w != r) {
            std::copy(&d.keys[r * dim], &d.keys[r * dim] + dim, &d.keys[w * dim]);
            col[w] = std::move(col[r]);
        }
        ++w;
    }
    removed = n - w;
    d.keys.resize(w * dim);
    col.resize(w);
    releaseSpare(d.keys);
    releaseSpare(col);
}

void eraseMatching(Model& m, DataId& d, const ViewFilter* f)
{
    std::size_t removed = 0;
    switch (d.vt) {
    case VT::Double: eraseWhere<double>(d, f, removed); break;
    // Integers and elements share the int32_t column, so one instantiation serves both.
    case VT::Int:
    case VT::Element: eraseWhere<int32_t>(d, f, removed); break;
    case VT::String: eraseWhere<std::string>(d, f, removed); break;
    }
    if (removed)
        m.touch(&d);
}

Value storedValue(const DataId& d, std::size_t entry)
{
    switch (d.vt) {
    case VT::Double: return Value::ofDouble(d.dv[entry]);
    case VT::Int: return Value::ofInt(d.iv[entry]);
    case VT::Element: return Value::ofElement(d.iv[entry]);
    case VT::String: return Value::ofString(d.sv[entry]);
    }
    return {};
}

// Compares the payload for vt and ignores the tags. Doubles compare exactly, with no tolerance; a
// NaN equals nothing, itself included.
bool sameValue(VT vt, const Value& a, const Value& b)
{
    switch (vt) {
    case VT::Double: return a.dval == b.dval;
    case VT::Int:
    case VT::Element: return a.ival == b.ival;
    case VT::String: return a.sval == b.sval;
    }
    return false;
}

// Tuples holding the default are not stored, so writing a default amounts to removing the entry.
bool isDefault(const DataId& d, const Value& v)
{
    return sameValue(d.vt, v, d.def);
}

// The first entry from `from` on whose key is not below key: an exponential search, so
// a key close to `from` costs a few comparisons and a far one a logarithm of the distance.
static std::size_t gallop(const int32_t* keys, int dim, std::size_t from, std::size_t n, const int32_t* key)
{
    // From entry 10, with the answer at 16, it probes 10, 11, 13 and 17. from then stands at 14,
    // just past the last entry known to be below, and the binary search covers 14 to 17.
    std::size_t lo = from, step = 1;
    while (lo < n && compareKeys(keys + lo * dim, key, dim) < 0) {
        from = lo + 1;
        lo += step;
        step *= 2;
    }
    // The last jump may overshoot the store, so the upper end is cut back to n.
    std::size_t hi = std::min(lo, n);
    lo = from;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (compareKeys(keys + mid * dim, key, dim) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Copies values over to, in one pass that also looks for def: whether none was def. Plain
// values go block by block without a branch per value, and a block holding def stops the
// copy part-way; what was copied then is what the batch writes there anyway.
template <class T>
static bool copiedOver(const std::vector<T>& values, T* to, const T& def)
{
    // The caller must provide room for values.size() values at to.
    if constexpr (std::is_arithmetic_v<T>) {
        constexpr std::size_t block = 64;
        const T* from = values.data();
        const std::size_t n = values.size();
        std::size_t i = 0;
        for (; i + block <= n; i += block) {
            bool any = false;
            for (std::size_t k = 0; k < block; ++k) {
                to[i + k] = from[i + k];
                any |= from[i + k] == def;
            }
            // This block is already written, default included. applyBatch then goes on to its full
            // pass, which finds those tuples again and drops them.
            if (any)
                return false;
        }
        for (; i < n; ++i) {
            if (from[i] == def)
                return false;
            to[i] = from[i];
        }
        return true;
    } else {
        // Strings cost more to copy, so the search for the default runs first and nothing is
        // written if it succeeds.
        if (std::find(values.begin(), values.end(), def) != values.end())
            return false;
        std::copy(values.begin(), values.end(), to);
        return true;
    }
}

// Finds the place where the n keys stand in the store as one unbroken run in the same order, or
// returns noRun. The result holds until the store's keys next change.
std::size_t storedRun(const DataId& d, const int32_t* keys, std::size_t n)
{
    const std::size_t have = d.count();
    if (n == 0 || n > have)
        return noRun;
    const std::size_t r = lowerBound(d, keys);
    const std::size_t dim = static_cast<std::size_t>(d.dim());
    // The length test comes first and keeps the comparison from reading past the end of the keys.
    return n <= have - r && std::equal(keys, keys + n * dim, d.keys.begin() + r * dim) ? r : noRun;
}

// Merges a batch into the sorted store: overwrite in place if it matches a run, append if it lies
// beyond the end, otherwise one forward pass and one backward pass. run must be noRun or the
// result of storedRun for these keys and the store as it is now. It has no access to the Model, so
// touching the identifier is up to the caller.
template <class T>
void applyBatch(DataId& d, const std::vector<int32_t>& keys, const std::vector<T>& values, std::size_t run)
{
    const int dim = d.dim();
    const std::size_t n = values.size();
    if (n == 0)
        return;
    const T def = defaultOf<T>(d);
    auto& col = column<T>(d);

    // A batch that rewrites a run of stored tuples one for one: its values are copied
    // over and nothing moves, unless one is the default (its entry goes).
    if (run != noRun && copiedOver(values, col.data() + run, def))
        return;

    const std::size_t have = d.count();

    // The batch in key order, a later duplicate winning: the batch itself when it is in order.
    std::vector<uint32_t> order;
    bool sorted = true;
    // Strictly ascending is required, so two equal neighbours send the batch down the sorting
    // path, where duplicates are resolved.
    for (std::size_t i = 1; i < n && sorted; ++i)
        sorted = compareKeys(&keys[(i - 1) * dim], &keys[i * dim], dim) < 0;
    if (!sorted) {
        order.resize(n);
        std::iota(order.begin(), order.end(), 0u);
        // Positions are sorted, not tuples, and stability keeps equal keys in batch order. Keys 7,
        // 3, 7 give positions 1, 0, 2; keeping the last of each equal group leaves 1, 2, so the
        // later 7 wins.
        std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
            return compareKeys(&keys[a * dim], &keys[b * dim], dim) < 0;
        });
        std::size_t w = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (i + 1 < n && compareKeys(&keys[order[i] * dim], &keys[order[i + 1] * dim], dim) == 0)
                continue;
            order[w++] = order[i];
        }
        order.resize(w);
    }
    const std::size_t m = sorted ? n : order.size();
    // Translates a place in key order into a position in the caller's batch; from here on m counts
    // distinct keys.
    auto at = [&order, sorted](std::size_t i) -> std::size_t { return sorted ? i : order[i]; };
    auto keyOf = [&keys, &at, dim](std::size_t i) { return &keys[at(i) * dim]; };

    // The comparison is strict: a first key equal to the last entry must overwrite it and goes
    // through the merge below.
    if (have == 0 || compareKeys(keyOf(0), &d.keys[(have - 1) * dim], dim) > 0) {
        // Beyond the last entry: appended.
        reserveFor(d.keys, (have + m) * dim);
        reserveFor(col, have + m);
        // In key order and free of defaults, the batch can be appended as two blocks.
        if (sorted && std::find(values.begin(), values.end(), def) == values.end()) {
            d.keys.insert(d.keys.end(), keys.begin(), keys.end());
            col.insert(col.end(), values.begin(), values.end());
            return;
        }
        for (std::size_t i = 0; i < m; ++i) {
            const T& v = values[at(i)];
            // No entry exists for this key, so a default needs no removal and is just left out.
            if (v == def)
                continue;
            d.keys.insert(d.keys.end(), keyOf(i), keyOf(i) + dim);
            col.push_back(v);
        }
        return;
    }

    // Forward: tuples the store has are overwritten, or dropped when written with the
    // default (the entries behind close up as the pass goes); new ones are listed.
    std::vector<uint32_t> fresh; // batch positions (in key order) of new tuples with a value
    int32_t* sk = d.keys.data();
    // r reads and w writes; they part once an entry is dropped. Store 1, 2, 3, 4 with a default
    // for 2 and a value for 5: 2 is passed over, 3 and 4 move down one place, and 5 is listed as
    // fresh, leaving 1, 3, 4 for the backward pass to extend.
    std::size_t r = lowerBound(d, keyOf(0)), w = r;
    auto moveDown = [&sk, &col, dim](std::size_t from, std::size_t to) {
        std::copy(sk + from * dim, sk + (from + 1) * dim, sk + to * dim);
        col[to] = std::move(col[from]);
    };
    for (std::size_t b = 0; b < m; ++b) {
        const int32_t* key = keyOf(b);
        // Past the end of the store c is set to 1, which reads as a key the store does not have.
        int c = r < have ? compareKeys(sk + r * dim, key, dim) : 1;
        if (c < 0) {
            if (w == r) {
                // Nothing dropped yet, so what stays is skipped, not walked.
                r = w = gallop(sk, dim, r + 1, have, key);
            } else {
                // The comparison above already showed the entry at r to be below key, so the first
                // move needs no test.
                do
                    moveDown(r++, w++);
                while (r < have && compareKeys(sk + r * dim, key, dim) < 0);
            }
            // r has moved on, so the earlier comparison no longer says anything about the entry it
            // points to.
            c = r < have ? compareKeys(sk + r * dim, key, dim) : 1;
        }
        const T& v = values[at(b)];
        const bool dflt = v == def;
        // A stored tuple gets its new value at w, and its key moves along if a gap has opened.
        // With the default, r advances alone and that opens or widens the gap.
        if (c == 0) {
            if (!dflt) {
                if (w != r)
                    std::copy(sk + r * dim, sk + (r + 1) * dim, sk + w * dim);
                col[w++] = v;
            }
            ++r;
        } else if (!dflt) {
            fresh.push_back(static_cast<uint32_t>(b));
        }
    }
    // The entries after the last batch key close the gap too, and then both columns are cut to the
    // same length.
    if (w != r) {
        std::copy(sk + r * dim, sk + have * dim, sk + w * dim);
        std::move(col.begin() + r, col.begin() + have, col.begin() + w);
        const std::size_t left = w + (have - r);
        d.keys.resize(left * dim);
        col.resize(left);
    }
    if (fresh.empty()) {
        releaseSpare(d.keys);
        releaseSpare(col);
        return;
    }

    // Backward: the new tuples go in from the back, so each entry moves at most once.
    const std::size_t now = d.count(), f = fresh.size();
    // The forward pass may have moved entries, so the bounds are searched afresh. Entries before
    // lo stay put, and those from hi on shift as one block.
    const std::size_t lo = lowerBound(d, keyOf(fresh.front()));
    const std::size_t hi = lowerBound(d, keyOf(fresh.back()));
    reserveFor(d.keys, (now + f) * dim);
    reserveFor(col, now + f);
    d.keys.resize((now + f) * dim);
    col.resize(now + f);
    // The resize may have moved the storage, which would leave the earlier pointer dangling.
    sk = d.keys.data();
    std::copy_backward(sk + hi * dim, sk + now * dim, sk + (now + f) * dim);
    std::move_backward(col.begin() + hi, col.begin() + now, col.end());
    // For store 1, 4, 9 and new keys 2, 5: lo is 1 and hi 2, and 9 moves to slot 4. Then 5 goes to
    // slot 3, 4 to slot 2 and 2 to slot 1, which gives 1, 2, 4, 5, 9.
    std::size_t rr = hi, ww = hi + f, j = f; // one past the next to read, write, take
    while (j > 0) {
        const int32_t* key = keyOf(fresh[j - 1]);
        --ww;
        // No fresh key is in the store, so the two are never equal here and the larger one takes
        // the slot.
        if (rr > lo && compareKeys(sk + (rr - 1) * dim, key, dim) > 0) {
            --rr;
            std::copy(sk + rr * dim, sk + (rr + 1) * dim, sk + ww * dim);
            col[ww] = std::move(col[rr]);
        } else {
            --j;
            std::copy(key, key + dim, sk + ww * dim);
            col[ww] = values[at(fresh[j])];
        }
    }
}

// The template body is in this source file, so other files can link against these three
// instantiations and no further types.
template void applyBatch<double>(DataId&, const std::vector<int32_t>&, const std::vector<double>&,
                                 std::size_t);
template void applyBatch<int32_t>(DataId&, const std::vector<int32_t>&, const std::vector<int32_t>&,
                                  std::size_t);
template void applyBatch<std::string>(DataId&, const std::vector<int32_t>&, const std::vector<std::string>&,
                                      std::size_t);

// Words the first objection to a tuple, or returns an empty text. The domain is tested ahead of
// the view's sets, so an unknown element is reported as such and not as outside the view.
std::string tupleProblem(const DataId& d, const ViewFilter* f, const int32_t* key)
{
    for (int i = 0; i < d.dim(); ++i) {
        if (!d.domains[i]->contains(key[i]))
            return "index " + std::to_string(i) + ": " + elementProblem(*d.domains[i], key[i]);
        if (f) {
            for (const SetId* s : f->levels[i].within)
                if (!s->contains(key[i]))
                    return "index " + std::to_string(i) + ": element " + std::to_string(key[i]) +
                           " is outside the view's set '" + s->name + "'.";
        }
    }
    return {};
}

// The first of n numbers, stride apart, for which bad holds: block by block without a
// branch per number, then number by number in the block that holds it.
template <class Bad>
static std::size_t firstWhere(const int32_t* numbers, std::size_t stride, std::size_t n, Bad bad)
{
    // The predicate runs over whole blocks and again over the block with the hit, so it must have
    // no side effects.
    constexpr std::size_t block = 64;
    std::size_t r = 0;
    for (; r + block <= n; r += block) {
        bool any = false;
        for (std::size_t k = 0; k < block; ++k)
            any |= bad(numbers[(r + k) * stride]);
        if (any)
            break;
    }
    for (; r < n; ++r)
        if (bad(numbers[r * stride]))
            return r;
    return n;
}

// One loop per kind of set. Numbers are compared unsigned: whatever is below the
// lowest valid one wraps above the highest.
std::size_t MemberTest::firstOutside(const int32_t* numbers, std::size_t stride, std::size_t n)
{
    if (set_->integers) {
        // Shifted by the lowest number, the valid range becomes 0 to span, so a single comparison
        // tests both ends.
        constexpr uint32_t span = uint32_t{INTEGER_MAX_ELNR} - uint32_t{INTEGER_MIN_ELNR};
        return firstWhere(numbers, stride, n, [](int32_t e) {
            return static_cast<uint32_t>(e) - uint32_t{INTEGER_MIN_ELNR} > span;
        });
    }
    if (set_->parent == nullptr) {
        // Numbers 1 .. last; without holes every one of them is a label.
        const Space& space = *set_->space;
        // Slot 0 belongs to no element, so the last number is one less than the size.
        const uint32_t last = static_cast<uint32_t>(space.isMember.size()) - 1;
        // As many members as numbers means there are no holes. With last = 3, the number 3 becomes
        // 2 and passes, 4 becomes 3 and fails, and 0 wraps to the largest value and fails too.
        if (static_cast<uint32_t>(space.members) == last)
            return firstWhere(numbers, stride, n,
                              [last](int32_t e) { return static_cast<uint32_t>(e) - 1 >= last; });
        // Number 0 is never a member: it stands in for the numbers out of range.
        const uint8_t* isMember = space.isMember.data();
        return firstWhere(numbers, stride, n, [last, isMember](int32_t e) {
            // The index is brought into range before the read, so out-of-range numbers do not
            // reach past the array.
            return isMember[static_cast<uint32_t>(e) - 1 < last ? e : 0] == 0;
        });
    }
    for (std::size_t r = 0; r < n; ++r, numbers += stride)
        if (!(*this)(*numbers))
            return r;
    return n;
}

// Checks n tuples at once and returns the position of the first one that fails, or n. It tests the
// same sets as tupleProblem, which can then explain that one tuple.
std::size_t firstBadTuple(const DataId& d, const ViewFilter* f, const int32_t* keys, std::size_t n)
{
    // One test per index and set, each keeping its place in its set; the tuples block by
    // block, so that every test of a block reads it from the nearest cache.
    const int dim = d.dim();
    std::vector<std::pair<int, MemberTest>> tests;
    for (int i = 0; i < dim; ++i) {
        tests.emplace_back(i, MemberTest(*d.domains[i]));
        if (f)
            for (const SetId* w : f->levels[i].within)
                tests.emplace_back(i, MemberTest(*w));
    }
    constexpr std::size_t block = 512;
    for (std::size_t from = 0; from < n; from += block) {
        const int32_t* at = keys + from * dim;
        std::size_t bad = std::min(block, n - from);
        const std::size_t size = bad;
        // Each test searches just the tuples ahead of the earliest failure so far. If the first
        // test stops at 40 and the next at 7, bad ends as 7, the first failing tuple of the block.
        for (auto& [i, test] : tests)
            bad = test.firstOutside(at + i, dim, bad);
        if (bad < size)
            return from + bad;
    }
    return n;
}

// Says why v cannot be stored as vt, or returns an empty text. There is no conversion between
// types, so an integer tag is refused for a double. range is read for elements alone.
std::string valueProblem(VT vt, const SetId* range, const Value& v)
{
    if (v.tag != valueTag(vt))
        return std::string("value tag ") + std::to_string(v.tag) + " does not fit a value of type " +
               vtName(vt) + " (tag " + std::to_string(valueTag(vt)) + ").";
    if (vt == VT::Element && v.ival != 0) {
        std::string p = elementProblem(*range, v.ival);
        if (!p.empty())
            return "value: " + p;
    }
    return {};
}

// ---- whole identifiers ----

Value ScalarId::fallback() const
{
    // The default itself may have left the range since it was set; the empty element then takes
    // its place.
    if (vt != VT::Element || def.ival == 0 || range->contains(def.ival))
        return def;
    return Value::ofElement(0);
}

// Resets any kind of identifier: a set loses its elements, a scalar returns to its fallback, and a
// table loses its entries. Sets go first because emptySet makes its own read-only check.
Status emptyIdent(Model& m, Ident& id)
{
    if (id.kind == Kind::Set)
        return emptySet(m, static_cast<SetId&>(id));
    if (id.readOnly)
        return readOnlyError(id);
    if (id.kind == Kind::Scalar) {
        auto& sc = static_cast<ScalarId&>(id);
        const Value v = sc.fallback();
        // An unchanged value must not raise the version or list the scalar as changed.
        if (!sameValue(sc.vt, sc.val, v)) {
            sc.val = v;
            m.touch(&sc);
        }
        return {};
    }
    eraseMatching(m, static_cast<DataId&>(id), nullptr);
    return {};
}

// Domains may be different subsets as long as the roots agree, for then the same number means the
// same element in both tables.
static bool sameRoots(const DataId& a, const DataId& b)
{
    if (a.dim() != b.dim())
        return false;
    for (int i = 0; i < a.dim(); ++i)
        if (a.domains[i]->root() != b.domains[i]->root())
            return false;
    return true;
}

template <class T>
static void copyData(const DataId& src, DataId& dst)
{
    const int dim = src.dim();
    const auto& sc = column<T>(src);
    // The copy is built aside and swapped in at the end. Tuples are taken in source order, so the
    // new keys are sorted without further work.
    StoreColumn<int32_t> keys;
    ColumnOf<T> vals;
    for (std::size_t r = 0; r < src.count(); ++r) {
        const int32_t* key = &src.keys[r * dim];
        // Tuples that do not fit the target's domains are skipped, not reported as errors; the
        // same goes for element values outside its range.
        if (!tupleProblem(dst, nullptr, key).empty())
            continue;
        if constexpr (std::is_same_v<T, int32_t>) {
            if (dst.vt == VT::Element && sc[r] != 0 && !dst.range->contains(sc[r]))
                continue;
        }
        // The target's own default decides what is stored. The source's default is not carried
        // over.
        if (sc[r] == defaultOf<T>(dst))
            continue;
        keys.insert(keys.end(), key, key + dim);
        vals.push_back(sc[r]);
    }
    dst.keys.swap(keys);
    column<T>(dst).swap(vals);
}

Status copyContents(Model& m, const Ident& src, Ident& dst)
{
    if (dst.readOnly)
        return readOnlyError(dst);
    if (src.kind != dst.kind)
        return Status::error(InvalidUse,
                             "Cannot copy '" + src.name + "' into '" + dst.name + "': different kinds.");
    if (src.kind == Kind::Set) {
        auto& s = static_cast<const SetId&>(src);
        auto& t = static_cast<SetId&>(dst);
        if (s.root() != t.root())
            return Status::error(InvalidUse, "Cannot copy '" + src.name + "' into '" + dst.name +
                                                 "': different root sets.");
        // setElements returns a separate vector, so clearing the target cannot disturb the
        // elements being copied, even when source and target are the same set.
        return insertElements(m, t, setElements(s), true);
    }
    if (src.kind == Kind::Scalar) {
        auto& s = static_cast<const ScalarId&>(src);
        auto& t = static_cast<ScalarId&>(dst);
        if (s.vt != t.vt || (s.vt == VT::Element && s.range->root() != t.range->root()))
            return Status::error(InvalidUse, "Cannot copy '" + src.name + "' into '" + dst.name +
                                                 "': different value types.");
        Value v = s.val;
        // The ranges share a root but may differ as subsets, so a value unknown to the target's
        // range gives way to the target's fallback.
        if (!valueProblem(t.vt, t.range, v).empty())
            v = t.fallback();
        if (!sameValue(t.vt, v, t.val)) {
            t.val = v;
            m.touch(&t);
        }
        return {};
    }
    auto& s = static_cast<const DataId&>(src);
    auto& t = static_cast<DataId&>(dst);
    if (s.vt != t.vt || !sameRoots(s, t) || (s.vt == VT::Element && s.range->root() != t.range->root()))
        return Status::error(InvalidUse, "Cannot copy '" + src.name + "' into '" + dst.name +
                                             "': different index or value types.");
    // Copying a table onto itself has no effect and must not count as a change.
    if (&s == &t)
        return {};
    switch (t.vt) {
    case VT::Double: copyData<double>(s, t); break;
    case VT::Int:
    case VT::Element: copyData<int32_t>(s, t); break;
    case VT::String: copyData<std::string>(s, t); break;
    }
    // The tables are not compared, so this counts as a change even if the contents came out the
    // same.
    m.touch(&t);
    return {};
}

// ---- values written as JSON ----

static bool int32FromJson(const nlohmann::json& j, int32_t& out)
{
    // Looks at the JSON type, not the value: 3 is accepted, while 3.0 is a floating-point number
    // and refused.
    if (!j.is_number_integer())
        return false;
    int64_t v = j.get<int64_t>();
    if (v < INT32_MIN || v > INT32_MAX)
        return false;
    out = static_cast<int32_t>(v);
    return true;
}

// Turns a label into an element number through the root of s. It does not check that s itself
// holds the element; elementFromJson adds that test.
bool memberFromJson(const SetId& s, const nlohmann::json& j, int32_t& out, std::string& error)
{
    const SetId* root = s.root();
    if (root->integers) {
        int32_t k = 0;
        // An integer label k has the element number k + INTEGER_OFFSET. The limits are shifted to
        // the label side, so the sum is formed once k is known to be in range.
        if (!int32FromJson(j, k) || k < INTEGER_MIN_ELNR - INTEGER_OFFSET ||
            k > INTEGER_MAX_ELNR - INTEGER_OFFSET) {
            error = "expected an integer label of '" + s.name + "'";
            return false;
        }
        out = k + INTEGER_OFFSET;
        return true;
    }
    if (!j.is_string() || j.get<std::string>().empty()) {
        error = "expected a label of '" + s.name + "'";
        return false;
    }
    out = root->space->find(j.get<std::string>());
    if (out == 0) {
        error = "unknown label '" + j.get<std::string>() + "' of '" + root->name + "'";
        return false;
    }
    return true;
}

// Reads an element value, where an empty text stands for the empty element 0. That case must come
// first because memberFromJson refuses empty labels.
bool elementFromJson(const SetId& range, const nlohmann::json& j, int32_t& out, std::string& error)
{
    if (j.is_string() && j.get<std::string>().empty()) {
        out = 0;
        return true;
    }
    if (!memberFromJson(range, j, out, error))
        return false;
    // The label was found in the root, but range may be a subset that lacks it.
    if (!range.contains(out)) {
        error = "'" + j.dump() + "' is not an element of '" + range.name + "'";
        return false;
    }
    return true;
}

// Reads a value of the given type; out is assigned on success and error is set when the JSON does
// not fit. A double also accepts whole numbers, and range must be given for elements.
bool valueFromJson(VT vt, const SetId* range, const nlohmann::json& j, Value& out, std::string& error)
{
    switch (vt) {
    case VT::Double:
        if (!j.is_number()) {
            error = "expected a number";
            return false;
        }
        out = Value::ofDouble(j.get<double>());
        return true;
    case VT::Int: {
        int32_t v = 0;
        if (!int32FromJson(j, v)) {
            error = "expected a 32-bit integer";
            return false;
        }
        out = Value::ofInt(v);
        return true;
    }
    case VT::String:
        if (!j.is_string()) {
            error = "expected a text";
            return false;
        }
        out = Value::ofString(j.get<std::string>());
        return true;
    case VT::Element: {
        int32_t e = 0;
        if (!elementFromJson(*range, j, e, error))
            return false;
        out = Value::ofElement(e);
        return true;
    }
    }
    return false;
}

} // namespace kelvo3
