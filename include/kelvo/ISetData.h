#pragma once

#include "kelvo/Export.h"
#include "kelvo/Forward.h"
#include "kelvo/IData.h"

namespace kelvo {

// A set of labels or of integers. Changes are buffered and sent with the
// next update, procedure run or flush.
class KELVO_API ISetData : public virtual IData {
public:
    ~ISetData() override;

    virtual bool contains(const IElement* element) const = 0;
    virtual bool contains(const char* label) const = 0;
    virtual bool contains(int label) const = 0;
    virtual void add(int label) = 0;
    virtual void add(const char* label) = 0;
    virtual void add(const IElement* element) = 0;
    virtual void appendLabels(const char* const* labels, int count) = 0;
    virtual void setLabels(const char* const* labels, int count) = 0;
    virtual void appendLabels(const int* labels, int count) = 0;
    virtual void setLabels(const int* labels, int count) = 0;
    virtual void remove(const IElement* element) = 0;
    virtual void remove(int label) = 0;
    virtual void remove(const char* label) = 0;
    // Owned by the set; closed with its close() or with the set.
    virtual ISetIterator* createIterator() = 0;
    // A new element handle of this set, owned by the application.
    virtual IElement* createElement() = 0;
    // Whether the element can be used with this set (same element space).
    virtual bool elementCompatible(const IElement* element) = 0;
};

} // namespace kelvo
