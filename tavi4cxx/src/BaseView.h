#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Common/SmartPtr.h"
#include "ErrorHandler.h"
#include "TAVI/Interfaces.h"
#include "kelvo/IDataView.h"

namespace tavi4cxx {

class BaseViewIterator;
class Filter;
class MultiDimAdmin;
class Session;

// Base of every view of a multi-dimensional identifier: the identifier it
// belongs to, its own copy of the filter it was opened with, its host data
// object, an error handler named after the identifier, a cached cardinality
// and the iterators opened on it (owned). Application thread only.
class BaseView : public virtual kelvo::IDataView {
public:
    // remote may be null (one reference taken); filter, when given, is copied.
    BaseView(TAVI::IData* remote, MultiDimAdmin* owner, Filter* filter);
    // Deletes the iterators still listed; the filter copy is ended by
    // internalClose(false) or belongs to the closing session.
    ~BaseView() override;
    BaseView(const BaseView&) = delete;
    BaseView& operator=(const BaseView&) = delete;

    // The identifier's name, for every view of it.
    const char* getName() const override;
    kelvo::IElement* createElementValue() override;

    // Every listed iterator, last first.
    virtual void onChanged(int dataVersion);
    // Ends the filter copy (unless the session closes) and the iterators.
    virtual void internalClose(bool sessionClosing);
    // The whole identifier was emptied.
    virtual void onEmptied() = 0;
    // The value type's word in cast messages.
    virtual const char* getValueTypeName() const;

    // The view owns it from now on.
    void addIterator(BaseViewIterator* iterator);
    // Deletes it when listed; an iterator not listed is left alone.
    void removeIterator(BaseViewIterator* iterator);

    TAVI::IData* getDataStub() const { return remote.get(); }
    MultiDimAdmin* getOwner() const { return owner; }
    Session* getSession() const;
    ErrorHandler* getErrorHandler() const { return errorHandler.get(); }
    const std::string& getViewName() const { return viewName; }
    Filter* getFilter() const { return filterCopy; }
    int getCachedCardinality() const { return cardinality; }

protected:
    MultiDimAdmin* owner;
    // Owned; null for a view without a filter.
    Filter* filterCopy;
    std::string viewName;
    Common::SmartPtr<TAVI::IData> remote;
    Common::SmartPtr<ErrorHandler> errorHandler;
    // -1 until fetched.
    mutable int32_t cardinality;
    std::vector<BaseViewIterator*> iterators;
};

} // namespace tavi4cxx
