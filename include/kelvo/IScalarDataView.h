#pragma once

#include "kelvo/Export.h"
#include "kelvo/Forward.h"
#include "kelvo/IDataView.h"
#include "kelvo/IScalarData.h"

/// @file
/// @brief kelvo::IScalarDataView, the one value of a multi-dimensional
/// identifier that a filter fixing every index selects.

namespace kelvo {

/// @brief A view whose filter fixes every index of its identifier: one value,
/// read and written like a scalar identifier (IScalarData) and at the same
/// time a view (IDataView) whose tuples have dimension 0.
///
/// IMultiDimData::openView() returns it as an IDataView whose getType() is
/// DataType::Scalar; dynamic_cast it to IScalarDataView.
///
/// @par Reads and writes
/// The view caches its value: the first reads are answered from what the
/// view was opened with, and it asks the host again after a change of the
/// identifier (ISession::updateData(), a procedure run, a write through
/// another view). A read first sends the identifier's buffered writes and
/// waits for their acknowledgement. Every write that changes the value is
/// sent at once, after the identifier's buffered writes, and waits for the
/// host's answer; writing the value the view already holds sends nothing.
/// After a refused write the view asks the host at its next read. An
/// element view over a range of labels takes labels (null or "" the empty
/// element), over a range of integers integer labels; insert() with \p
/// create true adds a label the range set lacks (sent to the host with
/// everything buffered before the value). getCardinality() is 1 when the
/// value differs from the identifier's default, else 0.
///
/// @par Errors
/// As for IScalarData and IDataView; texts begin with the identifier's name.
/// Code 4 "Scalar views have 1 value." from setValues() and setValuesCMO()
/// with a count other than 1, "scalar '<view>': tuple dimension must be 0."
/// for a tuple of another dimension, "Scalar does not have an
/// index-domain." from getIndexDomain().
///
/// @par Ownership and threads
/// Owned by its identifier: end it with close(), never delete it. Like its
/// session: one application thread at a time.
///
/// It adds no operation of its own: the order of IScalarData's operations,
/// then IDataView's, is part of the binary interface.
class KELVO_API IScalarDataView : public virtual IScalarData, public virtual IDataView {
public:
    ~IScalarDataView() override;

    // Both bases name these; the view answers both.
    using IDataView::setValue;
    using IScalarData::createElementValue;
    using IScalarData::setValue;
};

} // namespace kelvo
