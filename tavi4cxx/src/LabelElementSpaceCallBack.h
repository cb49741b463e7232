#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Common/SmartPtr.h"
#include "LabelElementSpaceData.h"
#include "TAVI/Skeletons.h"

namespace tavi4cxx {

// The object the host calls with a label space's labels and new numbers;
// forwards to the receiver, which it keeps alive.
class LabelElementSpaceCallBack : public TAVI::ElementSpaceCallBackSkeleton {
public:
    explicit LabelElementSpaceCallBack(LabelElementSpaceData* data);
    ~LabelElementSpaceCallBack() override;
    void onElementNames(const int32_t& requestNr, const int32_t& totalLength, const int32_t& offset,
                        const std::vector<std::string>& names, const TAVI::Status& status) override;
    void newElementNumbers(const int32_t& requestNr, const std::vector<int32_t>& nrs,
                           const TAVI::Status& status) override;

private:
    Common::SmartPtr<LabelElementSpaceData> data_;
};

} // namespace tavi4cxx
