#pragma once

#include <iosfwd>
#include <string>

#include "kelvo/Export.h"

namespace kelvo {

// A handle on one element of a set: set by label, integer label or ordinal.
// Failures go to the session's callback; the operation then returns a
// neutral value. The order of the operations is part of the binary interface.
class KELVO_API IElement {
public:
    virtual ~IElement();

    virtual void setLabel(const char* label) = 0;
    virtual void setIntLabel(int label) = 0;
    virtual void setOrdinal(int ordinal) = 0;
    virtual const char* getLabel() const = 0;
    virtual int getIntLabel() const = 0;
    virtual int getOrdinal() const = 0;
    virtual void getLabel(std::string& label) const = 0;
    virtual void getIntLabel(int& label) const = 0;
    virtual void getOrdinal(int& ordinal) const = 0;
    virtual void setEmpty() = 0;
    virtual bool isEmpty() const = 0;
    // Return false without a message when there is no such element.
    virtual bool check_setLabel(const char* label) = 0;
    virtual bool check_setIntLabel(int label) = 0;
    virtual bool check_setOrdinal(int ordinal) = 0;
    // Accept an element of the root set that this set does not hold.
    virtual void nocheck_setLabel(const char* label) = 0;
    virtual void nocheck_setIntLabel(int label) = 0;
    // Add the label to the set (buffered) and take its element.
    virtual void add(const char* label) = 0;
    virtual void add(int label) = 0;
    virtual void copy(const IElement* other) = 0;
    // A new handle on the same element, owned by the caller.
    virtual IElement* clone() const = 0;
    // Ends a handle the application owns; does nothing on a handle owned by
    // a tuple or an iterator.
    virtual void close() = 0;
    virtual void printLabel(std::ostream& os) const = 0;
    virtual operator const char*() const = 0;
    virtual const std::string& asString() const = 0;
    virtual const int& asInt() const = 0;
};

} // namespace kelvo
