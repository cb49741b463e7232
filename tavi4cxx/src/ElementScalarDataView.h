#pragma once

#include "BaseScalarDataView.h"
#include "ElNr.h"

namespace tavi4cxx {

class BaseSet;
class Element;

// What the two element scalar views share: the value is an element number
// of the range set, kept in the record's int field and mirrored by the
// view's element (a stand-alone element of the range set, registered with
// the session, which renumbers it), the element reads return. The kinds
// differ in how a label is given: IntElementScalarDataView over the
// integers, StringElementScalarDataView over a label space.
class ElementScalarDataView : public BaseScalarDataView {
public:
    ~ElementScalarDataView() override;

    kelvo::ValueType getValueType() const override;
    void internalClose(bool sessionClosing) override;
    void onEmptied() override;
    void retrieveValue() const override;
    // The element must be of the range set's element space.
    void internalSetElementValue(const kelvo::IElement* element) override;
    const kelvo::IElement* internalGetElementValue() override;

protected:
    // range: one internal reference is taken when it is not null.
    explicit ElementScalarDataView(BaseSet* range);

    void cacheFilled() const override;
    // The write rule for element number. A temporary number (a label made
    // on the client) is sent only after a full flush has given it its real
    // number.
    void setElementNumber(ElNr number);
    // Code 5 "The element '<label>' is not in the set '<range>'.".
    [[noreturn]] void notInRange(const std::string& label) const;

    // Internal reference; forgotten unreleased when the session closes.
    BaseSet* rangeSet;
    // Registered with the session; ended by internalClose(false).
    Element* valueElement;
};

} // namespace tavi4cxx
