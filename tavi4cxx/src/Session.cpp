#include "Session.h"

#include <algorithm>
#include <climits>
#include <strings.h>

#include "BaseData.h"
#include "DefaultCallBack.h"
#include "InternalObject.h"
#include "Logging.h"

KELVO_DEFINE_LOGGER("tavi4cxx.Session")

namespace tavi4cxx {

int caseInsensitiveCompare(const std::string& a, const std::string& b)
{
    const int c = strncasecmp(a.c_str(), b.c_str(), std::min(a.size(), b.size()));
    if (c != 0)
        return c;
    const long long diff = static_cast<long long>(a.size()) - static_cast<long long>(b.size());
    return static_cast<int>(std::clamp<long long>(diff, INT_MIN, INT_MAX));
}

Session::Session(VORI::ICore* coreIn, TAVI::IServer* serverIn, const kelvo::IConfig* configIn,
                 VORI::IChildProcess* childProcessIn)
    : core(coreIn),
      server(serverIn),
      childProcess(childProcessIn),
      callBack(DefaultCallBack::instance()),
      timeout(0)
{
    config.copyFrom(*configIn);
    timeout = static_cast<int64_t>(config.getTimeout()) * 1000000;
    errorHandler = new ErrorHandler(&callBack, "Session");
    KELVO_TRACE(logger, "ctor");
}

Session::~Session()
{
    KELVO_TRACE(logger, "dtor");
}

void Session::setCallBack(kelvo::ICallBack* cb)
{
    KELVO_TRACE(logger, "setCallBack()");
    callBack = cb ? cb : DefaultCallBack::instance();
}

const kelvo::IConfig* Session::getConfig()
{
    KELVO_TRACE(logger, "getConfig");
    return &config;
}

void Session::registerData(BaseData* d)
{
    dataRegistry[d->getName()].data = d;
    d->setClosedBySession(false);
}

void Session::unregisterObject(InternalObject* o)
{
    if (!o)
        return;
    const std::string name = o->getName();
    if (dynamic_cast<BaseData*>(o))
        dataRegistry.erase(name);
    else
        procedureRegistry.erase(name);
}

} // namespace tavi4cxx
