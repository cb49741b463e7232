// The identifier kinds the session makes from the host's type codes.

#include "DoubleScalar.h"
#include "ElementScalar.h"
#include "IntScalar.h"
#include "IntegerSubSet.h"
#include "LabelRootSet.h"
#include "LabelSubSet.h"
#include "MultiDimAdmin.h"
#include "Session.h"
#include "StringScalar.h"
#include "Wire/Codes.h"

namespace tavi4cxx {

namespace {
[[maybe_unused]] const bool registered = [] {
    Session::registerDataKind(Wire::RootSet, &LabelRootSet::create);
    Session::registerDataKind(Wire::LabelSubSet, &LabelSubSet::create);
    Session::registerDataKind(Wire::IntegerSubSet, &IntegerSubSet::create);
    Session::registerDataKind(Wire::IntScalar, &IntScalar::create);
    Session::registerDataKind(Wire::DoubleScalar, &DoubleScalar::create);
    Session::registerDataKind(Wire::ElementScalar, &ElementScalar::create);
    Session::registerDataKind(Wire::StringScalar, &StringScalar::create);
    Session::registerDataKind(Wire::IntData, &MultiDimAdmin::createInt);
    Session::registerDataKind(Wire::DoubleData, &MultiDimAdmin::createDouble);
    Session::registerDataKind(Wire::ElementData, &MultiDimAdmin::createElement);
    Session::registerDataKind(Wire::StringData, &MultiDimAdmin::createString);
    return true;
}();
} // namespace

} // namespace tavi4cxx
