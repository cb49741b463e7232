#include "BufferBase.h"

#include "Logging.h"
#include "MultiDimAdmin.h"
#include "MultiDimView.h"
#include "Session.h"
#include "Wire/Codes.h"

KELVO_DEFINE_LOGGER("tavi4cxx.BufferBase")

namespace tavi4cxx {

namespace {
constexpr int32_t firstGrowStep = 8;
} // namespace

BufferBase::BufferBase(MultiDimView* viewIn, int valueSize)
    : view(viewIn),
      session(viewIn->getSession()),
      dimension(viewIn->getDimensionValue()),
      numbersUsed(0),
      count(0),
      entrySize(Wire::ElementNumberBytes * viewIn->getDimensionValue() + valueSize),
      allocated(0),
      growStep(firstGrowStep),
      reservedBytes(0)
{
    view->getOwner()->addBuffer(this);
}

BufferBase::~BufferBase()
{
    if (view && view->getBuffer() == this)
        view->setBuffer(nullptr);
}

void BufferBase::grow()
{
    // A growth that would make one message larger than a transmission first
    // sends what the buffer holds: the session's full flush empties it, and
    // the buffer starts again from its first step.
    const int64_t pending = static_cast<int64_t>(entrySize) * allocated;
    const int64_t step = static_cast<int64_t>(entrySize) * growStep;
    if (allocated > 0 && pending + step > session->getSessionConfig().getMaxTransmitSize())
        session->flibAll();
    // A full budget makes the session flush everything instead of reserving.
    int bytes = entrySize * growStep;
    if (!session->reserveBuffer(bytes)) {
        bytes = entrySize * growStep;
        session->reserveBuffer(bytes);
    }
    reservedBytes += bytes;
    allocated += growStep;
    tuples.reserve(static_cast<size_t>(allocated) * static_cast<size_t>(dimension));
    reserveValues(static_cast<size_t>(allocated));
    growStep *= 2;
}

void BufferBase::clear()
{
    session->returnBufferSize(reservedBytes);
    reservedBytes = 0;
    // The memory stays for the next entries (at most one transmission's
    // worth); the destructor frees it.
    tuples.clear();
    clearValues();
    numbersUsed = 0;
    count = 0;
    allocated = 0;
    growStep = firstGrowStep;
}

void BufferBase::flush(int reqNr, const Common::Time& deadline)
{
    session->sendFlush(deadline, [&] {
        MultiDimAdmin* owner = view->getOwner();
        owner->setCurrentFlusher(view);
        try {
            send(reqNr);
        } catch (...) {
            // What a failed send carried is dropped with its error: the buffer
            // starts empty, as after a flush that went.
            owner->withdrawFlush();
            clear();
            throw;
        }
    });
    clear();
}

ElNr BufferBase::mapped(ElNr number, const RenumberTable& table)
{
    if (!isTemporaryElNr(number))
        return number;
    const ElNr answer = table.map(number);
    return isTemporaryElNr(answer) || answer <= 0 ? ElNrInvalidated : answer;
}

void BufferBase::renumber(const RenumberTable& table)
{
    for (int32_t i = 0; i < numbersUsed; ++i)
        tuples[static_cast<size_t>(i)] = mapped(tuples[static_cast<size_t>(i)], table);
}

} // namespace tavi4cxx
