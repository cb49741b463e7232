/*
 * Maps the host's type codes to the functions that create the matching identifier objects. The
 * table is shared by the whole process, and changes made through add or remove show in later calls
 * of find.
 */
#include "DataKinds.h"

#include <map>

#include "DoubleScalar.h"
#include "ElementScalar.h"
#include "IntScalar.h"
#include "IntegerSubSet.h"
#include "LabelRootSet.h"
#include "LabelSubSet.h"
#include "MultiDimAdmin.h"
#include "StringScalar.h"
#include "Wire/Codes.h"

namespace tavi4cxx {

namespace {
std::map<int32_t, DataKinds::Factory>& factories()
{
    // Built on the first call, so a kind may be added even during static initialisation of another
    // source file.
    static std::map<int32_t, DataKinds::Factory> table{
        {Wire::RootSet, &LabelRootSet::create},           {Wire::LabelSubSet, &LabelSubSet::create},
        {Wire::IntegerSubSet, &IntegerSubSet::create},    {Wire::IntScalar, &IntScalar::create},
        {Wire::DoubleScalar, &DoubleScalar::create},      {Wire::ElementScalar, &ElementScalar::create},
        {Wire::StringScalar, &StringScalar::create},      {Wire::IntData, &MultiDimAdmin::createInt},
        {Wire::DoubleData, &MultiDimAdmin::createDouble}, {Wire::ElementData, &MultiDimAdmin::createElement},
        {Wire::StringData, &MultiDimAdmin::createString},
    };
    return table;
}
} // namespace

void DataKinds::add(int32_t type, Factory factory)
{
    // Replaces a factory already held for the code. The old one is not kept: removing the code
    // afterwards leaves it without a factory, even if it was built in.
    factories()[type] = factory;
}

void DataKinds::remove(int32_t type)
{
    factories().erase(type);
}

DataKinds::Factory DataKinds::find(int32_t type)
{
    auto it = factories().find(type);
    return it == factories().end() ? nullptr : it->second;
}

bool DataKinds::isSet(int32_t type)
{
    // A fixed list, independent of the table: a set kind registered later through add is not
    // recognised here.
    return type == Wire::RootSet || type == Wire::LabelSubSet || type == Wire::IntegerSubSet;
}

} // namespace tavi4cxx
