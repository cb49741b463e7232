// The protocol as the host expects it, typed in by hand, against what the
// generator made of interfaces.json: names, versions, method numbers,
// directions, value names, and (at compile time) the C++ forms of every value.

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "TAVI/Records.h"
#include "TAVI/Skeletons.h"
#include "TAVI/Stubs.h"
#include "TAVI/Tables.h"
#include "Wire/Codes.h"

namespace {

using Names = std::vector<std::string>;

// One expected row of the protocol table. For a one-way method the reply list stays empty and is
// not compared; the test then requires the generated reply table to be a null pointer.
struct Method {
    // Doubles as the index into the generated methods table, so it must stay within 0 and that
    // interface's highestMethod.
    int no;
    const char* name;
    bool twoWay;
    // Names are compared as ordered vectors, so the order here matters as much as the spelling. An
    // in-out value is listed in both request and reply.
    Names request;
    Names reply;
};

struct Interface {
    const char* name;
    const char* version;
    // Numbers must run on without gaps, because the test takes the highest method number to be the
    // size of this list plus one. Session has seven rows, numbered 2 to 8, and must report 8.
    std::vector<Method> methods; // from number 2
};

// These two lists must stand above PROTOCOL. Globals of one file are initialised from top to
// bottom, and PROTOCOL copies them while it is being built.
const Names STATUS{"status"};
const Names STATUS_RESULT{"status", "returnValue"};

// The interfaces must come in the order of TAVI::INTERFACES, since the test pairs the two tables
// by position. A name only in the request is in-only, a name in both lists is in-out, and a result
// appears as returnValue at the end of the reply. serverShutdown is two-way with nothing to carry,
// so its empty reply is compared, unlike the empty reply of a one-way row.
const std::vector<Interface> PROTOCOL = {
    {"Server",
     "f0f0e164b7f345f06af6264ff4b1d00873d189d8",
     {{2, "createSession", true, {"apiVersion", "callback", "status"}, STATUS_RESULT}}},
    {"Session",
     "fbebc0e174d757a7a19dbf568b9978950598cf2e",
     {{2, "openProject", true, {"projectName", "options", "status"}, STATUS},
      {3, "getData", true, {"Name", "type", "status"}, {"Name", "type", "status", "returnValue"}},
      {4, "getProcedure", true, {"Name", "status"}, {"Name", "status", "returnValue"}},
      {5, "getElementSpace", true, {"elementSpaceName", "esCallBack", "status"}, STATUS_RESULT},
      {6,
       "getChanged",
       true,
       {"ChangedData", "ChangedElementSpaces", "status"},
       {"ChangedData", "ChangedElementSpaces", "status"}},
      {7, "closeAllData", true, STATUS, STATUS},
      {8, "close", true, STATUS, STATUS}}},
    {"SessionCallback",
     "6f3da30f61c3b400a117fa576ba487a6eb77b938",
     {{2, "onStatusMessage", false, {"status"}, {}}, {3, "serverShutdown", true, {}, {}}}},
    {"ElementSpace",
     "a3c71aeb3ba6f8fc81b3e66454d8340aef18ec0d",
     {{2, "getLabels", false, {"requestNr"}, {}}, {3, "sendNewLabels", false, {"requestNr", "labels"}, {}}}},
    {"ElementSpaceCallBack",
     "5fb9c88039677b45444692925780d8eb477e381b",
     {{2, "onElementNames", false, {"requestNr", "totalLength", "offset", "names", "status"}, {}},
      {3, "newElementNumbers", false, {"requestNr", "nrs", "status"}, {}}}},
    {"Procedure",
     "df961b9e39484bb4c087f21751f90146dc6e98d8",
     {{2, "initProcedure", true, {"idCallBack", "status"}, STATUS_RESULT},
      {3,
       "getArgument",
       true,
       {"index", "type", "name", "status"},
       {"type", "name", "status", "returnValue"}},
      {4, "run", false, {"requestNr", "arguments"}, {}},
      {5, "cancelRun", false, {}, {}},
      {6, "close", false, {}, {}}}},
    {"ProcedureCallBack",
     "43976182e559804098fac6c9b5456e7c26b9ad5e",
     {{2, "onProcedureFinished", false, {"requestNr", "result", "status"}, {}},
      {3, "onProcedureCancelled", false, {"requestNr"}, {}}}},
    {"Data",
     "6872250729e9bed603769f2c0458a8d5c7d455bc",
     {{2, "initData", true, {"idCallBack", "status"}, STATUS_RESULT},
      {3, "initSetData", true, {"idCallBack", "status"}, STATUS_RESULT},
      {4,
       "initScalar",
       true,
       {"defvalue", "val", "readOnly", "status"},
       {"defvalue", "val", "readOnly", "status"}},
      {5,
       "openIterator",
       true,
       {"iteratorCallBack", "blocksize", "dataversion", "status"},
       {"blocksize", "dataversion", "status", "returnValue"}},
      {6,
       "openFilteredIterator",
       true,
       {"iteratorCallBack", "filter", "blocksize", "dataversion", "status"},
       {"blocksize", "dataversion", "status", "returnValue"}},
      {7, "getCardinality", true, STATUS, STATUS_RESULT},
      {8, "empty", true, STATUS, STATUS},
      {9, "getSetData", false, {"requestNr"}, {}},
      {10, "getRange", true, STATUS, STATUS_RESULT},
      {11, "find", true, {"tuple", "val", "status"}, {"val", "status", "returnValue"}},
      {12, "setScalarValue", true, {"val", "status"}, STATUS},
      {13, "flushDoubles", false, {"requestNr", "tuples", "values"}, {}},
      {14, "flushInts", false, {"requestNr", "tuples", "values"}, {}},
      {15, "flushBools", false, {"requestNr", "tuples", "values"}, {}},
      {16, "flushStrings", false, {"requestNr", "tuples", "values"}, {}},
      {17, "flushInserts", false, {"requestNr", "elements", "clearFirst"}, {}},
      {18, "flushDeletes", false, {"requestNr", "elements"}, {}},
      {19, "openDataView", true, {"filter", "idCallBack", "status"}, STATUS_RESULT},
      {20, "close", false, {}, {}}}},
    {"DataCallBack",
     "e495be9edd7bcd89023cc49dcc2c659b1a9426be",
     {{2, "flushComplete", false, {"requestNr", "status"}, {}},
      {3, "onData", false, {"requestNr", "offset", "elements", "status"}, {}}}},
    {"Iterator",
     "f064cb62215db4cc06d1c31642b0b559f56eb221",
     {{2, "reset", true, {"firstValidRequestNr", "dataVersion", "status"}, {"dataVersion", "status"}},
      {3, "requestNextBlock", false, {"requestNr"}, {}},
      {4, "requestSearchBlocks", false, {"firstValidRequestNr", "nrBlocks", "tuple"}, {}},
      {5, "close", false, {}, {}}}},
    {"IteratorCallBack",
     "66de61c7ba200953161ef13e4cbf9eb4a1b587f0",
     {{2, "onDoubleData", false, {"requestNr", "seqNr", "tuples", "values", "status"}, {}},
      {3, "onIntData", false, {"requestNr", "seqNr", "tuples", "values", "status"}, {}},
      {4, "onBoolData", false, {"requestNr", "seqNr", "tuples", "values", "status"}, {}},
      {5, "onStringData", false, {"requestNr", "seqNr", "tuples", "values", "status"}, {}}}},
};

// Turns a generated name table into a vector that can be compared. The table ends with an empty
// string, not with a null pointer, and the table pointer itself must not be null. That is why the
// reply table of a one-way method is never passed here.
Names namesOf(const char* const* names)
{
    Names out;
    // The double dereference reads the first character of the current name, which is zero only at
    // the closing empty string. A table of "status" and the closing entry therefore gives one
    // name.
    for (; **names; ++names)
        out.emplace_back(*names);
    return out;
}

// Walks both tables side by side. The size checks are assertions that stop the test, because the
// lines after them index the generated arrays with numbers taken from the expected table.
TEST(Definition, InterfacesMethodsAndValueNamesMatchTheProtocol)
{
    // A generated table shorter than PROTOCOL would otherwise be read past its end in the loop
    // below.
    ASSERT_EQ(TAVI::INTERFACE_COUNT, static_cast<int>(PROTOCOL.size()));
    for (size_t i = 0; i < PROTOCOL.size(); ++i) {
        const Interface& want = PROTOCOL[i];
        const TAVI::InterfaceInfo& got = TAVI::INTERFACES[i];
        SCOPED_TRACE(want.name);
        EXPECT_STREQ(got.name, want.name);
        EXPECT_STREQ(got.version, want.version);
        // Numbers 0 and 1 are common to all interfaces, so the highest number is the row count
        // plus one: Server has one row and gives 2, Data has nineteen and gives 20. It also bounds
        // the lookups by m.no further down.
        ASSERT_EQ(got.highestMethod, static_cast<int32_t>(want.methods.size()) + 1);

        // Each interface answers these two methods under the same numbers, so they are added here
        // and not repeated in PROTOCOL. heartbeat has a reply without values, which is an empty
        // name table and not a null one.
        std::vector<Method> all = {{0, "heartbeat", true, {}, {}},
                                   {1, "getVersion", true, {}, {"returnValue"}}};
        all.insert(all.end(), want.methods.begin(), want.methods.end());
        for (const Method& m : all) {
            SCOPED_TRACE(m.name);
            // The methods table is indexed by method number in rising order, while the descriptors
            // it points to are stored in falling order.
            const TAVI::MethodInfo& info = got.methods[m.no];
            // The descriptor holds its own number, so an entry linked to the wrong descriptor is
            // found here even if the rest of the entry is right.
            EXPECT_EQ(info.descriptor->index, m.no);
            EXPECT_STREQ(info.descriptor->name, m.name);
            EXPECT_EQ(info.twoWay, m.twoWay);
            EXPECT_EQ(namesOf(info.requestNames), m.request);
            // Null and empty mean different things: null says that no reply exists, empty says
            // that a reply comes back without values.
            if (m.twoWay)
                EXPECT_EQ(namesOf(info.replyNames), m.reply);
            else
                EXPECT_EQ(info.replyNames, nullptr);
        }
        // The descriptor table runs from the highest number down to 0.
        const VORI::MethodDescriptor* first = got.methods[got.highestMethod].descriptor;
        // Compares addresses, not contents, so the descriptors must lie in one unbroken array.
        // With a highest number of 4, method 4 is at first, method 3 at first + 1 and method 0 at
        // first + 4.
        for (int32_t k = 0; k <= got.highestMethod; ++k)
            EXPECT_EQ(got.methods[k].descriptor, first + (got.highestMethod - k));
    }
}

// Field names are compared in order, because the position of a name is the index its field carries
// on the wire: in a Value, type is 0, dval 1, ival 2 and sval 3.
TEST(Definition, RecordFieldNamesMatchTheProtocol)
{
    const struct {
        // For Value the pointer is read after the temporary object that returned it is gone, so
        // fieldNames() has to return a table that outlives the object.
        const char* const* names;
        Names want;
    } records[] = {
        {TAVI::Valuerecord::FIELD_NAMES, {"type", "dval", "ival", "sval"}},
        {TAVI::Value().fieldNames(), {"type", "dval", "ival", "sval"}},
        {TAVI::StatusMessage::FIELD_NAMES, {"code", "message"}},
        {TAVI::Status::FIELD_NAMES, {"flags", "messages"}},
        {TAVI::DataInfo::FIELD_NAMES, {"Dimension", "RootSets", "DomainSets", "ReadOnly"}},
        {TAVI::SetDataInfo::FIELD_NAMES, {"ParentSet", "ReadOnly"}},
        {TAVI::DataChange::FIELD_NAMES, {"DataName", "DataVersion"}},
        {TAVI::Filter::FIELD_NAMES, {"domains", "elements"}},
        {TAVI::SessionOptions::FIELD_NAMES, {"KelvoCommandline", "MaxTransmitSize"}},
        {TAVI::ProcedureArg::FIELD_NAMES, {"dimension", "type", "inout", "name"}},
        {TAVI::ProcedureInfo::FIELD_NAMES, {"arguments"}},
    };
    for (const auto& r : records)
        EXPECT_EQ(namesOf(r.names), r.want);
}

// The parameter forms callers and implementations compile against: in-only
// strings as text, in-out values by reference, in-only values by const
// reference, objects as raw interface pointers, results by value.
template <class Want, class Got>
constexpr bool sameSignature(Got)
{
    // Got is deduced from the member pointer and must equal Want exactly. A changed const,
    // reference, return type or parameter order makes this false, even where a call would still
    // compile through a conversion. An overloaded method name would leave Got undeducible and stop
    // the build.
    return std::is_same_v<Want, Got>;
}

using namespace TAVI;
using I32 = const int32_t&;
using Ints = const std::vector<int32_t>&;
using Strings = const std::vector<std::string>&;

// The class is part of a member pointer's type, and a method that is merely inherited has the type
// of the base that declares it. This line therefore also demands that IServer declares getVersion
// itself.
static_assert(sameSignature<std::string (IServer::*)()>(&IServer::getVersion));
static_assert(
    sameSignature<ISession* (IServer::*)(const char*, ISessionCallback*, Status&)>(&IServer::createSession));
static_assert(
    sameSignature<void (ISession::*)(const char*, const SessionOptions&, Status&)>(&ISession::openProject));
// Name is std::string& here but projectName above is const char*, because the protocol table sends
// Name back in the reply and projectName only in the request.
static_assert(sameSignature<IData* (ISession::*)(std::string&, int32_t&, Status&)>(&ISession::getData));
static_assert(sameSignature<IProcedure* (ISession::*)(std::string&, Status&)>(&ISession::getProcedure));
static_assert(sameSignature<IElementSpace* (ISession::*)(const char*, IElementSpaceCallBack*, Status&)>(
    &ISession::getElementSpace));
static_assert(sameSignature<void (ISession::*)(std::vector<DataChange>&, std::vector<std::string>&, Status&)>(
    &ISession::getChanged));
static_assert(sameSignature<void (ISession::*)(Status&)>(&ISession::closeAllData));
static_assert(sameSignature<void (ISession::*)(Status&)>(&ISession::close));
// Status is const in the callbacks: these methods have no reply that could carry a changed status
// back. In the two-way methods with a status it is a plain reference.
static_assert(sameSignature<void (ISessionCallback::*)(const Status&)>(&ISessionCallback::onStatusMessage));
static_assert(sameSignature<void (ISessionCallback::*)()>(&ISessionCallback::serverShutdown));
static_assert(sameSignature<void (IElementSpace::*)(I32)>(&IElementSpace::getLabels));
static_assert(sameSignature<void (IElementSpace::*)(I32, Strings)>(&IElementSpace::sendNewLabels));
static_assert(sameSignature<void (IElementSpaceCallBack::*)(I32, I32, I32, Strings, const Status&)>(
    &IElementSpaceCallBack::onElementNames));
static_assert(sameSignature<void (IElementSpaceCallBack::*)(I32, Ints, const Status&)>(
    &IElementSpaceCallBack::newElementNumbers));
static_assert(
    sameSignature<int32_t (IProcedure::*)(IProcedureCallBack*, Status&)>(&IProcedure::initProcedure));
// Shows both forms side by side: index is only in the request and is const, while type and name
// return in the reply and are written through their references.
static_assert(
    sameSignature<IData* (IProcedure::*)(I32, int32_t&, std::string&, Status&)>(&IProcedure::getArgument));
static_assert(sameSignature<void (IProcedure::*)(I32, Strings)>(&IProcedure::run));
static_assert(sameSignature<void (IProcedure::*)()>(&IProcedure::cancelRun));
static_assert(sameSignature<void (IProcedure::*)()>(&IProcedure::close));
static_assert(sameSignature<void (IProcedureCallBack::*)(I32, I32, const Status&)>(
    &IProcedureCallBack::onProcedureFinished));
static_assert(sameSignature<void (IProcedureCallBack::*)(I32)>(&IProcedureCallBack::onProcedureCancelled));
static_assert(sameSignature<DataInfo (IData::*)(IDataCallBack*, Status&)>(&IData::initData));
static_assert(sameSignature<SetDataInfo (IData::*)(IDataCallBack*, Status&)>(&IData::initSetData));
// The interface names Valuerecord, the base class, so a caller may also pass a Value, which then
// travels in its shorter form.
static_assert(sameSignature<void (IData::*)(Valuerecord&, Valuerecord&, bool&, Status&)>(&IData::initScalar));
static_assert(sameSignature<IIterator* (IData::*)(IIteratorCallBack*, int32_t&, int32_t&, Status&)>(
    &IData::openIterator));
static_assert(sameSignature<IIterator* (IData::*)(IIteratorCallBack*, const Filter&, int32_t&, int32_t&,
                                                  Status&)>(&IData::openFilteredIterator));
static_assert(sameSignature<int32_t (IData::*)(Status&)>(&IData::getCardinality));
static_assert(sameSignature<void (IData::*)(Status&)>(&IData::empty));
static_assert(sameSignature<void (IData::*)(I32)>(&IData::getSetData));
static_assert(sameSignature<std::string (IData::*)(Status&)>(&IData::getRange));
static_assert(sameSignature<bool (IData::*)(Ints, Valuerecord&, Status&)>(&IData::find));
static_assert(sameSignature<void (IData::*)(const Valuerecord&, Status&)>(&IData::setScalarValue));
static_assert(sameSignature<void (IData::*)(I32, Ints, const std::vector<double>&)>(&IData::flushDoubles));
// Tuples and values have the same type here, so this check cannot tell them apart if they are
// swapped. The order of the names in PROTOCOL does that.
static_assert(sameSignature<void (IData::*)(I32, Ints, Ints)>(&IData::flushInts));
static_assert(sameSignature<void (IData::*)(I32, Ints, const std::vector<bool>&)>(&IData::flushBools));
static_assert(sameSignature<void (IData::*)(I32, Ints, Strings)>(&IData::flushStrings));
static_assert(sameSignature<void (IData::*)(I32, Ints, const bool&)>(&IData::flushInserts));
static_assert(sameSignature<void (IData::*)(I32, Ints)>(&IData::flushDeletes));
static_assert(sameSignature<IData* (IData::*)(const Filter&, IDataCallBack*, Status&)>(&IData::openDataView));
static_assert(sameSignature<void (IData::*)()>(&IData::close));
static_assert(sameSignature<void (IDataCallBack::*)(I32, const Status&)>(&IDataCallBack::flushComplete));
static_assert(sameSignature<void (IDataCallBack::*)(I32, I32, Ints, const Status&)>(&IDataCallBack::onData));
// Of the two numbers only dataVersion comes back in the reply, so only that one is a mutable
// reference.
static_assert(sameSignature<void (IIterator::*)(I32, int32_t&, Status&)>(&IIterator::reset));
static_assert(sameSignature<void (IIterator::*)(I32)>(&IIterator::requestNextBlock));
static_assert(sameSignature<void (IIterator::*)(I32, I32, Ints)>(&IIterator::requestSearchBlocks));
static_assert(sameSignature<void (IIterator::*)()>(&IIterator::close));
static_assert(sameSignature<void (IIteratorCallBack::*)(I32, I32, Ints, const std::vector<double>&,
                                                        const Status&)>(&IIteratorCallBack::onDoubleData));
static_assert(sameSignature<void (IIteratorCallBack::*)(I32, I32, Ints, Ints, const Status&)>(
    &IIteratorCallBack::onIntData));
static_assert(sameSignature<void (IIteratorCallBack::*)(I32, I32, Ints, const std::vector<bool>&,
                                                        const Status&)>(&IIteratorCallBack::onBoolData));
static_assert(sameSignature<void (IIteratorCallBack::*)(I32, I32, Ints, Strings, const Status&)>(
    &IIteratorCallBack::onStringData));

// One reference count and one object id per skeleton, shared by both sides.
static_assert(std::is_base_of_v<VORI::BaseSkeletonObject, DataCallBackSkeleton>);
// The skeleton is itself an IDataCallBack, so an implementation derived from it can be passed
// directly as a callback argument.
static_assert(std::is_base_of_v<IDataCallBack, DataCallBackSkeleton>);
// The skeleton leaves methods pure for the implementing class to supply, whereas a stub must be
// complete because it is created as it is.
static_assert(std::is_abstract_v<DataCallBackSkeleton>);
static_assert(std::is_base_of_v<IData, DataStub> && !std::is_abstract_v<DataStub>);
static_assert(std::is_base_of_v<VORI::ICompletionHandler, Async_Session_getData_CompletionHandler>);

// The numbers of the wire as the host expects them: a change of the definition
// that moves one fails here, not on the other end of the wire.
static_assert(Wire::MessageCode::MessageInformation == 1 && Wire::MessageCode::MessageNotice == 2 &&
              Wire::MessageCode::MessageAborted == 3 && Wire::MessageCode::MessageInvalidUse == 4 &&
              Wire::MessageCode::MessageRuntime == 5 && Wire::MessageCode::MessageCommunication == 7 &&
              Wire::MessageCode::MessageGeneral == 9);
static_assert(Wire::RootSet == 9 && Wire::LabelSubSet == 10 && Wire::IntegerSubSet == 11 &&
              Wire::IntScalar == 18 && Wire::DoubleScalar == 19 && Wire::ElementScalar == 20 &&
              Wire::StringScalar == 21 && Wire::IntData == 34 && Wire::DoubleData == 35 &&
              Wire::ElementData == 36 && Wire::StringData == 37);
// The type numbers above contain these kinds as bits: 9 to 11 contain 8, 18 to 21 contain 16, and
// 34 to 37 contain 32. Moving a kind without its types would break that relation.
static_assert(Wire::AnyKind == 1 && Wire::SetKind == 8 && Wire::ScalarKind == 16 && Wire::MultiDimKind == 32);
// These are the tags that decide which field a Value writes. The record tests use the bare
// numbers, so both places must change together.
static_assert(Wire::EmptyTag == 0 && Wire::DoubleTag == 1 && Wire::IntTag == 2 && Wire::ElementTag == 3 &&
              Wire::BoolTag == 4 && Wire::StringTag == 5);
static_assert(Wire::StatusOk == 0 && Wire::StatusFailed == 1);
// The hexadecimal literals exceed the largest int32_t and are unsigned, so the casts turn them
// into the negative numbers that an int32_t holds. All four lie below ElNrUnassignedBelow:
// 0xDFDFDFDF, the nearest, becomes -0x20202021, just under -0x20000000.
static_assert(Wire::ElNrNotFound == static_cast<int32_t>(0xDFDFDFDFu) &&
              Wire::ElNrInvalidated == static_cast<int32_t>(0xCDCDCDCDu) &&
              Wire::ElNrDeleted == static_cast<int32_t>(0xDEADDEADu) &&
              Wire::ElNrUnassignedBelow == -0x20000000 &&
              Wire::NoRestriction == static_cast<int32_t>(0xBAC4E102u));
// These three are positive and so cannot meet the negative markers above. The last one lies six
// below the largest int32_t.
static_assert(Wire::IntegerOffset == 0x3FFFFFFE && Wire::FirstIntegerElNr == 2 &&
              Wire::LastIntegerElNr == 0x7FFFFFF9);

TEST(Definition, WireCodes)
{
    EXPECT_STREQ(Wire::ApiVersion, "current");
    // Four bytes an element number, and never less than one a transmission.
    const struct {
        // The byte count is divided by four and rounded down, then raised to at least one: 5120
        // gives 1280, 7 gives 1, and both 3 and 0 would give 0 but must yield 1.
        int32_t bytes, numbers;
    } cases[] = {{5120, 1280}, {1048576, 262144}, {7, 1}, {4, 1}, {3, 1}, {0, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(Wire::elementNumbersPerTransmission(c.bytes), c.numbers) << c.bytes;
}

} // namespace
