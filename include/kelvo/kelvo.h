#pragma once

/// @file
/// @brief The whole public interface of libkelvosdk.
///
/// Start with openSession() (KELVO.h) and IConfig; ICallBack and
/// Exceptions.h say how failures are reported, ISession how objects are
/// owned and which threads may use them.

#include "kelvo/Exceptions.h"
#include "kelvo/Export.h"
#include "kelvo/Forward.h"
#include "kelvo/ICallBack.h"
#include "kelvo/IConfig.h"
#include "kelvo/IData.h"
#include "kelvo/IDataView.h"
#include "kelvo/IElement.h"
#include "kelvo/IFilter.h"
#include "kelvo/IIterator.h"
#include "kelvo/IKelvoObject.h"
#include "kelvo/IMultiDimData.h"
#include "kelvo/IProcedure.h"
#include "kelvo/IScalarData.h"
#include "kelvo/IScalarDataView.h"
#include "kelvo/ISession.h"
#include "kelvo/ISetData.h"
#include "kelvo/ISetIterator.h"
#include "kelvo/ITuple.h"
#include "kelvo/KELVO.h"
#include "kelvo/Message.h"
#include "kelvo/Types.h"
