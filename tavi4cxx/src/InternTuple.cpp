/*
 * Leaves construction to Tuple and replaces close with an empty body.
 */
#include "InternTuple.h"

namespace tavi4cxx {

InternTuple::InternTuple(int dimension, const std::vector<Common::SmartPtr<BaseSet>>& sets)
    : Tuple(dimension, sets)
{}

InternTuple::~InternTuple() = default;

void InternTuple::close() {}

} // namespace tavi4cxx
