/*
 * Forwards the host's typed answers, which arrive on a runtime thread, to the receiver's onData or
 * onBoolData and stops exceptions on the way. It keeps no state beyond its reference to the
 * receiver: whether an answer is current, expected and well formed is decided there, under the
 * receiver's lock.
 */
#include "MultiDimIteratorCallBack.h"

#include <exception>

#include "Logging.h"

KELVO_DEFINE_LOGGER("tavi4cxx.MultiDimIteratorCallBack")

namespace tavi4cxx {

namespace {

// The receiver keeps its own state sound whatever fails; what is left to
// catch here must not reach the runtime thread.
template <class Deliver>
void guarded(const char* method, Deliver&& deliver) noexcept
{
    try {
        deliver();
    } catch (const std::exception& e) {
        // Logging can throw as well, and an exception leaving this noexcept function would end the
        // process, so it gets a try of its own.
        try {
            KELVO_ERROR(logger, method << ": " << e.what());
        } catch (...) {}
    } catch (...) {}
}

} // namespace

MultiDimIteratorCallBack::MultiDimIteratorCallBack(MultiDimIteratorData* data) : data_(data) {}

MultiDimIteratorCallBack::~MultiDimIteratorCallBack() = default;

void MultiDimIteratorCallBack::onDoubleData(const int32_t& requestNr, const int32_t& seqNr,
                                            const std::vector<int32_t>& tuples,
                                            const std::vector<double>& values, const TAVI::Status& status)
{
    // The element type of values selects the onData instantiation, and with it the kind that the
    // receiver compares with the one it expects.
    guarded("onDoubleData", [&] { data_->onData(requestNr, seqNr, tuples, values, status); });
}

void MultiDimIteratorCallBack::onIntData(const int32_t& requestNr, const int32_t& seqNr,
                                         const std::vector<int32_t>& tuples,
                                         const std::vector<int32_t>& values, const TAVI::Status& status)
{
    guarded("onIntData", [&] { data_->onData(requestNr, seqNr, tuples, values, status); });
}

void MultiDimIteratorCallBack::onBoolData(const int32_t& requestNr, const int32_t& seqNr,
                                          const std::vector<int32_t>&, const std::vector<bool>&,
                                          const TAVI::Status& status)
{
    // Tuples and values are not passed on: the receiver has no bool blocks and needs only the
    // numbers and the status to refuse the answer.
    guarded("onBoolData", [&] { data_->onBoolData(requestNr, seqNr, status); });
}

void MultiDimIteratorCallBack::onStringData(const int32_t& requestNr, const int32_t& seqNr,
                                            const std::vector<int32_t>& tuples,
                                            const std::vector<std::string>& values,
                                            const TAVI::Status& status)
{
    guarded("onStringData", [&] { data_->onData(requestNr, seqNr, tuples, values, status); });
}

} // namespace tavi4cxx
