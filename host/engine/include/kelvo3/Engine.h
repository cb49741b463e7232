#pragma once
// The bundled engine: one in-memory model per session, with the operations the
// host's servants translate protocol calls into. No protocol, no runtime here:
// the servants map these plain types to the wire records; the codes are the
// wire's own constants.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Wire/Codes.h"
#include "kelvo3/Export.h"
#include "kelvo3/Faults.h"

namespace kelvo3 {

// The codes of the wire (Wire/Codes.h, generated from the protocol definition),
// under the names the engine uses.

// Message codes as the library reads them.
constexpr int InvalidUse = Wire::MessageCode::MessageInvalidUse;
constexpr int StateConflict = Wire::MessageCode::MessageRuntime;
constexpr int General = Wire::MessageCode::MessageGeneral;

// Identifier type codes: what getData answers ...
using Wire::DoubleData;
using Wire::DoubleScalar;
using Wire::ElementData;
using Wire::ElementScalar;
using Wire::IntData;
using Wire::IntegerSubSet;
using Wire::IntScalar;
using Wire::LabelSubSet;
using Wire::RootSet;
using Wire::StringData;
using Wire::StringScalar;
// ... and what it may be asked for (bits).
using Wire::AnyKind;
using Wire::MultiDimKind;
using Wire::ScalarKind;
using Wire::SetKind;

// Value record tags.
using Wire::BoolTag;
using Wire::DoubleTag;
using Wire::ElementTag;
using Wire::EmptyTag;
using Wire::IntTag;
using Wire::StringTag;

constexpr int32_t NO_RESTRICTION = Wire::NoRestriction;
constexpr int32_t INTEGER_OFFSET = Wire::IntegerOffset; // integer k has element number k + INTEGER_OFFSET
constexpr int32_t INTEGER_MIN_ELNR = Wire::FirstIntegerElNr;
constexpr int32_t INTEGER_MAX_ELNR = Wire::LastIntegerElNr;

// Outcome of an operation: StatusOk and no messages, or StatusFailed and at least one message.
struct KELVO3_API Status {
    int flags = Wire::StatusOk;
    std::vector<std::pair<int, std::string>> messages;

    bool ok() const { return flags == Wire::StatusOk; }
    static Status error(int code, std::string text);
};

// A tagged value as the protocol carries it; only the field of the tag counts.
struct KELVO3_API Value {
    int tag = EmptyTag;
    double dval = 0;
    int32_t ival = 0;
    std::string sval;

    static Value ofDouble(double v);
    static Value ofInt(int32_t v);
    static Value ofElement(int32_t v);
    static Value ofString(std::string v);
};

struct DataInfo {
    int dimension = 0;
    std::vector<std::string> rootSets;
    std::vector<std::string> domainSets;
    bool readOnly = false;
};

struct SetDataInfo {
    std::string parentSet;
    bool readOnly = false;
};

struct DataChange {
    std::string name;
    int32_t version = 0;
};

// One entry per index: a restricting set name or "", and an element number or NO_RESTRICTION.
struct FilterSpec {
    std::vector<std::string> domains;
    std::vector<int32_t> elements;
};

struct LabelChunk {
    int32_t totalLength = 0;
    int32_t offset = 0;
    std::vector<std::string> names;
};

struct ElementChunk {
    int32_t offset = 0;
    std::vector<int32_t> elements;
};

// Which iterator callback carries a block.
enum class BlockKind { Double, Int, String };

struct KELVO3_API Block {
    int32_t requestNr = 0;
    int32_t seqNr = 0;
    BlockKind kind = BlockKind::Double;
    std::vector<int32_t> tuples;      // free indices only, one after another
    std::vector<double> doubles;      // kind Double
    std::vector<int32_t> ints;        // kind Int (int and element data)
    std::vector<std::string> strings; // kind String
    Status status;
    std::size_t count() const;
};

// Engine-wide switches from the command line.
struct Settings {
    std::string projectRoot; // relative project names resolve here ("" = working directory)
    int maxBlock = 0;        // largest iterator block answered (0 = what is asked)
    int chunk = 0;           // labels or elements per chunk (0 = by the transmit size)
};

// What a procedure step needs from the layers above the engine.
struct Hooks {
    std::function<void()> hang;     // stop answering anything, heartbeats included
    std::function<void()> shutdown; // call serverShutdown on the session's callback
    std::function<void()> crash;    // end the process at once (default: _exit)
};

// Answers of one procedure run, called on the engine's worker thread.
struct RunCallbacks {
    std::function<void(int32_t requestNr, int32_t result, const Status&)> finished;
    std::function<void(int32_t requestNr)> cancelled;
};

struct Core;       // a session's state: model, registry, worker (internal)
struct Ident;      // an identifier of the model (internal)
struct Space;      // an element space (internal)
struct ProcDef;    // a procedure of the model (internal)
struct ViewFilter; // a resolved filter (internal)
class DataObject;
class IteratorObject;
class ElementSpaceObject;
class ProcedureObject;
using DataPtr = std::shared_ptr<DataObject>;
using IteratorPtr = std::shared_ptr<IteratorObject>;
using ElementSpacePtr = std::shared_ptr<ElementSpaceObject>;
using ProcedurePtr = std::shared_ptr<ProcedureObject>;

// One session: owns its model (loaded by openProject) and every object opened on it.
// All operations are thread-safe; the model has one mutex per session.
class KELVO3_API Session {
public:
    explicit Session(Settings settings = {}, std::shared_ptr<FaultSet> hostFaults = {}, Hooks hooks = {});
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // maxTransmitSize sizes the default chunks (bytes per chunk).
    Status openProject(const std::string& projectName, int32_t maxTransmitSize = 1048576);
    // name and type are in-out: the canonical spelling and the real type code come back.
    Status getData(std::string& name, int32_t& type, DataPtr& out);
    Status getProcedure(std::string& name, ProcedurePtr& out);
    Status getElementSpace(const std::string& name, ElementSpacePtr& out);
    // Everything changed since the last call, once, with current versions.
    Status getChanged(std::vector<DataChange>& data, std::vector<std::string>& spaces);
    Status closeAllData();
    Status close();

    // Faults armed for this session (project list, arm steps) and then the host's own.
    // Consumes one use of the fault found.
    std::optional<Fault> matchFault(std::string_view method, const std::string& name = {},
                                    std::optional<int32_t> requestNr = {}, std::optional<int32_t> seqNr = {},
                                    std::optional<int32_t> view = {});
    FaultSet& faults();

private:
    std::shared_ptr<Core> core_;
};

// What every object handed to a servant shares: its session's core and whether
// it (or its whole session) was closed.
class KELVO3_API EngineObject {
public:
    void close();
    bool closed() const;

protected:
    explicit EngineObject(std::shared_ptr<Core> core);
    ~EngineObject();
    bool isOpen() const; // model lock held
    std::shared_ptr<Core> core_;

private:
    friend struct Core;
    bool closed_ = false;
};

// An identifier, or a view of a multi-dimensional identifier through a filter.
class KELVO3_API DataObject : public EngineObject {
public:
    DataObject(std::shared_ptr<Core> core, Ident* ident, std::shared_ptr<const ViewFilter> filter);
    ~DataObject();
    const std::string& name() const;
    int32_t typeCode() const;
    // A view with every index fixed: it has one value, no iterator and no callback.
    bool scalarView() const;

    Status initData(DataInfo& info);
    Status initSetData(SetDataInfo& info);
    Status initScalar(Value& defaultValue, Value& value, bool& readOnly);
    Status openIterator(int32_t& blockSize, int32_t& dataVersion, IteratorPtr& out);
    Status openFilteredIterator(const FilterSpec& filter, int32_t& blockSize, int32_t& dataVersion,
                                IteratorPtr& out);
    Status getCardinality(int32_t& cardinality);
    Status empty();
    // Hands each chunk of the ascending contents to `each` as soon as it is made (under
    // the model lock: `each` must not call back into the session), so the contents are
    // copied one chunk at a time. An empty set gives one empty chunk.
    Status getSetData(const std::function<void(ElementChunk&&)>& each);
    Status getRange(std::string& rangeName);
    Status find(const std::vector<int32_t>& tuple, Value& value, bool& found);
    Status setScalarValue(const Value& value);
    Status flushDoubles(const std::vector<int32_t>& tuples, const std::vector<double>& values);
    Status flushInts(const std::vector<int32_t>& tuples, const std::vector<int32_t>& values);
    Status flushBools(const std::vector<int32_t>& tuples, const std::vector<bool>& values);
    Status flushStrings(const std::vector<int32_t>& tuples, const std::vector<std::string>& values);
    Status flushInserts(const std::vector<int32_t>& elements, bool clearFirst);
    Status flushDeletes(const std::vector<int32_t>& elements);
    // Per index a filter fixes an element of the level's domain, restricts the level to the
    // domain or a set below it, or leaves it free; the level's domain is the identifier's,
    // or the one the view this is opened on narrowed it to. Anything else is refused.
    Status openDataView(const FilterSpec& filter, DataPtr& out);

private:
    friend struct Core;
    Ident* ident_;                             // borrowed: the core's model owns it
    std::shared_ptr<const ViewFilter> filter_; // null for the identifier itself
};

// One block-wise read of a multi-dimensional identifier or view.
class KELVO3_API IteratorObject : public EngineObject {
public:
    IteratorObject(std::shared_ptr<Core> core, Ident* ident, std::shared_ptr<const ViewFilter> filter,
                   int32_t blockSize);
    ~IteratorObject();
    BlockKind kind() const;
    int32_t blockSize() const { return blockSize_; }

    Status reset(int32_t firstValidRequestNr, int32_t& dataVersion);
    // nullopt: dropped (stale request number), no sequence number used.
    std::optional<Block> requestNextBlock(int32_t requestNr);
    std::vector<Block> requestSearchBlocks(int32_t firstValidRequestNr, int32_t nrBlocks,
                                           const std::vector<int32_t>& key);

private:
    friend struct Core;
    Block nextBlock(int32_t requestNr); // model lock held
    Block errorBlock(int32_t requestNr, Status status);
    Ident* ident_; // borrowed: the core's model owns it
    std::shared_ptr<const ViewFilter> filter_;
    int32_t blockSize_;
    int32_t firstValid_ = 0;
    int32_t nextSeq_ = 0;
    std::vector<int32_t> from_; // full key the next block starts at (empty: from the first)
    bool fromInclusive_ = true;
    bool atEnd_ = false; // the end was sent: empty blocks until a restart
};

class KELVO3_API ElementSpaceObject : public EngineObject {
public:
    ElementSpaceObject(std::shared_ptr<Core> core, Space* space);
    ~ElementSpaceObject();
    const std::string& name() const;
    // The whole label array from position 0, non-overlapping chunks of one total length.
    Status getLabels(std::vector<LabelChunk>& chunks);
    // One number per label in order; known labels (and repeats in the list) keep their number.
    Status sendNewLabels(const std::vector<std::string>& labels, std::vector<int32_t>& numbers);

private:
    friend struct Core;
    Space* space_; // borrowed: the core's model owns it
};

class KELVO3_API ProcedureObject : public EngineObject {
public:
    ProcedureObject(std::shared_ptr<Core> core, ProcDef* procedure);
    ~ProcedureObject();
    const std::string& name() const;
    Status initProcedure(int32_t& argumentCount);
    Status getArgument(int32_t index, int32_t& type, std::string& name, DataPtr& out);
    // Queues the run on the session's worker; exactly one of the callbacks answers it.
    void run(int32_t requestNr, const std::vector<std::string>& arguments, RunCallbacks callbacks);
    void cancelRun();

private:
    friend struct Core;
    ProcDef* procedure_; // borrowed: the core's model owns it
};

// Upper-cases byte by byte with the C locale's toupper: the label and name comparison key.
KELVO3_API std::string upperKey(const std::string& text);

} // namespace kelvo3
