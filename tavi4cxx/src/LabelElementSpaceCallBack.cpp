/*
 * Passes the host's two kinds of answer, chunks of labels and numbers for new labels, on to the
 * receiver unchanged. Nothing is locked or checked here: LabelElementSpaceData takes its own lock
 * and drops what arrives after the space has gone.
 */
#include "LabelElementSpaceCallBack.h"

namespace tavi4cxx {

LabelElementSpaceCallBack::LabelElementSpaceCallBack(LabelElementSpaceData* data) : data_(data) {}

LabelElementSpaceCallBack::~LabelElementSpaceCallBack() = default;

void LabelElementSpaceCallBack::onElementNames(const int32_t& requestNr, const int32_t& totalLength,
                                               const int32_t& offset, const std::vector<std::string>& names,
                                               const TAVI::Status& status)
{
    data_->onElementNames(requestNr, totalLength, offset, names, status);
}

void LabelElementSpaceCallBack::newElementNumbers(const int32_t& requestNr, const std::vector<int32_t>& nrs,
                                                  const TAVI::Status& status)
{
    data_->newElementNumbers(requestNr, nrs, status);
}

} // namespace tavi4cxx
