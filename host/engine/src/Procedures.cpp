// Procedure runs: one worker thread per session runs the queued runs in order.
#include <unistd.h>

#include <climits>
#include <cmath>

#include "Model.h"

namespace kelvo3 {

namespace {

using Lock = std::unique_lock<std::mutex>;

// Step numbers count from 0, the same index the loader puts in its "/procedures/0/steps/2" paths.
Status stepError(const ProcDef& p, std::size_t index, const std::string& text)
{
    return Status::error(InvalidUse, p.name + ": step " + std::to_string(index) + ": " + text);
}

// Rounds to the nearest integer, halves away from zero, and writes out only when the result fits:
// 2.5 gives 3, -2.5 gives -3, and 2147483647.5 rounds to 2147483648 and is refused. On false, out
// keeps its old value, which the callers rely on to leave data alone.
bool toInt32(double v, int32_t& out)
{
    // NaN and infinity must go first, because llround has no defined result for them.
    if (!std::isfinite(v))
        return false;
    double r = std::llround(v);
    if (r < INT32_MIN || r > INT32_MAX)
        return false;
    out = static_cast<int32_t>(r);
    return true;
}

Status readOnly(const Ident& id)
{
    return Status::error(InvalidUse, id.name + ": Write attempt on read only data.");
}

// Multiplies the stored values and leaves the default as it is. T must match d.vt: double for
// VT::Double, int32_t for integer data.
template <class T>
Status scaleData(Model& m, DataId& d, double by)
{
    auto& col = column<T>(d);
    // The results go into a separate column, so an integer overflow halfway returns with d
    // unchanged.
    ColumnOf<T> scaled(col.size());
    for (std::size_t i = 0; i < col.size(); ++i) {
        if constexpr (std::is_same_v<T, double>) {
            scaled[i] = col[i] * by;
        } else {
            if (!toInt32(col[i] * by, scaled[i]))
                return Status::error(InvalidUse, d.name + ": scaling leaves the 32-bit integer range.");
        }
    }
    const T def = defaultOf<T>(d);
    const int dim = d.dim();
    // Squeezes out the rows that now equal the default; r reads and w writes, and w never passes
    // r, so no unread row is overwritten. With integers 1 and 8, factor 0.25 and default 0, the
    // first rounds to 0 and is dropped, the second becomes 2 and moves to row 0, and w ends at 1.
    std::size_t w = 0;
    for (std::size_t r = 0; r < scaled.size(); ++r) {
        if (scaled[r] == def)
            continue;
        if (w != r)
            std::copy(&d.keys[r * dim], &d.keys[r * dim] + dim, &d.keys[w * dim]);
        scaled[w++] = scaled[r];
    }
    scaled.resize(w);
    // keys holds dim numbers per value, so both must shrink together to keep row r at keys[r *
    // dim].
    d.keys.resize(w * dim);
    col.swap(scaled);
    m.touch(&d);
    return {};
}

// Adds up a scalar or a whole table, counting the default for tuples that have no stored value.
// With index sets of 3 and 4 elements, stored values 5 and 7 and default 1, the sum is 12 + 1 *
// (12 - 2) = 22.
double total(const Ident& id)
{
    if (id.kind == Kind::Scalar) {
        const auto& sc = static_cast<const ScalarId&>(id);
        return sc.vt == VT::Double ? sc.val.dval : sc.val.ival;
    }
    const auto& d = static_cast<const DataId&>(id);
    double sum = 0;
    // Kept as a double because the product of several set sizes can exceed a 32-bit integer.
    double tuples = 1;
    for (const SetId* s : d.domains)
        tuples *= s->cardinality();
    if (d.vt == VT::Double) {
        for (double v : d.dv)
            sum += v;
        sum += d.def.dval * (tuples - static_cast<double>(d.count()));
    } else {
        for (int32_t v : d.iv)
            sum += v;
        sum += d.def.ival * (tuples - static_cast<double>(d.count()));
    }
    return sum;
}

Status setScalar(Model& m, ScalarId& sc, const Value& v)
{
    if (sc.readOnly)
        return readOnly(sc);
    // Writing the value that is already there does not touch the scalar, so it does not count as a
    // change.
    if (!sameValue(sc.vt, sc.val, v)) {
        sc.val = v;
        m.touch(&sc);
    }
    return {};
}

// Sets one scalar or one table cell. A target that is not a scalar is taken for data, which holds
// because the loader refuses sets here. The tuple is resolved at run time, so it sees labels that
// earlier steps inserted or removed.
Status assign(Model& m, const ProcDef& p, std::size_t index, const Step& s)
{
    Value v;
    std::string error;
    if (s.target->kind == Kind::Scalar) {
        auto& sc = static_cast<ScalarId&>(*s.target);
        if (!valueFromJson(sc.vt, sc.range, s.value, v, error))
            return stepError(p, index, error);
        return setScalar(m, sc, v);
    }
    auto& d = static_cast<DataId&>(*s.target);
    if (d.readOnly)
        return readOnly(d);
    if (!valueFromJson(d.vt, d.range, s.value, v, error))
        return stepError(p, index, error);
    std::vector<int32_t> key(d.dim());
    for (int i = 0; i < d.dim(); ++i) {
        if (!memberFromJson(*d.domains[i], s.tuple[i], key[i], error))
            return stepError(p, index, error);
        // A label can be known to the root set and still be outside the subset that indexes the
        // data, so membership is tested separately.
        if (!d.domains[i]->contains(key[i]))
            return stepError(p, index, s.tuple[i].dump() + " is not in '" + d.domains[i]->name + "'");
    }
    // Element values are stored as int32_t like integers, so the two share a column type.
    switch (d.vt) {
    case VT::Double: applyBatch<double>(d, key, {v.dval}); break;
    case VT::Int:
    case VT::Element: applyBatch<int32_t>(d, key, {v.ival}); break;
    case VT::String: applyBatch<std::string>(d, key, {v.sval}); break;
    }
    m.touch(&d);
    return {};
}

Status scale(Model& m, const Step& s)
{
    if (s.target->readOnly)
        return readOnly(*s.target);
    if (s.target->kind == Kind::Scalar) {
        auto& sc = static_cast<ScalarId&>(*s.target);
        // Works on a copy, so an overflow leaves the scalar as it was.
        Value v = sc.val;
        if (sc.vt == VT::Double)
            v.dval *= s.number;
        else if (!toInt32(v.ival * s.number, v.ival))
            return Status::error(InvalidUse, sc.name + ": scaling leaves the 32-bit integer range.");
        return setScalar(m, sc, v);
    }
    auto& d = static_cast<DataId&>(*s.target);
    return d.vt == VT::Double ? scaleData<double>(m, d, s.number) : scaleData<int32_t>(m, d, s.number);
}

// The total is computed before setScalar checks for read only, so an out-of-range sum is reported
// first when both apply.
Status sum(Model& m, const Step& s)
{
    auto& into = static_cast<ScalarId&>(*s.other);
    double t = total(*s.target);
    Value v = into.val;
    if (into.vt == VT::Double)
        v.dval = t;
    else if (!toInt32(t, v.ival))
        return Status::error(InvalidUse, into.name + ": the sum leaves the 32-bit integer range.");
    return setScalar(m, into, v);
}

Status insertLabel(Model& m, const ProcDef& p, std::size_t index, const Step& s)
{
    auto& set = static_cast<SetId&>(*s.target);
    std::string error;
    int32_t e = 0;
    const SetId* root = set.root();
    // Integers need no label, and a label already in the space has its number, so both cases only
    // have to join the set.
    if (root->integers || root->space->find(s.value.get<std::string>())) {
        if (!memberFromJson(set, s.value, e, error))
            return stepError(p, index, error);
        return insertElements(m, set, {e}, false);
    }
    // A new label: only when the insert can go through, so nothing is left half done.
    for (const SetId* t = &set; t; t = t->parent)
        if (t->readOnly)
            return readOnly(*t);
    Space& space = *set.space;
    e = space.add(s.value.get<std::string>());
    m.touch(&space);
    // A root set's content is its space's labels, so a new label changes the root as well as the
    // set named in the step.
    m.touch(const_cast<SetId*>(root));
    return insertElements(m, set, {e}, false);
}

Status removeLabel(Model& m, const ProcDef& p, std::size_t index, const Step& s)
{
    auto& set = static_cast<SetId&>(*s.target);
    std::string error;
    int32_t e = 0;
    if (!memberFromJson(set, s.value, e, error))
        return stepError(p, index, error);
    return deleteElements(m, set, {e});
}

// Checks the actual arguments and copies the inputs in; nothing is copied when one is wrong.
Status copyIn(Model& m, const ProcDef& p, const std::vector<std::string>& names, std::vector<Ident*>& actuals)
{
    if (names.size() != p.args.size())
        return Status::error(InvalidUse, p.name + ": " + std::to_string(names.size()) + " arguments given, " +
                                             std::to_string(p.args.size()) + " expected.");
    for (std::size_t i = 0; i < names.size(); ++i) {
        Ident* a = m.find(names[i]);
        const Ident* f = p.args[i].ident;
        const std::string what = p.name + ": argument " + std::to_string(i) + " ('" + p.args[i].name + "'): ";
        if (!a || a == m.integers)
            return Status::error(InvalidUse, what + "unknown identifier '" + names[i] + "'.");
        if (a->type != f->type)
            return Status::error(InvalidUse, what + "'" + a->name + "' has type code " +
                                                 std::to_string(a->type) + ", expected " +
                                                 std::to_string(f->type) + ".");
        if (a->kind == Kind::Data) {
            auto* ad = static_cast<DataId*>(a);
            auto* fd = static_cast<const DataId*>(f);
            bool same = ad->dim() == fd->dim();
            // Index sets need the same root, not the same set: a subset passes for its root
            // because both use the same element numbers.
            for (int k = 0; same && k < ad->dim(); ++k)
                same = ad->domains[k]->root() == fd->domains[k]->root();
            if (!same)
                return Status::error(InvalidUse, what + "'" + a->name + "' has other index sets.");
        }
        if (p.args[i].inout != ArgDef::Input && a->readOnly)
            return Status::error(InvalidUse, what + "'" + a->name + "' is read-only.");
        actuals.push_back(a);
    }
    // Starts only after the loop above has accepted all arguments. actuals[i] belongs to
    // p.args[i], an order the copy-out in runJob uses too.
    for (std::size_t i = 0; i < actuals.size(); ++i) {
        Ident& f = *p.args[i].ident;
        // An output argument starts empty, so a value left from an earlier run cannot show
        // through.
        Status s = p.args[i].inout == ArgDef::Output ? emptyIdent(m, f) : copyContents(m, *actuals[i], f);
        if (!s.ok())
            return s;
    }
    return {};
}

} // namespace

// Copies arguments in, runs the steps until one fails, then copies results out. core.mutex is held
// for the copies and for single model steps, not across sleeps, hooks or callbacks, so other
// threads can use the model between steps. A cancelled run leaves without copying out.
void runJob(Core& core, Worker::Job& job, const std::function<bool()>& cancelled,
            const std::function<bool(int64_t ms, bool ignoreCancel)>& sleep)
{
    const ProcDef& p = *job.procedure;
    Status status;
    int32_t result = 0;
    std::vector<Ident*> actuals;
    {
        Lock lock(core.mutex);
        status = copyIn(*core.model, p, job.arguments, actuals);
    }
    bool ignoreCancel = false;
    for (std::size_t i = 0; status.ok() && i < p.steps.size(); ++i) {
        if (cancelled()) {
            if (job.callbacks.cancelled)
                job.callbacks.cancelled(job.requestNr);
            return;
        }
        const Step& s = p.steps[i];
        switch (s.kind) {
        case Step::Sleep:
            // A true result means the wait was cut short; cancelled() then confirms it before the
            // run ends.
            if (sleep(s.ms, ignoreCancel) && cancelled()) {
                if (job.callbacks.cancelled)
                    job.callbacks.cancelled(job.requestNr);
                return;
            }
            break;
        case Step::Result: result = s.result; break;
        case Step::Fail: status = Status::error(s.code, s.message); break;
        case Step::Crash:
            // Without a hook the process ends at once, running no destructors or exit handlers.
            // With one, the run goes on to end as a failed step.
            if (!core.hooks.crash)
                ::_exit(70);
            core.hooks.crash();
            status = stepError(p, i, "crash");
            break;
        case Step::Hang:
            if (core.hooks.hang)
                core.hooks.hang();
            sleep(INT64_MAX, true); // until the session stops; nobody is answered
            return;
        case Step::IgnoreCancel: ignoreCancel = true; break;
        case Step::Shutdown:
            if (core.hooks.shutdown)
                core.hooks.shutdown();
            break;
        case Step::Arm: core.sessionFaults.arm(s.fault); break;
        default: {
            Lock lock(core.mutex);
            Model& m = *core.model;
            switch (s.kind) {
            case Step::Assign: status = assign(m, p, i, s); break;
            case Step::Scale: status = scale(m, s); break;
            case Step::Sum: status = sum(m, s); break;
            case Step::Copy: status = copyContents(m, *s.target, *s.other); break;
            case Step::Insert: status = insertLabel(m, p, i, s); break;
            case Step::Remove: status = removeLabel(m, p, i, s); break;
            case Step::Empty: status = emptyIdent(m, *s.target); break;
            default: break;
            }
        }
        }
    }
    // A failed run leaves the caller's output arguments untouched.
    if (status.ok()) {
        Lock lock(core.mutex);
        for (std::size_t i = 0; status.ok() && i < actuals.size(); ++i)
            if (p.args[i].inout != ArgDef::Input)
                status = copyContents(*core.model, *p.args[i].ident, *actuals[i]);
    }
    // Called after the lock is released, since core.mutex is not recursive and a callback that
    // locked it would hang.
    if (job.callbacks.finished)
        job.callbacks.finished(job.requestNr, result, status);
}

Worker::~Worker()
{
    stop();
}

void Worker::submit(Job job)
{
    Lock lock(mutex_);
    if (stopping_) {
        // Unlocked first so that the callback, which runs on the submitting thread, may call this
        // worker again.
        lock.unlock();
        if (job.callbacks.finished)
            job.callbacks.finished(
                job.requestNr, 0,
                Status::error(StateConflict, job.procedure->name + ": the session is closed."));
        return;
    }
    queue_.push_back(std::move(job));
    // The thread starts with the first job. Once stopping_ is set this line is not reached, so
    // stop() can read thread_ without the lock.
    if (!thread_.joinable())
        thread_ = std::thread([this] { loop(); });
    cv_.notify_all();
}

void Worker::cancel(ProcDef* procedure)
{
    Lock lock(mutex_);
    // Affects only the run in progress; queued runs of the same procedure stay queued. The null
    // test matters because current_ is null while the worker is idle.
    if (current_ == procedure && procedure) {
        cancelRequested_ = true;
        cv_.notify_all();
    }
}

void Worker::stop()
{
    Lock lock(mutex_);
    stopping_ = true;
    cv_.notify_all();
    // loop() needs mutex_ to finish, so joining while holding it would deadlock.
    lock.unlock();
    if (!thread_.joinable())
        return;
    // A thread cannot join itself, so a stop that comes from a step's hook or a callback detaches
    // instead.
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach(); // stopped from inside a step
    else
        thread_.join();
}

void Worker::loop()
{
    auto cancelled = [this] {
        Lock lock(mutex_);
        return cancelRequested_ || stopping_;
    };
    // Returns true when a stop or cancel ended the wait and false when the time ran out.
    auto sleep = [this](int64_t ms, bool ignoreCancel) {
        Lock lock(mutex_);
        auto stop = [&] { return stopping_ || (!ignoreCancel && cancelRequested_); };
        // INT64_MAX means no time limit; adding it to the current time would overflow the
        // deadline.
        if (ms == INT64_MAX) {
            cv_.wait(lock, stop);
            return true;
        }
        return cv_.wait_for(lock, std::chrono::milliseconds(ms), stop);
    };
    for (;;) {
        Lock lock(mutex_);
        cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        // Returns only when stopping with nothing queued, so jobs still waiting at a stop are
        // first answered as cancelled below.
        if (queue_.empty())
            return;
        Job job = std::move(queue_.front());
        queue_.pop_front();
        if (stopping_) {
            lock.unlock();
            if (job.callbacks.cancelled)
                job.callbacks.cancelled(job.requestNr);
            continue;
        }
        // Set together with the cleared flag under one lock, so a cancel meant for the previous
        // run cannot hit this one.
        current_ = job.procedure;
        cancelRequested_ = false;
        lock.unlock();
        runJob(core_, job, cancelled, sleep);
        lock.lock();
        current_ = nullptr;
    }
}

} // namespace kelvo3
