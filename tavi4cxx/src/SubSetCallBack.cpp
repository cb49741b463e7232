#include "SubSetCallBack.h"

namespace tavi4cxx {

SubSetCallBack::SubSetCallBack(SharedElementArray* array) : LabelRootSetCallBack(array) {}

SubSetCallBack::~SubSetCallBack() = default;

void SubSetCallBack::onData(const int32_t& requestNr, const int32_t& offset,
                            const std::vector<int32_t>& elements, const TAVI::Status& status)
{
    array_->onData(requestNr, offset, elements, status);
}

} // namespace tavi4cxx
