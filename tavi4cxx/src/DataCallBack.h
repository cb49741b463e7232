#pragma once

#include <cstdint>
#include <vector>

#include "Common/SmartPtr.h"
#include "TAVI/Records.h"
#include "TAVI/Skeletons.h"

namespace tavi4cxx {

class SharedMultiDim;

// The host's way back for the flushes of one view with free indices: passes
// every flushComplete to the identifier's shared flush state. Exported to the
// runtime before the host learns of it; unregistered once its view is gone
// and nothing is outstanding (SharedMultiDim::disposeWhenIdle).
class DataCallBack : public TAVI::DataCallBackSkeleton {
public:
    explicit DataCallBack(SharedMultiDim* shared);
    ~DataCallBack() override;

    void flushComplete(const int32_t& requestNr, const TAVI::Status& status) override;
    // Views receive no set data.
    void onData(const int32_t& requestNr, const int32_t& offset, const std::vector<int32_t>& elements,
                const TAVI::Status& status) override;

    // Its view goes: unregistered when nothing is outstanding.
    void releaseWhenIdle();
    // Unregisters from the runtime: the host can no longer call it.
    void dispose();

private:
    Common::SmartPtr<SharedMultiDim> shared;
};

} // namespace tavi4cxx
