#pragma once

#include <iosfwd>

#include "kelvo/Export.h"
#include "kelvo/Forward.h"

/// @file
/// @brief kelvo::IFilter, a selection of part of the domain of a
/// multi-dimensional identifier.

namespace kelvo {

/// @brief Selects part of the domain of a multi-dimensional identifier,
/// level by level (one level per index). Made by
/// IMultiDimData::createFilter(), every level free.
///
/// A level is free, restricted to a set (the level's domain set or a subset
/// of it), or fixed to one element of it. Restricting a level replaces what
/// it held before; restricting it to its own domain set makes it free again.
/// IMultiDimData::openView() and IMultiDimData::createIterator() keep their
/// own copy, so the filter may be changed or closed afterwards.
///
/// @par Ownership
/// The application owns the filter: end it with close(), never delete it.
/// Filters still open when the session closes are ended with it.
///
/// @par Errors
/// Reported to the session's callback, then nothing changes; texts begin with
/// "Filter: ". Code 4 "The index is negative." / "The index is too high."
/// for a level outside 0 .. dimension - 1; "specified set '<set>' is not a
/// subset of domain - filter level <n> ('<domain>')"; "filter level <n>
/// ('<domain>') is not compatible with specified set '<set>'" for a set of
/// another element space; "Element is not assigned."; "label '<label>' is not
/// part of domain set '<domain>' on level <n>."; a null argument.
///
/// @par Threads
/// Like its session: one application thread at a time.
///
/// The order of the operations is part of the binary interface.
class KELVO_API IFilter {
public:
    virtual ~IFilter();

    /// Ends the filter; it must not be used afterwards.
    virtual void close() = 0;
    /// Restricts \p level to \p set, a set of this library: the level's
    /// domain set (the level becomes free) or a subset of it.
    virtual void restrict(int level, const ISetData* set) = 0;
    /// Fixes \p level to the element's number (an assigned element of the
    /// level's domain set or a subset of it); the element is not kept.
    virtual void restrict(int level, const IElement* element) = 0;
    /// Fixes \p level to the element of a text label of its domain set.
    virtual void restrict(int level, const char* label) = 0;
    /// Fixes \p level to the element of an integer label of its domain set.
    virtual void restrict(int level, int label) = 0;
    /// Writes "Filter<", the levels separated by "," ("*" free, the set's
    /// name restricted, "@" and the label fixed), then ">"; for example
    /// "Filter<*,@'a',S>".
    virtual void print(std::ostream& os) const = 0;
};

} // namespace kelvo
