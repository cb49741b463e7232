// Project files: sets, scalars, data, procedures and faults of one model, as JSON.
#include <fstream>
#include <initializer_list>
#include <sstream>

#include "Model.h"

namespace kelvo3 {

namespace {

using json = nlohmann::json;

// Reports the first problem as "<JSON path>: <text>" and stops.
struct Problem {
    // Path and message joined, without a final period; loadProject adds that along with the file
    // name.
    std::string text;
};

// Being noreturn, it lets callers use the checked value on the next line and lets typeWord end
// without a return.
[[noreturn]] void fail(const std::string& path, const std::string& text)
{
    throw Problem{path + ": " + text};
}

// The root's path is the empty text, so at("", "sets") gives "/sets", and adding index 2 gives
// "/sets/2".
std::string at(const std::string& path, const std::string& key)
{
    return path + "/" + key;
}
std::string at(const std::string& path, std::size_t index)
{
    return path + "/" + std::to_string(index);
}

// Refuses a value that is not an object and any key outside the list, so a misspelt optional key
// is reported instead of being ignored.
void onlyKeys(const json& j, const std::string& path, std::initializer_list<const char*> keys)
{
    if (!j.is_object())
        fail(path, "expected an object");
    for (auto it = j.begin(); it != j.end(); ++it) {
        bool known = false;
        for (const char* k : keys)
            known = known || it.key() == k;
        if (!known)
            fail(at(path, it.key()), "unknown key");
    }
}

// Returns a pointer into j, valid as long as the document is. A key whose value is JSON null
// counts as present and then fails the caller's type check.
const json* optional(const json& j, const char* key)
{
    auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
}

// The path names the absent key, for example "/scalars/0/type: missing".
const json& required(const json& j, const char* key, const std::string& path)
{
    auto it = j.find(key);
    if (it == j.end())
        fail(at(path, key), "missing");
    return *it;
}

std::string text(const json& j, const std::string& path)
{
    if (!j.is_string())
        fail(path, "expected a text");
    return j.get<std::string>();
}

const json& array(const json& j, const std::string& path)
{
    if (!j.is_array())
        fail(path, "expected an array");
    return j;
}

// An absent key means false. Numbers and texts are not converted, so 1 or "true" is an error.
bool flag(const json& j, const char* key, const std::string& path)
{
    const json* v = optional(j, key);
    if (!v)
        return false;
    if (!v->is_boolean())
        fail(at(path, key), "expected true or false");
    return v->get<bool>();
}

// Ties a type word to its value type and to two type codes, one for scalars and one for indexed
// data. copyIn compares these codes when it matches arguments.
struct TypeWord {
    const char* word;
    VT vt;
    int32_t scalarCode;
    int32_t dataCode;
};
const TypeWord typeWords[] = {{"double", VT::Double, DoubleScalar, DoubleData},
                              {"int", VT::Int, IntScalar, IntData},
                              {"element", VT::Element, ElementScalar, ElementData},
                              {"string", VT::String, StringScalar, StringData}};

// The match is exact, so "Double" is refused.
const TypeWord& typeWord(const json& j, const std::string& path)
{
    std::string w = text(j, path);
    for (const TypeWord& t : typeWords)
        if (w == t.word)
            return t;
    fail(path, "unknown type '" + w + "' (double, int, element, string)");
}

// Fills a model from the parsed document, throwing Problem at the first error. Whatever was added
// before the error stays in the model, so the caller has to discard it, as loadProject does.
class Loader {
public:
    explicit Loader(Model& m) : m_(m) {}

    // The order of these calls matters, not the order in the file: data need their index sets, and
    // steps need the identifiers they name. Within a section, entries may refer only to earlier
    // ones, so a parent set must precede its subsets.
    void load(const json& root)
    {
        onlyKeys(root, "", {"sets", "scalars", "data", "procedures", "faults"});
        each(root, "sets", [&](const json& j, const std::string& p) { set(j, p); });
        each(root, "scalars", [&](const json& j, const std::string& p) { scalar(j, p); });
        each(root, "data", [&](const json& j, const std::string& p) { data(j, p); });
        each(root, "procedures", [&](const json& j, const std::string& p) { procedure(j, p); });
        each(root, "faults", [&](const json& j, const std::string& p) {
            std::string error;
            auto f = parseFault(j, p, error);
            // parseFault receives the path and gives back a finished message, so it is thrown
            // directly; fail() would add the path again.
            if (!f)
                throw Problem{error};
            m_.faults.push_back(*f);
        });
    }

private:
    // Calls f for the entries of one top-level list in file order, with the path of each. A
    // missing section is the same as an empty one.
    template <class F>
    void each(const json& root, const char* key, F&& f)
    {
        const json* list = optional(root, key);
        if (!list)
            return;
        const std::string path = at("", key);
        array(*list, path);
        for (std::size_t i = 0; i < list->size(); ++i)
            f((*list)[i], at(path, i));
    }

    // Sets, scalars and data share one pool of names, since all three come through here.
    // Procedures are looked up in their own map and may reuse such a name.
    std::string newName(const json& j, const std::string& path)
    {
        const std::string p = at(path, "name");
        std::string name = text(required(j, "name", path), p);
        if (name.empty())
            fail(p, "empty name");
        if (m_.find(name))
            fail(p, "the name '" + name + "' is taken");
        return name;
    }

    // Hands ownership to the model and returns the raw pointer, which stays valid when idents
    // grows because only the unique_ptr moves. Callers check the name first: emplace would keep an
    // existing entry and leave the new identifier out of byKey.
    template <class T>
    T* add(std::unique_ptr<T> id)
    {
        T* raw = id.get();
        m_.byKey.emplace(upperKey(raw->name), raw);
        m_.idents.push_back(std::move(id));
        return raw;
    }

    // Finds sets for parents, indexes and ranges. Unlike named(), it does not refuse the integers
    // set.
    SetId* setNamed(const json& j, const std::string& path)
    {
        std::string name = text(j, path);
        SetId* s = m_.findSet(name);
        if (!s)
            fail(path, "unknown set '" + name + "'");
        return s;
    }

    // A set without "subsetOf" is a root and gets a label space of its own. A subset shares its
    // parent's space and keeps only element numbers in elems, so the same number means the same
    // label all the way up the chain.
    void set(const json& j, const std::string& path)
    {
        onlyKeys(j, path, {"name", "labels", "elements", "subsetOf", "readOnly"});
        auto s = std::make_unique<SetId>();
        s->name = newName(j, path);
        s->kind = Kind::Set;
        s->readOnly = flag(j, "readOnly", path);
        const json* parent = optional(j, "subsetOf");
        // A root must list its labels, though the list may be empty; for a subset the list may be
        // left out, which makes it empty.
        if (!parent) {
            if (optional(j, "elements"))
                fail(at(path, "elements"), "a root set lists labels");
            auto space = std::make_unique<Space>();
            space->name = s->name;
            const std::string lp = at(path, "labels");
            const json& labels = array(required(j, "labels", path), lp);
            for (std::size_t i = 0; i < labels.size(); ++i) {
                std::string l = text(labels[i], at(lp, i));
                if (l.empty()) {
                    // Skipping the entry without a hole would shift the numbers of all later
                    // labels.
                    space->addHole(); // a hole keeps its number
                    continue;
                }
                if (space->find(l))
                    fail(at(lp, i), "duplicate label '" + l + "'");
                space->add(l);
            }
            s->type = RootSet;
            // Taken before the space moves into m_.spaces; the object itself stays in place, so
            // the pointer holds.
            s->space = space.get();
            m_.spaceByKey.emplace(upperKey(space->name), space.get());
            m_.spaces.push_back(std::move(space));
            add(std::move(s));
            return;
        }
        SetId* p = setNamed(*parent, at(path, "subsetOf"));
        s->parent = p;
        s->space = p->space;
        // The root decides whether members are written as integers or as labels, however deep the
        // subset is nested.
        const bool ints = p->root()->integers;
        s->type = ints ? IntegerSubSet : LabelSubSet;
        const char* listKey = ints ? "elements" : "labels";
        // Naming the wrong list is reported here, since onlyKeys accepts both words.
        if (optional(j, ints ? "labels" : "elements"))
            fail(at(path, ints ? "labels" : "elements"),
                 ints ? "a subset of integers lists \"elements\"" : "a label set lists \"labels\"");
        if (const json* list = optional(j, listKey)) {
            const std::string lp = at(path, listKey);
            array(*list, lp);
            for (std::size_t i = 0; i < list->size(); ++i) {
                int32_t e = 0;
                std::string error;
                if (!memberFromJson(*p, (*list)[i], e, error))
                    fail(at(lp, i), error);
                // Checked against the direct parent, not just the root, which keeps a subset of a
                // subset inside both.
                if (!p->contains(e))
                    fail(at(lp, i), (*list)[i].dump() + " is not in '" + p->name + "'");
                s->elems.push_back(e);
            }
            // Members are kept ascending and unique whatever the file's order: elements 5, 2, 5
            // become 2, 5. Repeats are merged here, while a root set refuses repeated labels.
            std::sort(s->elems.begin(), s->elems.end());
            s->elems.erase(std::unique(s->elems.begin(), s->elems.end()), s->elems.end());
        }
        p->children.push_back(add(std::move(s)));
    }

    // Element values must name the set they are drawn from; for other types a range is an error.
    // Null therefore means the value is not an element.
    SetId* rangeOf(const json& j, VT vt, const std::string& path)
    {
        const json* r = optional(j, "range");
        if (vt != VT::Element) {
            if (r)
                fail(at(path, "range"), "only element values have a range");
            return nullptr;
        }
        if (!r)
            fail(at(path, "range"), "missing");
        return setNamed(*r, at(path, "range"));
    }

    Value valueAt(VT vt, const SetId* range, const json& j, const std::string& path)
    {
        Value v;
        std::string error;
        if (!valueFromJson(vt, range, j, v, error))
            fail(path, error);
        return v;
    }

    // A default in the file is checked like any other value, including against the range, so
    // rangeOf has to run first.
    Value defaultOf(VT vt, const SetId* range, const json& j, const std::string& path)
    {
        if (const json* d = optional(j, "default"))
            return valueAt(vt, range, *d, at(path, "default"));
        switch (vt) {
        case VT::Double: return Value::ofDouble(0);
        case VT::Int: return Value::ofInt(0);
        case VT::Element: return Value::ofElement(0);
        case VT::String: return Value::ofString("");
        }
        return {};
    }

    // Builds the scalar without adding it to the model. Procedure arguments pass withValue as
    // false and start at their default, since copyIn sets them for a run.
    std::unique_ptr<ScalarId> makeScalar(const std::string& name, const json& j, const std::string& path,
                                         bool withValue)
    {
        const TypeWord& t = typeWord(required(j, "type", path), at(path, "type"));
        auto sc = std::make_unique<ScalarId>();
        sc->name = name;
        sc->kind = Kind::Scalar;
        sc->type = t.scalarCode;
        sc->vt = t.vt;
        sc->range = rangeOf(j, t.vt, path);
        sc->def = defaultOf(t.vt, sc->range, j, path);
        const json* v = withValue ? optional(j, "value") : nullptr;
        sc->val = v ? valueAt(t.vt, sc->range, *v, at(path, "value")) : sc->def;
        return sc;
    }

    void scalar(const json& j, const std::string& path)
    {
        onlyKeys(j, path, {"name", "type", "default", "value", "readOnly", "range"});
        // newName runs before the type is read, so a taken name is reported ahead of a type error.
        auto sc = makeScalar(newName(j, path), j, path, true);
        sc->readOnly = flag(j, "readOnly", path);
        add(std::move(sc));
    }

    // The order of "index" fixes the order of labels in tuples, and the same set may appear more
    // than once. As with makeScalar, the caller adds the result.
    std::unique_ptr<DataId> makeData(const std::string& name, const json& j, const std::string& path)
    {
        const TypeWord& t = typeWord(required(j, "type", path), at(path, "type"));
        auto d = std::make_unique<DataId>();
        d->name = name;
        d->kind = Kind::Data;
        d->type = t.dataCode;
        d->vt = t.vt;
        const std::string ip = at(path, "index");
        const json& index = array(required(j, "index", path), ip);
        if (index.empty())
            fail(ip, "expected at least one index set");
        for (std::size_t i = 0; i < index.size(); ++i)
            d->domains.push_back(setNamed(index[i], at(ip, i)));
        d->range = rangeOf(j, t.vt, path);
        d->def = defaultOf(t.vt, d->range, j, path);
        return d;
    }

    // T has to be the column type of the value's VT; int32_t serves both Int and Element, which
    // share ival.
    template <class T>
    static T pick(const Value& v)
    {
        if constexpr (std::is_same_v<T, double>)
            return v.dval;
        else if constexpr (std::is_same_v<T, int32_t>)
            return v.ival;
        else
            return v.sval;
    }

    // Turns the values into a typed column for applyBatch. keys is flat with one number per
    // dimension: three entries over two index sets give six keys and three values.
    template <class T>
    void fill(DataId& d, const std::vector<int32_t>& keys, const std::vector<Value>& values)
    {
        std::vector<T> typed;
        typed.reserve(values.size());
        for (const Value& v : values)
            typed.push_back(pick<T>(v));
        applyBatch<T>(d, keys, typed);
    }

    void data(const json& j, const std::string& path)
    {
        onlyKeys(j, path, {"name", "index", "type", "default", "values", "readOnly", "range"});
        auto d = makeData(newName(j, path), j, path);
        d->readOnly = flag(j, "readOnly", path);
        if (const json* list = optional(j, "values")) {
            const std::string vp = at(path, "values");
            array(*list, vp);
            // Keys and values are collected for the whole list and applied in one batch. An entry
            // adds exactly one key per index set, because the tuple size is checked first, and
            // that keeps the two lists aligned.
            std::vector<int32_t> keys;
            std::vector<Value> values;
            for (std::size_t i = 0; i < list->size(); ++i) {
                const json& entry = (*list)[i];
                const std::string ep = at(vp, i);
                if (!entry.is_array() || entry.size() != 2)
                    fail(ep, "expected [tuple, value]");
                const json& tuple = entry[0];
                if (!tuple.is_array() || tuple.size() != d->domains.size())
                    fail(at(ep, 0), "expected a tuple of " + std::to_string(d->domains.size()) + " labels");
                for (std::size_t k = 0; k < tuple.size(); ++k) {
                    int32_t e = 0;
                    std::string error;
                    if (!memberFromJson(*d->domains[k], tuple[k], e, error))
                        fail(at(at(ep, 0), k), error);
                    // The label may exist in the root and still lie outside this index set, so
                    // both checks are needed.
                    if (!d->domains[k]->contains(e))
                        fail(at(at(ep, 0), k), tuple[k].dump() + " is not in '" + d->domains[k]->name + "'");
                    keys.push_back(e);
                }
                values.push_back(valueAt(d->vt, d->range, entry[1], at(ep, 1)));
            }
            switch (d->vt) {
            case VT::Double: fill<double>(*d, keys, values); break;
            case VT::Int:
            case VT::Element: fill<int32_t>(*d, keys, values); break;
            case VT::String: fill<std::string>(*d, keys, values); break;
            }
        }
        add(std::move(d));
    }

    // An identifier named in a step: the procedure's own arguments first.
    Ident* named(const ProcDef& p, const json& j, const std::string& path)
    {
        std::string name = text(j, path);
        // Arguments win over identifiers of the same name, so a step that names one works on the
        // procedure's own copy and reaches the caller's data only through copyIn and the copy-out.
        for (const ArgDef& a : p.args)
            if (upperKey(a.name) == upperKey(name))
                return a.ident;
        Ident* id = m_.find(name);
        // Steps cannot name the integers set itself, just as copyIn refuses it as an actual
        // argument.
        if (!id || id == m_.integers)
            fail(path, "unknown identifier '" + name + "'");
        return id;
    }

    // Element values are stored as integers but are excluded, because adding or scaling element
    // numbers has no meaning. Sets are never numeric.
    static bool numeric(const Ident* id)
    {
        if (id->kind == Kind::Scalar) {
            VT vt = static_cast<const ScalarId*>(id)->vt;
            return vt == VT::Double || vt == VT::Int;
        }
        if (id->kind == Kind::Data) {
            VT vt = static_cast<const DataId*>(id)->vt;
            return vt == VT::Double || vt == VT::Int;
        }
        return false;
    }

    // Arguments are read before steps because steps may name them. The procedure is entered in
    // procByKey last, but its arguments are already in the model by then.
    void procedure(const json& j, const std::string& path)
    {
        onlyKeys(j, path, {"name", "arguments", "steps"});
        auto p = std::make_unique<ProcDef>();
        const std::string np = at(path, "name");
        p->name = text(required(j, "name", path), np);
        if (p->name.empty())
            fail(np, "empty name");
        if (m_.procByKey.count(upperKey(p->name)))
            fail(np, "the procedure '" + p->name + "' exists already");
        if (const json* args = optional(j, "arguments")) {
            const std::string ap = at(path, "arguments");
            array(*args, ap);
            for (std::size_t i = 0; i < args->size(); ++i)
                argument(*p, (*args)[i], at(ap, i));
        }
        const std::string sp = at(path, "steps");
        const json& steps = array(required(j, "steps", path), sp);
        for (std::size_t i = 0; i < steps.size(); ++i)
            p->steps.push_back(step(*p, steps[i], at(sp, i)));
        m_.procByKey.emplace(upperKey(p->name), p.get());
        m_.procs.push_back(std::move(p));
    }

    void argument(ProcDef& p, const json& j, const std::string& path)
    {
        onlyKeys(j, path, {"name", "type", "index", "inout", "range", "default"});
        const std::string np = at(path, "name");
        std::string own = text(required(j, "name", path), np);
        if (own.empty())
            fail(np, "empty name");
        for (const ArgDef& a : p.args)
            if (upperKey(a.name) == upperKey(own))
                fail(np, "duplicate argument '" + own + "'");
        // Formal arguments live in the model as identifiers under a joined name, such as "Calc::x"
        // for argument x of Calc. Two procedures can therefore both have an x.
        const std::string full = p.name + "::" + own;
        if (m_.find(full))
            fail(np, "the name '" + full + "' is taken");
        ArgDef a;
        a.name = own;
        if (const json* io = optional(j, "inout")) {
            std::string w = text(*io, at(path, "inout"));
            if (w == "input")
                a.inout = ArgDef::Input;
            else if (w == "output")
                a.inout = ArgDef::Output;
            else if (w == "inout")
                a.inout = ArgDef::InOut;
            else
                fail(at(path, "inout"), "expected input, output or inout");
        }
        // The presence of "index" decides between data and a scalar, so an argument cannot be a
        // set.
        if (optional(j, "index"))
            a.ident = add(makeData(full, j, path));
        else
            a.ident = add(makeScalar(full, j, path, false));
        p.args.push_back(a);
    }

    // Turns one step object into a Step, checking as much as can be known at load time. The first
    // matching verb picks the branch, and onlyKeys there refuses the rest: with both "sleep" and
    // "assign" the sleep branch is taken and "assign" is reported as unknown.
    Step step(const ProcDef& p, const json& j, const std::string& path)
    {
        if (!j.is_object() || j.empty())
            fail(path, "expected a step object");
        Step s;
        // The first key in the object's own order, which need not be the verb. It is used where
        // the step should have a single key, and to name an unknown step.
        const std::string verb = j.begin().key();
        auto number = [&](const char* key) -> const json& {
            const json& v = required(j, key, path);
            if (!v.is_number())
                fail(at(path, key), "expected a number");
            return v;
        };
        auto trueFlag = [&](Step::Kind k) {
            // Once this passes, the object has one key, so begin() below is the value of the verb
            // itself.
            onlyKeys(j, path, {verb.c_str()});
            if (j.begin()->is_boolean() && j.begin()->get<bool>()) {
                s.kind = k;
                return;
            }
            fail(at(path, verb), "expected true");
        };
        if (j.contains("sleep")) {
            onlyKeys(j, path, {"sleep"});
            const json& ms = number("sleep");
            // Fractions such as 1.5 are refused; 0 is allowed.
            if (!ms.is_number_integer() || ms.get<int64_t>() < 0)
                fail(at(path, "sleep"), "expected milliseconds");
            s.kind = Step::Sleep;
            s.ms = ms.get<int64_t>();
        } else if (j.contains("result")) {
            onlyKeys(j, path, {"result"});
            const json& r = number("result");
            if (!r.is_number_integer() || r.get<int64_t>() < INT32_MIN || r.get<int64_t>() > INT32_MAX)
                fail(at(path, "result"), "expected a 32-bit integer");
            s.kind = Step::Result;
            s.result = static_cast<int32_t>(r.get<int64_t>());
        } else if (j.contains("assign")) {
            onlyKeys(j, path, {"assign", "tuple", "value"});
            s.kind = Step::Assign;
            // Indexing a const object needs the key to exist, which the contains() test of the
            // branch guarantees.
            s.target = named(p, j["assign"], at(path, "assign"));
            s.value = required(j, "value", path);
            if (s.target->kind == Kind::Scalar) {
                if (j.contains("tuple"))
                    fail(at(path, "tuple"), "a scalar has no tuple");
                auto* sc = static_cast<ScalarId*>(s.target);
                // The result is dropped; the call only reports a bad value at load time. assign()
                // converts the stored JSON again when the step runs.
                valueAt(sc->vt, sc->range, s.value, at(path, "value"));
            } else if (s.target->kind == Kind::Data) {
                auto* d = static_cast<DataId*>(s.target);
                // Only the tuple's length is checked here. Its labels and the value are resolved
                // by assign(), since a set may have gained or lost members by then.
                const json& t = required(j, "tuple", path);
                if (!t.is_array() || t.size() != d->domains.size())
                    fail(at(path, "tuple"),
                         "expected a tuple of " + std::to_string(d->domains.size()) + " labels");
                s.tuple = t;
                s.hasTuple = true;
            } else {
                fail(at(path, "assign"), "'" + s.target->name + "' is a set");
            }
        } else if (j.contains("scale")) {
            onlyKeys(j, path, {"scale", "by"});
            s.kind = Step::Scale;
            s.target = named(p, j["scale"], at(path, "scale"));
            // scale() chooses between double and int32_t alone, so text and element targets have
            // to be stopped here.
            if (!numeric(s.target))
                fail(at(path, "scale"), "'" + s.target->name + "' is not numeric");
            s.number = number("by").get<double>();
        } else if (j.contains("sum")) {
            // The source may be a scalar or data, but the target must be a numeric scalar because
            // sum() casts it without looking.
            onlyKeys(j, path, {"sum", "into"});
            s.kind = Step::Sum;
            s.target = named(p, j["sum"], at(path, "sum"));
            if (!numeric(s.target))
                fail(at(path, "sum"), "'" + s.target->name + "' is not numeric");
            s.other = named(p, required(j, "into", path), at(path, "into"));
            if (s.other->kind != Kind::Scalar || !numeric(s.other))
                fail(at(path, "into"), "'" + s.other->name + "' is not a numeric scalar");
        } else if (j.contains("copy")) {
            onlyKeys(j, path, {"copy", "into"});
            s.kind = Step::Copy;
            // target is the source and other the destination, the order in which runJob passes
            // them to copyContents.
            s.target = named(p, j["copy"], at(path, "copy"));
            s.other = named(p, required(j, "into", path), at(path, "into"));
            if (s.target->kind != s.other->kind || s.target->type != s.other->type)
                fail(at(path, "into"),
                     "'" + s.other->name + "' is not of the kind of '" + s.target->name + "'");
        } else if (j.contains("insert") || j.contains("remove")) {
            const bool ins = j.contains("insert");
            const char* key = ins ? "insert" : "remove";
            onlyKeys(j, path, {key, "label"});
            s.kind = ins ? Step::Insert : Step::Remove;
            s.target = named(p, j[key], at(path, key));
            if (s.target->kind != Kind::Set)
                fail(at(path, key), "'" + s.target->name + "' is not a set");
            s.value = required(j, "label", path);
            bool ints = static_cast<SetId*>(s.target)->root()->integers;
            // insertLabel reads the value as a text when the root is not the integers, and that
            // read would throw on another JSON type. An empty label is refused too.
            if (ints ? !s.value.is_number_integer()
                     : !(s.value.is_string() && !s.value.get<std::string>().empty()))
                fail(at(path, "label"), ints ? "expected an integer label" : "expected a label");
        } else if (j.contains("empty")) {
            // Any kind of identifier is accepted here, unlike in the numeric and set steps.
            onlyKeys(j, path, {"empty"});
            s.kind = Step::Empty;
            s.target = named(p, j["empty"], at(path, "empty"));
        } else if (j.contains("fail")) {
            onlyKeys(j, path, {"fail"});
            s.kind = Step::Fail;
            const std::string fp = at(path, "fail");
            const json& f = j["fail"];
            // The nested object gets its own key check, so an extra key is reported as
            // "/procedures/0/steps/1/fail/extra".
            onlyKeys(f, fp, {"code", "message"});
            const json& c = required(f, "code", fp);
            if (!c.is_number_integer() || c.get<int64_t>() < INT32_MIN || c.get<int64_t>() > INT32_MAX)
                fail(at(fp, "code"), "expected a 32-bit integer");
            s.code = static_cast<int32_t>(c.get<int64_t>());
            s.message = text(required(f, "message", fp), at(fp, "message"));
        } else if (j.contains("crash")) {
            trueFlag(Step::Crash);
        } else if (j.contains("hang")) {
            trueFlag(Step::Hang);
        } else if (j.contains("ignoreCancel")) {
            trueFlag(Step::IgnoreCancel);
        } else if (j.contains("shutdown")) {
            trueFlag(Step::Shutdown);
        } else if (j.contains("arm")) {
            onlyKeys(j, path, {"arm"});
            s.kind = Step::Arm;
            std::string error;
            auto f = parseFault(j["arm"], at(path, "arm"), error);
            if (!f)
                throw Problem{error};
            s.fault = *f;
        } else {
            fail(at(path, verb), "unknown step");
        }
        return s;
    }

    Model& m_;
};

} // namespace

// out is assigned only after the whole file has loaded, so on failure the caller keeps the model
// it had.
Status loadProject(const std::string& path, std::unique_ptr<Model>& out)
{
    const std::string where = "Project file '" + path + "': ";
    // Binary mode avoids newline conversion, so the byte position in a parse error matches the
    // file.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return Status::error(General, where + "cannot be read.");
    std::stringstream buf;
    buf << in.rdbuf();
    json root;
    try {
        root = json::parse(buf.str());
    } catch (const json::parse_error& e) {
        // The position only: the parser's own text quotes the file's bytes.
        return Status::error(General, where + "invalid JSON at byte " + std::to_string(e.byte) + ".");
    }
    auto model = std::make_unique<Model>();
    try {
        Loader(*model).load(root);
    } catch (const Problem& p) {
        // An error at the root has an empty path and its text begins with a colon; the added slash
        // turns it into "/: expected an object.".
        return Status::error(General, where + (p.text.empty() || p.text[0] != '/' ? "/" : "") + p.text + ".");
    }
    out = std::move(model);
    return {};
}

} // namespace kelvo3
