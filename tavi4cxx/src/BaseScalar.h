#pragma once

#include "BaseData.h"
#include "TAVI/Records.h"
#include "kelvo/IScalarData.h"

namespace tavi4cxx {

// Base of the scalar identifiers: the cached current value and the default
// value. The cardinality is the cache's state: -1 unknown (the next read asks
// the host), 0 the value is the default, 1 it differs. Every accessor that a
// kind does not accept reports a cast error. Application thread only.
class BaseScalar : public virtual BaseData, public virtual kelvo::IScalarData {
public:
    // The virtual bases are built by the most derived class.
    BaseScalar();
    ~BaseScalar() override;

    kelvo::DataType getType() const override;
    int getDimension() const override;
    int getCardinality() const override;
    void setValue(double value) override;
    void setValue(int value) override;
    void setValue(const kelvo::IElement* value) override;
    void setValue(const char* value) override;
    void getValue(double& value) override;
    void getValue(int& value) override;
    void getValue(kelvo::IElement* value) override;
    void getValue(std::string& value) override;
    kelvo::IElement* createElementValue() override;
    const int& asInt() override;
    const double& asDouble() override;
    const std::string& asString() override;
    const kelvo::IElement* asElement() override;

    // Fetches the default, the value and the read-only flag; a failure closes
    // the host object, deletes this object and passes the error on.
    void init() override;
    void onChanged(int dataVersion) override;
    // Asks the host when the cache is unknown.
    virtual void retrieveValue() const;

    const TAVI::Value& getCachedValue() const { return value; }
    const TAVI::Value& getDefaultValue() const { return defaultValue; }

protected:
    // The write procedure shared by every kind: read-only check, nothing when
    // a known cache already holds the value, the session's change mark, the
    // cache update, then the host call. A failed call leaves the cache
    // unknown, so the next read asks the host and the next write is sent.
    template <class Same, class Update, class Record>
    void write(Same same, Update update, Record record);
    // The session's mark of an identifier the client changed.
    void markChanged();
    // The host's data object; MessageCommunication once it is gone.
    TAVI::IData* host() const;

    mutable TAVI::Value value;
    TAVI::Value defaultValue;
};

template <class Same, class Update, class Record>
void BaseScalar::write(Same same, Update update, Record record)
{
    checkWritable();
    if ((cardinality == 0 || cardinality == 1) && same())
        return;
    markChanged();
    update();
    const TAVI::Value sent = record();
    try {
        errorHandler->callHost("setValue",
                               [&](TAVI::Status& status) { host()->setScalarValue(sent, status); });
    } catch (const InternalException&) {
        cardinality = -1;
        throw;
    }
}

} // namespace tavi4cxx
