/*
 * Supplies the one step of a flush that depends on the value type. BufferBase::flush() calls
 * send() inside the session's sendFlush(), and a failure thrown here makes it withdraw the flush
 * and clear the buffer.
 */
#include "Buffer.h"

#include "ErrorHandler.h"
#include "Logging.h"
#include "MultiDimView.h"

KELVO_DEFINE_LOGGER("tavi4cxx.Buffer")

namespace tavi4cxx {

template <class T>
void Buffer<T>::send(int reqNr)
{
    TAVI::IData* remote = view->getDataStub();
    ErrorHandler* handler = view->getErrorHandler();
    // The choice is made at compile time, so each instantiation compiles just the remote call that
    // fits its vector.
    if constexpr (std::is_same_v<T, double>) {
        KELVO_TRACE(logger, view->getViewName() << ": flushDoubles(reqNr: " << reqNr << ")");
        handler->convertFailures("flushDoubles", [&] { remote->flushDoubles(reqNr, tuples, values); });
    } else if constexpr (std::is_same_v<T, std::string>) {
        KELVO_TRACE(logger, view->getViewName() << ": flushStrings(reqNr: " << reqNr << ")");
        handler->convertFailures("flushStrings", [&] { remote->flushStrings(reqNr, tuples, values); });
    } else {
        KELVO_TRACE(logger, view->getViewName() << ": flushInts(reqNr: " << reqNr << ")");
        handler->convertFailures("flushInts", [&] { remote->flushInts(reqNr, tuples, values); });
    }
}

template class Buffer<int32_t>;
template class Buffer<double>;
template class Buffer<std::string>;

} // namespace tavi4cxx
