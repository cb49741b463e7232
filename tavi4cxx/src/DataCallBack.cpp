/*
 * Forwards flush completions from the host to the shared flush state, which also decides when this
 * object may be unregistered. The smart pointer held here keeps that state alive as long as the
 * callback exists.
 */
#include "DataCallBack.h"

#include "Logging.h"
#include "SharedMultiDim.h"

KELVO_DEFINE_LOGGER("tavi4cxx.DataCallBack")

namespace tavi4cxx {

DataCallBack::DataCallBack(SharedMultiDim* sharedIn) : shared(sharedIn) {}

DataCallBack::~DataCallBack() = default;

void DataCallBack::flushComplete(const int32_t& requestNr, const TAVI::Status& status)
{
    KELVO_TRACE(logger, shared->getName() << ": flushComplete( reqnr:" << requestNr << ")");
    shared->flushComplete(requestNr, status);
}

void DataCallBack::onData(const int32_t&, const int32_t&, const std::vector<int32_t>&, const TAVI::Status&) {}

void DataCallBack::releaseWhenIdle()
{
    // Does not unregister by itself: the shared state knows what is outstanding, so the decision
    // is left to it.
    shared->disposeWhenIdle(this);
}

void DataCallBack::dispose()
{
    unregister();
}

} // namespace tavi4cxx
