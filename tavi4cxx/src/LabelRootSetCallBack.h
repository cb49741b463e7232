#pragma once

#include "Common/SmartPtr.h"
#include "SharedElementArray.h"
#include "TAVI/Skeletons.h"

namespace tavi4cxx {

// Forwards the host's acknowledgements of a set's insert and delete blocks to
// the set's receiver; takes no lock itself.
class LabelRootSetCallBack : public TAVI::DataCallBackSkeleton {
public:
    explicit LabelRootSetCallBack(SharedElementArray* array);
    ~LabelRootSetCallBack() override;

    void flushComplete(const int32_t& requestNr, const TAVI::Status& status) override;
    void onData(const int32_t& requestNr, const int32_t& offset, const std::vector<int32_t>& elements,
                const TAVI::Status& status) override;

protected:
    Common::SmartPtr<SharedElementArray> array_;
};

} // namespace tavi4cxx
