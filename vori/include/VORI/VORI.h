#pragma once

#include "VORI/Arguments.h"
#include "VORI/Config.h"
#include "VORI/Core.h"
#include "VORI/Exceptions.h"
#include "VORI/Object.h"
