#include "ThreadState.h"

namespace tavi4cxx {

ThreadState::ThreadState() = default;
ThreadState::~ThreadState() = default;

} // namespace tavi4cxx
