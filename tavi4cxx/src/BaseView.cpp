/*
 * Keeps what the views of one identifier share: the names, the filter copy and the iterators
 * opened on the view. addIterator() hands an iterator over, and removeIterator(), internalClose()
 * or the destructor deletes it, each taking it off the list first. onChanged() reaches the
 * iterators still listed.
 */
#include "BaseView.h"

#include "BaseViewIterator.h"
#include "Filter.h"
#include "Logging.h"
#include "MultiDimAdmin.h"
#include "Session.h"

KELVO_DEFINE_LOGGER("tavi4cxx.BaseView")

namespace kelvo {

IDataView::~IDataView() = default;

} // namespace kelvo

namespace tavi4cxx {

BaseView::BaseView(TAVI::IData* remoteIn, MultiDimAdmin* ownerIn, Filter* filter)
    : owner(ownerIn),
      filterCopy(filter ? new Filter(*filter) : nullptr),
      remote(remoteIn),
      errorHandler(new ErrorHandler(ownerIn->getSession()->getCallBackField(), ownerIn->getName())),
      cardinality(-1)
{
    viewName = owner->getName();
    // With a filter the count of opened views is appended: "x" with a count of 2 gives "x_2".
    if (filterCopy)
        viewName += "_" + std::to_string(owner->getOpenedViewCount());
}

BaseView::~BaseView()
{
    while (!iterators.empty()) {
        BaseViewIterator* last = iterators.back();
        iterators.pop_back();
        delete last;
    }
}

const char* BaseView::getName() const
{
    return owner->getName();
}

Session* BaseView::getSession() const
{
    return owner->getSession();
}

kelvo::IElement* BaseView::createElementValue()
{
    KELVO_TRACE(logger, viewName << ": createElementValue()");
    errorHandler->castErrorToElement(getValueTypeName());
    return nullptr;
}

void BaseView::onChanged(int dataVersion)
{
    for (auto it = iterators.rbegin(); it != iterators.rend(); ++it)
        (*it)->onChanged(dataVersion);
}

void BaseView::internalClose(bool sessionClosing)
{
    if (!sessionClosing && filterCopy) {
        Filter* closing = filterCopy;
        // Cleared before close(), so that getFilter() already answers null while the filter is
        // closing.
        filterCopy = nullptr;
        closing->close();
    }
    filterCopy = nullptr;
    std::vector<BaseViewIterator*> closing;
    // The swap empties the list first: a removeIterator() call made during parentClosed() finds
    // nothing, so the iterator is deleted once, below.
    closing.swap(iterators);
    for (BaseViewIterator* iterator : closing) {
        iterator->parentClosed(sessionClosing);
        delete iterator;
    }
}

const char* BaseView::getValueTypeName() const
{
    switch (getValueType()) {
    case kelvo::ValueType::Double: return "double";
    case kelvo::ValueType::Int: return "int";
    case kelvo::ValueType::Element: return "element";
    case kelvo::ValueType::String: return "string";
    default: return "value type";
    }
}

void BaseView::addIterator(BaseViewIterator* iterator)
{
    iterators.push_back(iterator);
}

void BaseView::removeIterator(BaseViewIterator* iterator)
{
    for (auto it = iterators.rbegin(); it != iterators.rend(); ++it) {
        if (*it == iterator) {
            // base() lies one element further on: for the last iterator it.base() is end(), so
            // std::next(it).base() is the element to erase.
            iterators.erase(std::next(it).base());
            delete iterator;
            return;
        }
    }
}

} // namespace tavi4cxx
