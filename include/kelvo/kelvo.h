#pragma once

// The whole public interface of libkelvosdk.

#include "kelvo/Export.h"
#include "kelvo/Message.h"
#include "kelvo/Exceptions.h"
#include "kelvo/ICallBack.h"
#include "kelvo/IConfig.h"
#include "kelvo/Types.h"
#include "kelvo/IKelvoObject.h"
#include "kelvo/IData.h"
#include "kelvo/KELVO.h"
