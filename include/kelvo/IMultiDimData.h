#pragma once

#include "kelvo/Export.h"
#include "kelvo/Forward.h"
#include "kelvo/IDataView.h"
#include "kelvo/IIterator.h"
#include "kelvo/IScalarDataView.h"

/// @file
/// @brief kelvo::IMultiDimData, a multi-dimensional identifier.

namespace kelvo {

/// @brief A multi-dimensional identifier: values of one type (double,
/// integer, string, or element of a range set) indexed by one set per index.
/// Opened with ISession::openMultiDim() (or ISession::openData()).
///
/// It is at the same time the view on its whole domain (IDataView: its
/// writes, reads and dense writes); openView() opens views on the part of
/// the domain that a filter selects.
///
/// @par Ownership
/// As for every identifier (IKelvoObject): close() gives the application's
/// reference back; with the last one the identifier sends its buffered
/// writes and ends every view opened on it. Its host objects are closed once
/// the host has acknowledged every write sent to them.
///
/// @par Errors
/// As for IDataView; texts begin with the identifier's name.
///
/// @par Threads
/// Like its session: one application thread at a time.
///
/// The order of the operations is part of the binary interface.
class KELVO_API IMultiDimData : public virtual IDataView {
public:
    ~IMultiDimData() override;

    using IDataView::createIterator;
    /// @brief An iterator over the part of the domain that \p filter selects
    /// (null, or a filter this library did not make: the whole domain),
    /// reading up to \p tuplesAhead tuples ahead, as
    /// IDataView::createIterator(). Its tuples hold the levels the filter
    /// leaves free; over a filter that fixes every level it walks the one
    /// value. The iterator keeps its own copy of the filter.
    virtual IIterator* createIterator(IFilter* filter, int tuplesAhead) = 0;
    /// @brief Opens a view on the part of the domain that \p filter selects.
    /// @param filter a filter of this library over this identifier's domain
    ///   sets (code 4 "This filter dimension does not match the number of
    ///   index domains." or "Root sets mismatch." otherwise); the view keeps
    ///   its own copy. New labels the filter names are sent to the host
    ///   first.
    /// @return the view, owned by the identifier (end it with its close());
    ///   null after an error. A filter that fixes every index makes a scalar
    ///   view: getType() DataType::Scalar, an IScalarDataView.
    virtual IDataView* openView(IFilter* filter) = 0;
    /// A new filter over this identifier's domain sets, every level free;
    /// owned by the application (close() it).
    virtual IFilter* createFilter() = 0;
    /// Sends the buffered writes of the identifier's views and waits until
    /// the host has acknowledged every write of the identifier sent so far
    /// (code 7 after IConfig::getTimeout() or at once when the connection to
    /// the host is lost; the host's refusal of a write).
    virtual void sync() = 0;
};

} // namespace kelvo
