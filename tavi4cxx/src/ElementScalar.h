#pragma once

#include "BaseScalar.h"
#include "ElNr.h"

namespace tavi4cxx {

class BaseSet;
class Element;
class Session;

// A scalar holding an element of a set, its range set (type 20); the value
// travels as an element number. The value element, a stand-alone element of
// the range set owned by the scalar, mirrors the cached number after every
// read. The kinds differ in how a label is given: StringElementScalar over a
// label space, IntElementScalar over the integers.
class ElementScalar : public BaseScalar {
public:
    ~ElementScalar() override;

    // The object of type 20: asks the host for the range set, opens it and
    // makes the kind its element space calls for. A failure closes the host
    // object again.
    static BaseData* create(TAVI::IData* remote, Session* session, const char* name);

    kelvo::ValueType getValueType() const override;
    // Writes the default unless the cache knows the value is the default.
    void empty() override;
    // The element must be of the range set's element space; the host judges
    // whether the range set holds it.
    void setValue(const kelvo::IElement* element) override;
    void getValue(kelvo::IElement* element) override;
    const kelvo::IElement* asElement() override;
    using BaseScalar::getValue;
    using BaseScalar::setValue;

    // Refreshes the cache, then the value element from it.
    void retrieveValue() const override;
    // Forgets the range set and the value element; the session closes both.
    void onSessionClose() override;
    // Closes the value element and gives the range set back.
    void onSingleClose() override;

    BaseSet* getRangeSet() const { return rangeSet; }
    Element* getValueElement() const { return valueElement; }

protected:
    // Takes an internal reference on rangeSet.
    explicit ElementScalar(BaseSet* rangeSet);
    // The write procedure for element number number. A temporary number (a
    // label made on the client) is sent only after a full flush has given it
    // its real number.
    void setElementValue(ElNr number);
    // The range set's name, for messages.
    const char* rangeName() const;

    // Internal reference (addRef/releaseRef); a session close drops it unreleased.
    BaseSet* rangeSet;
    // Owned; registered with the session like every stand-alone element.
    Element* valueElement;
};

} // namespace tavi4cxx
