#pragma once

#include "LabelRootSetCallBack.h"

namespace tavi4cxx {

// Also delivers a subset's contents, chunk by chunk, to its receiver.
class SubSetCallBack : public LabelRootSetCallBack {
public:
    explicit SubSetCallBack(SharedElementArray* array);
    ~SubSetCallBack() override;

    void onData(const int32_t& requestNr, const int32_t& offset, const std::vector<int32_t>& elements,
                const TAVI::Status& status) override;
};

} // namespace tavi4cxx
