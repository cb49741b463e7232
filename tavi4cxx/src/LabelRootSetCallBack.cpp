/*
 * Hands each flush acknowledgement on to the array unchanged and ignores element data, since a
 * root set takes its members from the element space.
 */
#include "LabelRootSetCallBack.h"

namespace tavi4cxx {

LabelRootSetCallBack::LabelRootSetCallBack(SharedElementArray* array) : array_(array) {}

LabelRootSetCallBack::~LabelRootSetCallBack() = default;

void LabelRootSetCallBack::flushComplete(const int32_t& requestNr, const TAVI::Status& status)
{
    array_->flushComplete(requestNr, status);
}

void LabelRootSetCallBack::onData(const int32_t&, const int32_t&, const std::vector<int32_t>&,
                                  const TAVI::Status&)
{}

} // namespace tavi4cxx
