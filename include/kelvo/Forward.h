#pragma once

/// @file
/// @brief Interfaces that appear in signatures before their own headers exist.

namespace kelvo {

class IConfig;
class ICallBack;
class IKelvoObject;
class IData;
class ISession;
class IProcedure;
class ISetData;
class ISetIterator;
class IElement;
class ITuple;
class IScalarData;
class IMultiDimData;
class IDataView;
class IScalarDataView;
class IIterator;
class IFilter;

} // namespace kelvo
