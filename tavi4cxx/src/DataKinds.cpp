// The identifier kinds the session makes from the host's type codes.

#include "DoubleScalar.h"
#include "IntScalar.h"
#include "IntegerSubSet.h"
#include "Session.h"
#include "StringScalar.h"

namespace tavi4cxx {

namespace {
[[maybe_unused]] const bool registered = [] {
    Session::registerDataKind(11, &IntegerSubSet::create);
    Session::registerDataKind(18, &IntScalar::create);
    Session::registerDataKind(19, &DoubleScalar::create);
    Session::registerDataKind(21, &StringScalar::create);
    return true;
}();
} // namespace

} // namespace tavi4cxx
