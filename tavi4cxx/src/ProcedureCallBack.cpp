/*
 * Hands the host's answers about a run on unchanged; whether an answer belongs to the current run
 * is decided in the shared state, under its lock.
 */
#include "ProcedureCallBack.h"

namespace tavi4cxx {

ProcedureCallBack::ProcedureCallBack(ProcedureShared* sharedIn) : shared(sharedIn) {}

ProcedureCallBack::~ProcedureCallBack() = default;

void ProcedureCallBack::onProcedureFinished(const int32_t& requestNr, const int32_t& result,
                                            const TAVI::Status& status)
{
    shared->finished(requestNr, result, status);
}

void ProcedureCallBack::onProcedureCancelled(const int32_t& requestNr)
{
    shared->cancelled(requestNr);
}

} // namespace tavi4cxx
