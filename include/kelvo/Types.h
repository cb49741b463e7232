#pragma once

/// @file
/// @brief The kinds of data identifiers.

namespace kelvo {

/// Kind of a data identifier or view. Scoped, because DataType and ValueType
/// both have a member named Set.
enum class DataType : int { MultiDim = 0, Set = 1, Scalar = 2 };

/// Value kind of a data identifier or view; every set reports Set.
enum class ValueType : int { Double = 0, Int = 1, Element = 2, String = 3, Set = 4 };

} // namespace kelvo
