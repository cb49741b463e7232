#pragma once

#include "MultiDimView.h"
#include "Wire/Codes.h"

namespace tavi4cxx {

class BaseSet;
class Element;

// What the two element views share: the range set (one internal
// reference), the one element through which values are returned (a
// stand-alone element of the range set, so the pointer getElement returns
// shows the view's next read), writes of kelvo::IElement values and element
// reads. The buffer holds element numbers, temporary ones included.
class ElementDataView : public MultiDimView {
public:
    ~ElementDataView() override;

    MultiDimIterator* newIterator(Filter* filter, int freeLevels) override;

    kelvo::ValueType getValueType() const override;
    const kelvo::IElement* getElement(const kelvo::ITuple* tuple) override;
    const kelvo::IElement* getElement(const kelvo::Tuple& tuple) override;
    void setValue(const kelvo::ITuple* tuple, const kelvo::IElement* value) override;
    void setValue(const kelvo::Tuple& tuple, const kelvo::IElement* value) override;
    void insert(const kelvo::Tuple& tuple, const kelvo::IElement* value) override;
    void internalClose(bool sessionClosing) override;
    int valueSize() const override { return Wire::ElementNumberBytes; }
    BaseSet* getRangeSet() const override { return rangeSet; }

    using MultiDimView::getElement;
    using MultiDimView::insert;
    using MultiDimView::setValue;

protected:
    // range: one internal reference is taken.
    ElementDataView(TAVI::IData* remote, MultiDimAdmin* owner, Filter* filter,
                    const Common::SmartPtr<DataCallBack>& callback, BaseSet* range);

    // The number of an element argument: not null, of this library, assigned.
    ElNr numberOf(const kelvo::IElement* value) const;
    // The write core: the tuple checked, then the number buffered.
    void writeElement(const Tuple* tuple, ElNr number);
    // Buffers number for the tuple without further checks.
    void writeNumber(const Tuple* tuple, ElNr number);
    // The read core: the value's number into the view's element.
    void retrieveElement(const Tuple* tuple);

    BaseSet* rangeSet;
    // Registered with the session; ended by internalClose(false).
    Element* valueElement;
};

} // namespace tavi4cxx
