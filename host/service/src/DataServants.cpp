// "Data", "Iterator", "ElementSpace" and "Procedure".
#include <log4cxx/logger.h>

#include "Servants.h"

namespace kvhost {

namespace {

log4cxx::LoggerPtr logger(log4cxx::Logger::getLogger("kvhost.Data"));

// Element numbers are traced while they are few.
constexpr std::size_t TRACED_NUMBERS = 16;

// The trace fields of a flush of these values: their count.
template <class Values>
auto counted(const Values& v)
{
    // The lambda holds v by reference and Fields keeps just the lambda's address, so both must
    // live until the call that takes them returns. Passing counted(values) straight into flush
    // meets this, since the temporary lasts to the end of that expression.
    return [&v] { return nlohmann::json{{"count", v.size()}}; };
}

nlohmann::json numbers(const std::vector<int32_t>& v)
{
    nlohmann::json j = {{"count", v.size()}};
    // A vector of 16 numbers is listed in full; one of 17 is traced by its count alone.
    if (v.size() <= TRACED_NUMBERS)
        j["elements"] = v;
    return j;
}

// Two-way calls put this into their status when the client passes a null callback. One-way
// requests can't use it, as without a callback there is nobody to send it to; they log a warning.
kelvo3::Status noCallback(const std::string& name)
{
    return kelvo3::Status::error(kelvo3::InvalidUse, name + ": no callback object.");
}

} // namespace

// ---------------- Data ----------------

DataServant::DataServant(CtxPtr ctx, kelvo3::DataPtr data, Common::SmartPtr<TAVI::IDataCallBack> callback,
                         std::optional<int32_t> view)
    : ctx_(std::move(ctx)),
      data_(std::move(data)),
      name_(data_->name()),
      view_(view),
      callback_(std::move(callback))
{}

void DataServant::heartbeat()
{
    proceedOrThrow(ctx_->host, received(ctx_->host, ctx_.get(), "Data", "heartbeat", name_, {}, {}, view_));
}

// Traces the call, finds its fault and sets go. When go comes back false, status already holds the
// answer, so the caller returns at once without overwriting it. The fault is handed back because
// iterator and getCardinality also apply it to their results.
std::optional<kelvo3::Fault> DataServant::call(const char* method, TAVI::Status& status, bool& go,
                                               Fields fields)
{
    auto fault = received(ctx_->host, ctx_.get(), "Data", method, name_, fields, {}, view_);
    go = proceed(ctx_->host, fault, status);
    return fault;
}

TAVI::DataInfo DataServant::initData(TAVI::IDataCallBack* idCallBack, TAVI::Status& status)
{
    TAVI::DataInfo out;
    bool go = false;
    call("initData", status, go);
    if (!go)
        return out;
    // Checked after the fault, so a call without a callback is still traced and can still be hung,
    // crashed or failed by a fault.
    if (!idCallBack) {
        status = toTavi(noCallback(name_));
        return out;
    }
    kelvo3::DataInfo info;
    kelvo3::Status s = data_->initData(info);
    status = toTavi(s);
    if (!s.ok())
        return out;
    // Stored after the engine has accepted the call, so a failed initData leaves the earlier
    // callback, if there was one, in use. flush and getSetData do nothing for the client until
    // this is set.
    callback_ = idCallBack;
    out.Dimension = info.dimension;
    out.RootSets = info.rootSets;
    out.DomainSets = info.domainSets;
    out.ReadOnly = info.readOnly;
    return out;
}

TAVI::SetDataInfo DataServant::initSetData(TAVI::IDataCallBack* idCallBack, TAVI::Status& status)
{
    TAVI::SetDataInfo out;
    bool go = false;
    call("initSetData", status, go);
    if (!go)
        return out;
    if (!idCallBack) {
        status = toTavi(noCallback(name_));
        return out;
    }
    kelvo3::SetDataInfo info;
    kelvo3::Status s = data_->initSetData(info);
    status = toTavi(s);
    if (!s.ok())
        return out;
    // The same slot that initData fills: whichever of the two succeeded last decides where later
    // answers go.
    callback_ = idCallBack;
    out.ParentSet = info.parentSet;
    out.ReadOnly = info.readOnly;
    return out;
}

void DataServant::initScalar(TAVI::Valuerecord& defvalue, TAVI::Valuerecord& val, bool& readOnly,
                             TAVI::Status& status)
{
    bool go = false;
    call("initScalar", status, go);
    if (!go)
        return;
    kelvo3::Value d, v;
    kelvo3::Status s = data_->initScalar(d, v, readOnly);
    status = toTavi(s);
    if (!s.ok())
        return;
    // Converted on success alone; after a failure defvalue and val stay as the caller passed them.
    toTavi(d, defvalue);
    toTavi(v, val);
}

TAVI::IIterator* DataServant::iterator(const char* method, TAVI::IIteratorCallBack* callback,
                                       const TAVI::Filter* filter, int32_t& blocksize, int32_t& dataversion,
                                       TAVI::Status& status)
{
    bool go = false;
    // Traced before the engine is called, so the line shows the block size the client asked for
    // and not the one it is given.
    auto fault = call(method, status, go, [&] { return nlohmann::json{{"blocksize", blocksize}}; });
    if (!go)
        return nullptr;
    if (!callback) {
        status = toTavi(noCallback(name_));
        return nullptr;
    }
    kelvo3::IteratorPtr it;
    // A null filter is how openIterator asks for the whole of the data; openFilteredIterator
    // passes the address of its own argument, which lives through this call.
    kelvo3::Status s = filter ? data_->openFilteredIterator(fromTavi(*filter), blocksize, dataversion, it)
                              : data_->openIterator(blocksize, dataversion, it);
    status = toTavi(s);
    if (!s.ok())
        return nullptr;
    // Changes the block size told to the client after the engine has opened the iterator, so the
    // two sides then disagree about it on purpose. Done any earlier, the engine would simply adopt
    // the faulty value.
    if (fault && fault->action == kelvo3::Fault::Action::BlockSize)
        blocksize = fault->value;
    blocksize = zeroed(blocksize, fault);
    // The iterator takes over the name and view number of this servant, so its calls are traced
    // and matched to faults under the same identifier. adopt returns null, with the new servant
    // freed, if the session has been shut down.
    return ctx_->adopt(new IteratorServant(ctx_, std::move(it), name_,
                                           Common::SmartPtr<TAVI::IIteratorCallBack>(callback), view_),
                       SessionCtx::Group::Data);
}

TAVI::IIterator* DataServant::openIterator(TAVI::IIteratorCallBack* iteratorCallBack, int32_t& blocksize,
                                           int32_t& dataversion, TAVI::Status& status)
{
    return iterator("openIterator", iteratorCallBack, nullptr, blocksize, dataversion, status);
}

TAVI::IIterator* DataServant::openFilteredIterator(TAVI::IIteratorCallBack* iteratorCallBack,
                                                   const TAVI::Filter& filter, int32_t& blocksize,
                                                   int32_t& dataversion, TAVI::Status& status)
{
    return iterator("openFilteredIterator", iteratorCallBack, &filter, blocksize, dataversion, status);
}

int32_t DataServant::getCardinality(TAVI::Status& status)
{
    bool go = false;
    auto fault = call("getCardinality", status, go);
    if (!go)
        return 0;
    int32_t n = 0;
    kelvo3::Status s = data_->getCardinality(n);
    status = toTavi(s);
    // A zero corruption is applied to a successful count alone, so it looks like a valid answer;
    // an error keeps its own status.
    return s.ok() ? zeroed(n, fault) : n;
}

void DataServant::empty(TAVI::Status& status)
{
    bool go = false;
    call("empty", status, go);
    if (go)
        status = toTavi(data_->empty());
}

std::string DataServant::getRange(TAVI::Status& status)
{
    bool go = false;
    call("getRange", status, go);
    if (!go)
        return {};
    std::string range;
    status = toTavi(data_->getRange(range));
    return range;
}

bool DataServant::find(const std::vector<int32_t>& tuple, TAVI::Valuerecord& val, TAVI::Status& status)
{
    bool go = false;
    call("find", status, go, [&] { return nlohmann::json{{"tuple", tuple}}; });
    if (!go)
        return false;
    kelvo3::Value v;
    bool found = false;
    kelvo3::Status s = data_->find(tuple, v, found);
    status = toTavi(s);
    // The value is filled in after any successful lookup, whether or not the tuple was found. A
    // caller tells the cases apart by both results: false with an ok status means not found, false
    // with an error means the lookup failed.
    if (s.ok())
        toTavi(v, val);
    return s.ok() && found;
}

void DataServant::setScalarValue(const TAVI::Valuerecord& val, TAVI::Status& status)
{
    bool go = false;
    // The trace shows the type tag of the value and not the value itself.
    call("setScalarValue", status, go, [&] { return nlohmann::json{{"tag", val.type}}; });
    if (go)
        status = toTavi(data_->setScalarValue(fromTavi(val)));
}

void DataServant::getSetData(const int32_t& requestNr)
{
    // Comes before the callback check, so a request that nobody can be answered for still appears
    // in the trace.
    auto fault = received(ctx_->host, ctx_.get(), "Data", "getSetData", name_, {}, requestNr, view_);
    if (!callback_) {
        LOG4CXX_WARN(logger, name_ << ": getSetData before initSetData: nobody to answer");
        return;
    }
    // The number and the callback are copied because a delayed answer leaves from the timer, after
    // this call has returned and its reference parameter may be gone.
    const int32_t nr = requestNr;
    Common::SmartPtr<TAVI::IDataCallBack> cb = callback_;
    auto answer = [&](int32_t offset, std::vector<int32_t> elements, const kelvo3::Status& s) {
        // Built before the elements are moved into the lambda below; afterwards the size would no
        // longer be that of the chunk.
        nlohmann::json fields = {{"offset", offset}, {"count", elements.size()}};
        deliver(
            ctx_->host, ctx_.get(),
            {"DataCallBack", "onData", name_, nr, std::nullopt, std::move(fields), view_}, fault, s,
            [cb, nr, offset, elements = std::move(elements)](const TAVI::Status& st, Corruption c) mutable {
                // Works on the lambda's own elements, which is why the lambda is mutable. The
                // engine's data is not touched by a corruption.
                disorder(elements, c);
                cb->onData(echoed(nr, c), offset, elements, st);
            });
    };
    // A fault that stops the request is answered like an engine error: one empty chunk at offset 0
    // carrying the status.
    if (shortcut(fault, [&](const kelvo3::Status& s) { answer(0, {}, s); }))
        return;
    // Each chunk is sent on as the engine hands it over, all under the same request number. If the
    // engine reports an error after some chunks, the client gets those first and then an empty one
    // with the error.
    kelvo3::Status s =
        data_->getSetData([&](kelvo3::ElementChunk&& c) { answer(c.offset, std::move(c.elements), {}); });
    if (!s.ok())
        answer(0, {}, s);
}

// The common road of all flush requests: trace, check the callback, apply the request's fault,
// change the data, confirm. Each request that gets past the callback check and is not stopped by
// its fault calls apply once and answers with its status.
void DataServant::flush(const char* method, int32_t requestNr, Fields fields,
                        const std::function<kelvo3::Status()>& apply)
{
    auto fault = received(ctx_->host, ctx_.get(), "Data", method, name_, fields, requestNr, view_);
    if (!callback_) {
        // Nobody could be told whether it was applied, so it is not.
        LOG4CXX_WARN(logger, name_ << ": " << method << " before initData: not applied");
        return;
    }
    Common::SmartPtr<TAVI::IDataCallBack> cb = callback_;
    // Captures by copy what the send needs, since flushComplete may be delayed past the end of
    // this call.
    auto answer = [&](const kelvo3::Status& s) {
        deliver(ctx_->host, ctx_.get(),
                {"DataCallBack", "flushComplete", name_, requestNr, std::nullopt, {}, view_}, fault, s,
                [cb, requestNr](const TAVI::Status& st, Corruption c) {
                    cb->flushComplete(echoed(requestNr, c), st);
                });
    };
    // Returns before apply, so a flush stopped by its fault leaves the data unchanged, whether or
    // not an error is answered.
    if (shortcut(fault, answer))
        return;
    // apply runs here and now, even when the answer is to be delayed. The lambdas passed in can
    // therefore borrow the request's vectors, and a later call on this thread finds the change
    // already made.
    answer(apply());
}

void DataServant::flushDoubles(const int32_t& requestNr, const std::vector<int32_t>& tuples,
                               const std::vector<double>& values)
{
    // The traced count is the number of values, not of the indices in tuples.
    flush("flushDoubles", requestNr, counted(values), [&] { return data_->flushDoubles(tuples, values); });
}

void DataServant::flushInts(const int32_t& requestNr, const std::vector<int32_t>& tuples,
                            const std::vector<int32_t>& values)
{
    flush("flushInts", requestNr, counted(values), [&] { return data_->flushInts(tuples, values); });
}

void DataServant::flushBools(const int32_t& requestNr, const std::vector<int32_t>& tuples,
                             const std::vector<bool>& values)
{
    flush("flushBools", requestNr, counted(values), [&] { return data_->flushBools(tuples, values); });
}

void DataServant::flushStrings(const int32_t& requestNr, const std::vector<int32_t>& tuples,
                               const std::vector<std::string>& values)
{
    flush("flushStrings", requestNr, counted(values), [&] { return data_->flushStrings(tuples, values); });
}

void DataServant::flushInserts(const int32_t& requestNr, const std::vector<int32_t>& elements,
                               const bool& clearFirst)
{
    // Elements 4, 7 and 9 with clearFirst set are traced as count 3, elements [4, 7, 9] and
    // clearFirst true. The lambda is a named local because Fields borrows it until flush returns.
    const auto fields = [&] {
        nlohmann::json j = numbers(elements);
        j["clearFirst"] = clearFirst;
        return j;
    };
    flush("flushInserts", requestNr, fields, [&] { return data_->flushInserts(elements, clearFirst); });
}

void DataServant::flushDeletes(const int32_t& requestNr, const std::vector<int32_t>& elements)
{
    // Traced by the same rule as inserts: the elements themselves while there are at most 16,
    // otherwise their count.
    flush(
        "flushDeletes", requestNr, [&] { return numbers(elements); },
        [&] { return data_->flushDeletes(elements); });
}

TAVI::IData* DataServant::openDataView(const TAVI::Filter& filter, TAVI::IDataCallBack* idCallBack,
                                       TAVI::Status& status)
{
    bool go = false;
    call("openDataView", status, go, [&] {
        return nlohmann::json{{"domains", filter.domains}, {"elements", filter.elements}};
    });
    if (!go)
        return nullptr;
    kelvo3::DataPtr view;
    kelvo3::Status s = data_->openDataView(fromTavi(filter), view);
    // Whether any index is left free is asked of the opened view, so a view refused for its
    // callback has to be opened first and closed again here.
    if (s.ok() && view->scalarView() && idCallBack) {
        // The library opens a view with a callback only when it has free indices to tell about.
        view->close();
        s = kelvo3::Status::error(kelvo3::InvalidUse,
                                  name_ + ": every index is fixed; a scalar view takes no callback.");
    }
    status = toTavi(s);
    // A failed or refused open returns before nextViewNumber is called and so uses up no number:
    // if the first attempt fails, the next one that succeeds is still view 1.
    if (!s.ok())
        return nullptr;
    // A scalar view gets no callback, so none is required.
    return ctx_->adopt(new DataServant(ctx_, std::move(view),
                                       Common::SmartPtr<TAVI::IDataCallBack>(idCallBack),
                                       ctx_->nextViewNumber(name_)),
                       SessionCtx::Group::Data);
}

void DataServant::close()
{
    // The fault is not used further, as close has no status to report it in; a crash or hang fault
    // has already acted inside received.
    received(ctx_->host, ctx_.get(), "Data", "close", name_, {}, {}, view_);
    data_->close();
    // Last, because it gives up the session's hold on this servant; nothing here touches a member
    // afterwards.
    ctx_->release(this);
}

// ---------------- Iterator ----------------

IteratorServant::IteratorServant(CtxPtr ctx, kelvo3::IteratorPtr iterator, std::string name,
                                 Common::SmartPtr<TAVI::IIteratorCallBack> callback,
                                 std::optional<int32_t> view)
    : ctx_(std::move(ctx)),
      iterator_(std::move(iterator)),
      name_(std::move(name)),
      view_(view),
      callback_(std::move(callback))
{}

void IteratorServant::heartbeat()
{
    proceedOrThrow(ctx_->host,
                   received(ctx_->host, ctx_.get(), "Iterator", "heartbeat", name_, {}, {}, view_));
}

void IteratorServant::reset(const int32_t& firstValidRequestNr, int32_t& dataVersion, TAVI::Status& status)
{
    // The number is traced as a field and the request number argument stays empty, because this is
    // a two-way call with no callback to pair it with. requestSearchBlocks does pass its first
    // number there.
    auto fault = received(
        ctx_->host, ctx_.get(), "Iterator", "reset", name_,
        [&] {
            return nlohmann::json{{"firstValidRequestNr", firstValidRequestNr}};
        },
        {}, view_);
    // When a fault stops the call the engine's iterator is not reset and dataVersion is left as it
    // came.
    if (proceed(ctx_->host, fault, status))
        status = toTavi(iterator_->reset(firstValidRequestNr, dataVersion));
}

namespace {

// A block as sent: a kind corruption sends the values as another kind, one for one.
struct SentBlock {
    // Says which of the three value vectors counts; the others are ignored, even if mistype has
    // left old values in them.
    kelvo3::BlockKind kind;
    // The indices of all tuples in one flat list: 4 values of a three-dimensional iterator come
    // with 12 entries.
    std::vector<int32_t> tuples;
    std::vector<double> doubles;
    std::vector<int32_t> ints;
    std::vector<std::string> strings;

    std::size_t count() const
    {
        return kind == kelvo3::BlockKind::Double ? doubles.size()
               : kind == kelvo3::BlockKind::Int  ? ints.size()
                                                 : strings.size();
    }
    // Keeps the number of values, so the tuples still match and the kind is the one thing wrong.
    // Doubles 2.7 and -1.5 become ints 2 and -1, ints turn into equal doubles, and two strings
    // become two zeros.
    void mistype()
    {
        switch (kind) {
        case kelvo3::BlockKind::Double:
            ints.assign(doubles.size(), 0);
            for (std::size_t i = 0; i < doubles.size(); ++i)
                ints[i] = static_cast<int32_t>(doubles[i]);
            kind = kelvo3::BlockKind::Int;
            break;
        case kelvo3::BlockKind::Int:
            doubles.assign(ints.begin(), ints.end());
            kind = kelvo3::BlockKind::Double;
            break;
        case kelvo3::BlockKind::String:
            ints.assign(strings.size(), 0);
            kind = kelvo3::BlockKind::Int;
            break;
        }
    }
};

} // namespace

// Sends one block through the callback method of its kind. It serves both request methods and
// their error answers, so request number, status and kind must be set in the block beforehand.
void IteratorServant::send(kelvo3::Block block, const std::optional<kelvo3::Fault>& requestFault)
{
    // Indexed by the numeric value of BlockKind, so the order must stay that of the enum: Double,
    // Int, String.
    static const char* const methods[] = {"onDoubleData", "onIntData", "onStringData"};
    const char* method = methods[static_cast<int>(block.kind)];
    const int32_t nr = block.requestNr, seq = block.seqNr;
    Common::SmartPtr<TAVI::IIteratorCallBack> cb = callback_;
    // Takes the count before the vectors are moved out below. The method name is that of the true
    // kind, so under a kind corruption the trace and the fault matching still name onDoubleData
    // although onIntData is called.
    Outgoing out{"IteratorCallBack", method, name_, nr, seq, {{"count", block.count()}}, view_};
    SentBlock sent{block.kind, std::move(block.tuples), std::move(block.doubles), std::move(block.ints),
                   std::move(block.strings)};
    deliver(ctx_->host, ctx_.get(), std::move(out), requestFault, block.status,
            [cb, nr, seq, b = std::move(sent)](const TAVI::Status& st, Corruption c) mutable {
                // Must come first: the count and the switch below both go by the kind that is
                // finally sent.
                if (c == kelvo3::Fault::Corruption::Kind)
                    b.mistype();
                const std::size_t values = b.count();
                // Entries divided by values give the size of one tuple, so 12 entries for 4 values
                // make a count corruption work with tuples of 3. An empty block passes 0 to avoid
                // dividing by zero.
                miscount(b.tuples, values == 0 ? 0 : b.tuples.size() / values, c);
                const int32_t r = echoed(nr, c), q = sequenced(seq, c);
                switch (b.kind) {
                case kelvo3::BlockKind::Double: cb->onDoubleData(r, q, b.tuples, b.doubles, st); break;
                case kelvo3::BlockKind::Int: cb->onIntData(r, q, b.tuples, b.ints, st); break;
                case kelvo3::BlockKind::String: cb->onStringData(r, q, b.tuples, b.strings, st); break;
                }
            });
}

void IteratorServant::requestNextBlock(const int32_t& requestNr)
{
    auto fault =
        received(ctx_->host, ctx_.get(), "Iterator", "requestNextBlock", name_, {}, requestNr, view_);
    // An error travels as a block without values. It needs the iterator's kind all the same, since
    // that selects the callback method the client is waiting on.
    auto error = [&](const kelvo3::Status& s) {
        kelvo3::Block b;
        b.requestNr = requestNr;
        b.kind = iterator_->kind();
        b.status = s;
        send(std::move(b), fault);
    };
    if (shortcut(fault, error))
        return;
    // The engine may return no block, in which case nothing is sent from here.
    if (auto block = iterator_->requestNextBlock(requestNr))
        send(std::move(*block), fault);
}

void IteratorServant::requestSearchBlocks(const int32_t& firstValidRequestNr, const int32_t& nrBlocks,
                                          const std::vector<int32_t>& tuple)
{
    auto fault = received(
        ctx_->host, ctx_.get(), "Iterator", "requestSearchBlocks", name_,
        [&] {
            return nlohmann::json{{"nrBlocks", nrBlocks}, {"tuple", tuple}};
        },
        firstValidRequestNr, view_);
    // Answers once, under the first request number, however many blocks were asked for.
    auto error = [&](const kelvo3::Status& s) {
        kelvo3::Block b;
        b.requestNr = firstValidRequestNr;
        b.kind = iterator_->kind();
        b.status = s;
        send(std::move(b), fault);
    };
    if (shortcut(fault, error))
        return;
    // Each block is sent under the request number the engine gave it, while the one fault found
    // for this request applies to all of them.
    for (kelvo3::Block& b : iterator_->requestSearchBlocks(firstValidRequestNr, nrBlocks, tuple))
        send(std::move(b), fault);
}

void IteratorServant::close()
{
    received(ctx_->host, ctx_.get(), "Iterator", "close", name_, {}, {}, view_);
    // The engine's iterator is closed before the session lets go of the servant, which must stay
    // the last step.
    iterator_->close();
    ctx_->release(this);
}

// ---------------- ElementSpace ----------------

ElementSpaceServant::ElementSpaceServant(CtxPtr ctx, kelvo3::ElementSpacePtr space,
                                         Common::SmartPtr<TAVI::IElementSpaceCallBack> callback)
    : ctx_(std::move(ctx)),
      space_(std::move(space)),
      name_(space_->name()),
      callback_(std::move(callback))
{}

void ElementSpaceServant::heartbeat()
{
    proceedOrThrow(ctx_->host, received(ctx_->host, ctx_.get(), "ElementSpace", "heartbeat", name_));
}

void ElementSpaceServant::getLabels(const int32_t& requestNr)
{
    auto fault = received(ctx_->host, ctx_.get(), "ElementSpace", "getLabels", name_, {}, requestNr);
    const int32_t nr = requestNr;
    Common::SmartPtr<TAVI::IElementSpaceCallBack> cb = callback_;
    auto answer = [&](kelvo3::LabelChunk c, const kelvo3::Status& s) {
        // Read from the chunk before it is moved into the lambda; its names would be gone
        // afterwards.
        nlohmann::json fields = {
            {"totalLength", c.totalLength}, {"offset", c.offset}, {"count", c.names.size()}};
        deliver(ctx_->host, ctx_.get(),
                {"ElementSpaceCallBack", "onElementNames", name_, nr, std::nullopt, std::move(fields)}, fault,
                s, [cb, nr, c = std::move(c)](const TAVI::Status& st, Corruption k) {
                    // The total and the number of names go along because an overrun corruption has
                    // to work out an offset at which this chunk no longer fits.
                    cb->onElementNames(echoed(nr, k), c.totalLength,
                                       overrunOffset(c.offset, c.totalLength, c.names.size(), k), c.names,
                                       st);
                });
    };
    if (shortcut(fault, [&](const kelvo3::Status& s) { answer({}, s); }))
        return;
    // All chunks are collected before the first is sent, unlike in getSetData, so a failure gives
    // a single empty answer and no part of the names.
    std::vector<kelvo3::LabelChunk> chunks;
    kelvo3::Status s = space_->getLabels(chunks);
    if (!s.ok())
        return answer({}, s);
    for (auto& c : chunks)
        answer(std::move(c), s);
}

void ElementSpaceServant::sendNewLabels(const int32_t& requestNr, const std::vector<std::string>& labels)
{
    const auto fields = [&] {
        nlohmann::json j = {{"count", labels.size()}};
        if (labels.size() <= TRACED_NUMBERS)
            j["labels"] = labels;
        return j;
    };
    auto fault = received(ctx_->host, ctx_.get(), "ElementSpace", "sendNewLabels", name_, fields, requestNr);
    const int32_t nr = requestNr;
    Common::SmartPtr<TAVI::IElementSpaceCallBack> cb = callback_;
    auto answer = [&](std::vector<int32_t> nrs, const kelvo3::Status& s) {
        // Made before the numbers are moved into the lambda, and so before any corruption: the
        // trace fields show what the engine returned.
        nlohmann::json f = numbers(nrs);
        deliver(ctx_->host, ctx_.get(),
                {"ElementSpaceCallBack", "newElementNumbers", name_, nr, std::nullopt, f}, fault, s,
                [cb, nr, nrs = std::move(nrs)](const TAVI::Status& st, Corruption c) mutable {
                    // The list holds single numbers, not tuples, hence a size of 1: a count
                    // corruption adds one number.
                    miscount(nrs, 1, c);
                    cb->newElementNumbers(echoed(nr, c), nrs, st);
                });
    };
    if (shortcut(fault, [&](const kelvo3::Status& s) { answer({}, s); }))
        return;
    std::vector<int32_t> numbersOut;
    kelvo3::Status s = space_->sendNewLabels(labels, numbersOut);
    // Success and failure take the same way, so the client gets one answer for the whole list of
    // labels.
    answer(std::move(numbersOut), s);
}

// ---------------- Procedure ----------------

ProcedureServant::ProcedureServant(CtxPtr ctx, kelvo3::ProcedurePtr procedure)
    : ctx_(std::move(ctx)),
      procedure_(std::move(procedure)),
      name_(procedure_->name())
{}

void ProcedureServant::heartbeat()
{
    proceedOrThrow(ctx_->host, received(ctx_->host, ctx_.get(), "Procedure", "heartbeat", name_));
}

int32_t ProcedureServant::initProcedure(TAVI::IProcedureCallBack* idCallBack, TAVI::Status& status)
{
    auto fault = received(ctx_->host, ctx_.get(), "Procedure", "initProcedure", name_);
    if (!proceed(ctx_->host, fault, status))
        return 0;
    if (!idCallBack) {
        status = toTavi(noCallback(name_));
        return 0;
    }
    int32_t count = 0;
    kelvo3::Status s = procedure_->initProcedure(count);
    status = toTavi(s);
    // Kept on success alone; until then run refuses to start, because it could not report the end.
    if (s.ok())
        callback_ = idCallBack;
    return count;
}

TAVI::IData* ProcedureServant::getArgument(const int32_t& index, int32_t& type, std::string& name,
                                           TAVI::Status& status)
{
    auto fault = received(ctx_->host, ctx_.get(), "Procedure", "getArgument", name_, [&] {
        return nlohmann::json{{"index", index}};
    });
    if (!proceed(ctx_->host, fault, status))
        return nullptr;
    kelvo3::DataPtr data;
    kelvo3::Status s = procedure_->getArgument(index, type, name, data);
    status = toTavi(s);
    if (!s.ok())
        return nullptr;
    // Alters just the type code told to the client; the servant created below still works on the
    // argument's real data.
    if (fault && fault->action == kelvo3::Fault::Action::TypeCode)
        type = fault->value;
    // The argument starts without a callback, so the client must call initData on it before its
    // flushes are applied.
    return ctx_->adopt(new DataServant(ctx_, std::move(data)), SessionCtx::Group::Data);
}

void ProcedureServant::run(const int32_t& requestNr, const std::vector<std::string>& arguments)
{
    auto fault = received(
        ctx_->host, ctx_.get(), "Procedure", "run", name_,
        [&] {
            return nlohmann::json{{"arguments", arguments}};
        },
        requestNr);
    // Checked before the engine is involved, so the procedure does not start when its outcome
    // could not be reported.
    if (!callback_) {
        LOG4CXX_WARN(logger, name_ << ": run before initProcedure: nobody to answer, not run");
        return;
    }
    Common::SmartPtr<TAVI::IProcedureCallBack> cb = callback_;
    Host* host = &ctx_->host;
    // The end of a run may come when this servant or its session is gone, so the callbacks capture
    // copies and a weak pointer, never this. A strong pointer would let a run keep its session
    // alive. The host is held by plain pointer and must outlive the runs.
    std::weak_ptr<SessionCtx> weak = ctx_;
    const std::string name = name_;
    auto finished = [host, weak, cb, name, fault](int32_t nr, int32_t result, const kelvo3::Status& s) {
        // Gives null once the session is gone; the answer is still passed to deliver, then without
        // a session.
        auto ctx = weak.lock();
        deliver(*host, ctx.get(),
                {"ProcedureCallBack", "onProcedureFinished", name, nr, std::nullopt, {{"result", result}}},
                fault, s, [cb, nr, result](const TAVI::Status& st, Corruption c) {
                    cb->onProcedureFinished(echoed(nr, c), result, st);
                });
    };
    if (shortcut(fault, [&](const kelvo3::Status& s) { finished(requestNr, 0, s); }))
        return;
    kelvo3::RunCallbacks callbacks;
    callbacks.finished = finished;
    // Cancellation has no status of its own: deliver gets a default one, and the lambda drops what
    // it is handed because onProcedureCancelled takes none.
    callbacks.cancelled = [host, weak, cb, name, fault](int32_t nr) {
        auto ctx = weak.lock();
        deliver(*host, ctx.get(), {"ProcedureCallBack", "onProcedureCancelled", name, nr, std::nullopt, {}},
                fault, {},
                [cb, nr](const TAVI::Status&, Corruption c) { cb->onProcedureCancelled(echoed(nr, c)); });
    };
    procedure_->run(requestNr, arguments, std::move(callbacks));
}

void ProcedureServant::cancelRun()
{
    received(ctx_->host, ctx_.get(), "Procedure", "cancelRun", name_);
    // Sends no answer itself; what became of the run is reported through the callbacks given to
    // the engine in run.
    procedure_->cancelRun();
}

void ProcedureServant::close()
{
    received(ctx_->host, ctx_.get(), "Procedure", "close", name_);
    procedure_->close();
    ctx_->release(this);
}

} // namespace kvhost
