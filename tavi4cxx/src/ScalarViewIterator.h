#pragma once

#include <string>

#include "BaseViewIterator.h"
#include "kelvo/IIterator.h"

namespace tavi4cxx {

class BaseScalarDataView;
class BaseView;
class Tuple;

// The iterator of a view that fixes every index: at most one tuple, the
// empty one, there when the view's value differs from its default. Every
// value comes from a scalar view, which reads and caches it. Made by a
// scalar view's createIterator (the view is the parent and not owned) or
// for an identifier iterated through a filter that fixes every index (the
// iterator owns a scalar view of its own; the parent is the main view).
// Application thread only.
class ScalarViewIterator : public BaseViewIterator {
public:
    ScalarViewIterator(BaseView* parent, BaseScalarDataView* view);
    ~ScalarViewIterator() override;
    ScalarViewIterator(const ScalarViewIterator&) = delete;
    ScalarViewIterator& operator=(const ScalarViewIterator&) = delete;

    // --- kelvo::IIterator ---
    void close() override;
    bool tupleValid(const kelvo::ITuple* tuple) override;
    void reset() override;
    bool next() override;
    int getDimension() override;
    kelvo::ITuple* createTuple() override;
    void getTuple(kelvo::ITuple* tuple) override;
    const kelvo::ITuple* tuple() const override;
    const double& asDouble() override;
    const int& asInt() override;
    const kelvo::IElement* asElement() override;
    const std::string& asString() override;
    const char* asCString() override;
    kelvo::IElement* createElementValue() override;
    void getValue(double& value) override;
    void getValue(int& value) override;
    void getValue(kelvo::IElement* value) override;
    void getValue(std::string& value) override;
    // On the one tuple when the view holds a value; the tuple must have
    // dimension 0.
    bool lowerBound(const kelvo::ITuple* tuple) override;
    bool lowerBound(const kelvo::Tuple& tuple) override;

    // --- BaseViewIterator ---
    void parentClosed(bool sessionClosing) override;
    void onChanged(int dataVersion) override;

    bool ownsItsView() const { return ownsView; }

private:
    // "Not currently on position." (code 4) unless on the tuple of a value.
    void checkOnPosition() const;
    template <class Seek>
    bool seek(Seek&& checkTuple);
    const std::string& name() const;

    BaseView* parent;
    BaseScalarDataView* view;
    // -1 before the first next, 0 on the tuple, 1 or more past the end.
    int position;
    // Dimension 0, registered with the session.
    Tuple* emptyTuple;
    bool ownsView;
};

} // namespace tavi4cxx
