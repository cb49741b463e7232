#pragma once

#include <cstdint>
#include <string>

#include "Common/SmartPtr.h"
#include "ElNr.h"
#include "ErrorHandler.h"
#include "SessionObjects.h"
#include "kelvo/IElement.h"

namespace tavi4cxx {

class BaseSet;
class ElementSpace;

// The handle on one element of a set whose space holds labels: the set, one
// element number of its space and the cached ordinal. A standalone element
// (inTuple false) is registered with the session, which renumbers,
// invalidates and finally deletes it; an owned one belongs to a tuple or an
// iterator. Application thread only.
class Element : public kelvo::IElement, public ElementHolder {
public:
    // set must not be null; one internal reference is taken on it.
    Element(BaseSet* set, bool inTuple);
    // Leaves the set reference alone: owners give it back before (close,
    // releaseSet), and the session's teardown deletes sets itself.
    ~Element() override;
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;

    // --- kelvo::IElement ---
    void setLabel(const char* label) override;
    void setIntLabel(int label) override;
    void setOrdinal(int ordinal) override;
    const char* getLabel() const override;
    int getIntLabel() const override;
    int getOrdinal() const override;
    void getLabel(std::string& label) const override;
    void getIntLabel(int& label) const override;
    void getOrdinal(int& out) const override;
    void setEmpty() override;
    bool isEmpty() const override;
    bool check_setLabel(const char* label) override;
    bool check_setIntLabel(int label) override;
    bool check_setOrdinal(int ordinal) override;
    void nocheck_setLabel(const char* label) override;
    void nocheck_setIntLabel(int label) override;
    void add(const char* label) override;
    void add(int label) override;
    void copy(const kelvo::IElement* other) override;
    kelvo::IElement* clone() const override;
    void close() override;
    void printLabel(std::ostream& os) const override;
    operator const char*() const override;
    const std::string& asString() const override;
    const int& asInt() const override;

    // Raise their failures; integer elements replace them.
    virtual void internalSetIntLabel(int label);
    virtual void internalSetLabel(const char* label);
    virtual void internalAddIntLabel(int label);
    virtual void internalAddLabel(const char* label);

    // --- ElementHolder: the session's renumbering and clearBuffers ---
    void renumber(const RenumberTable* table) override;
    void invalidate() override;

    // Null after close (or releaseSet / forgetSet).
    BaseSet* getSet() const;
    int getId() const { return id; }
    ElNr getElementNumber() const { return elementNumber; }
    // A new number; the cached ordinal goes when it differs. Inline: an
    // iterator sets it once per element of a walk.
    void setElementNumber(ElNr number)
    {
        if (number != elementNumber)
            ordinal = -1;
        elementNumber = number;
    }
    bool isValidElement() const { return elementNumber >= ElNrUnassignedBelow; }
    // The iterator that owns this element begins a walk (or a checked step of
    // one): a label read that is a leaf while its tracing is off may test the
    // level here, once per walk, instead of once per element.
    virtual void beginWalk() {}
    void copyFrom(const kelvo::IElement* other);
    void setLabelOrEmpty(const char* label);
    bool isInSet() const;
    // Gives the set reference back / forgets the set without giving it back.
    void releaseSet();
    void forgetSet() { set = nullptr; }
    ErrorHandler* getErrorHandler() const { return errorHandler.get(); }

    // The element of this library behind an interface pointer, or null.
    static const Element* fromInterface(const kelvo::IElement* element);

protected:
    // Raises "Invalid element." for an unassigned element.
    void requireValid() const;
    ElementSpace* space() const;

    // Internal reference (addRef/releaseRef), given back by close or
    // releaseSet; a plain pointer because the destructor must not give it back.
    BaseSet* set;
    Common::SmartPtr<ErrorHandler> errorHandler;
    ElNr elementNumber;
    mutable int32_t ordinal;
    int32_t id;
    mutable int32_t intValue;
};

} // namespace tavi4cxx
