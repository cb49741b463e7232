#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Common/SmartPtr.h"
#include "MultiDimIteratorData.h"
#include "TAVI/Skeletons.h"

namespace tavi4cxx {

// The host's way back to one block iterator: passes every answer to the
// iterator's receiver, which it keeps alive while the runtime holds this
// object. Exported before the host learns of it; the iterator unregisters
// it when it goes. Nothing escapes into the runtime thread.
class MultiDimIteratorCallBack : public TAVI::IteratorCallBackSkeleton {
public:
    explicit MultiDimIteratorCallBack(MultiDimIteratorData* data);
    ~MultiDimIteratorCallBack() override;

    void onDoubleData(const int32_t& requestNr, const int32_t& seqNr, const std::vector<int32_t>& tuples,
                      const std::vector<double>& values, const TAVI::Status& status) override;
    void onIntData(const int32_t& requestNr, const int32_t& seqNr, const std::vector<int32_t>& tuples,
                   const std::vector<int32_t>& values, const TAVI::Status& status) override;
    void onBoolData(const int32_t& requestNr, const int32_t& seqNr, const std::vector<int32_t>& tuples,
                    const std::vector<bool>& values, const TAVI::Status& status) override;
    void onStringData(const int32_t& requestNr, const int32_t& seqNr, const std::vector<int32_t>& tuples,
                      const std::vector<std::string>& values, const TAVI::Status& status) override;

private:
    Common::SmartPtr<MultiDimIteratorData> data_;
};

} // namespace tavi4cxx
