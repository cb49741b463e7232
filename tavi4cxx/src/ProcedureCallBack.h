#pragma once

#include "Common/SmartPtr.h"
#include "ProcedureShared.h"
#include "TAVI/Skeletons.h"

namespace tavi4cxx {

// Called by the host when a run finished or was cancelled; forwards to the
// shared run state, which it keeps alive.
class ProcedureCallBack : public TAVI::ProcedureCallBackSkeleton {
public:
    explicit ProcedureCallBack(ProcedureShared* shared);
    ~ProcedureCallBack() override;
    void onProcedureFinished(const int32_t& requestNr, const int32_t& result,
                             const TAVI::Status& status) override;
    void onProcedureCancelled(const int32_t& requestNr) override;

private:
    Common::SmartPtr<ProcedureShared> shared;
};

} // namespace tavi4cxx
