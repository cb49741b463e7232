#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "VORI/Export.h"

namespace VORI {

class IArgumentReader;
class IArgumentWriter;
class ICallContext;
class IObject;

// A structured value that writes and reads itself field by field.
class VORI_API IRecord {
public:
    virtual ~IRecord();
    virtual void read(IArgumentReader* reader) = 0;
    virtual void write(IArgumentWriter* writer) const = 0;
    // Field names, closed by an empty name.
    virtual const char* const* fieldNames() const = 0;
};

// Writes the values of one request or reply. Every value carries its type
// and its field index; a field list is opened by setFieldNames and closed by
// endFields (records nest). Strings are converted from the application's
// character set to UTF-8.
class VORI_API IArgumentWriter {
public:
    virtual ~IArgumentWriter();

    virtual void setFieldNames(const char* const* names) = 0;
    virtual void writeString(const int32_t* index, const std::string& value) = 0;
    virtual void writeBool(const int32_t* index, const bool& value) = 0;
    virtual void writeInt(const int32_t* index, const int32_t& value) = 0;
    virtual void writeDouble(const int32_t* index, const double& value) = 0;
    virtual void writeRecord(const int32_t* index, const IRecord& value) = 0;
    // An object reference; a skeleton that is not yet exported is exported to
    // the core of this call. Null is written as object id 0.
    virtual void writeObject(const int32_t* index, const IObject* value) = 0;
    virtual void writeStringVector(const int32_t* index, const std::vector<std::string>& value) = 0;
    virtual void writeBoolVector(const int32_t* index, const std::vector<bool>& value) = 0;
    // Large int and double vectors of a request are sent from the caller's
    // memory, not copied: they must stay unchanged until invoke returns.
    virtual void writeIntVector(const int32_t* index, const std::vector<int32_t>& value) = 0;
    virtual void writeDoubleVector(const int32_t* index, const std::vector<double>& value) = 0;
    // Starts a record array of count elements; exactly count calls of
    // writeRecordArrayElement follow.
    virtual void beginRecordArray(const int32_t* index, const int32_t& count) = 0;
    virtual void writeRecordArrayElement(const IRecord& value) = 0;
    virtual void endFields() = 0;
};

// Reads the values of one request or reply in the order they were written.
// A value of another type or field index than asked for throws
// RuntimeException; the runtime then drops the connection.
class VORI_API IArgumentReader {
public:
    virtual ~IArgumentReader();

    virtual void setFieldNames(const char* const* names) = 0;
    virtual void readString(const int32_t* index, std::string* value) = 0;
    virtual void readBool(const int32_t* index, bool* value) = 0;
    // Also reads an object reference as its object id.
    virtual void readInt(const int32_t* index, int32_t* value) = 0;
    virtual void readDouble(const int32_t* index, double* value) = 0;
    virtual void readRecord(const int32_t* index, IRecord* value) = 0;
    virtual void readStringVector(const int32_t* index, std::vector<std::string>* value) = 0;
    virtual void readBoolVector(const int32_t* index, std::vector<bool>* value) = 0;
    virtual void readIntVector(const int32_t* index, std::vector<int32_t>* value) = 0;
    virtual void readDoubleVector(const int32_t* index, std::vector<double>* value) = 0;
    // Returns the element count of the record array at index.
    virtual int32_t beginRecordArray(const int32_t* index) = 0;
    virtual void readRecordArrayElement(IRecord* value) = 0;
    virtual void endFields() = 0;

    // The connection and core this message arrived on.
    virtual ICallContext* getContext() = 0;
};

} // namespace VORI
