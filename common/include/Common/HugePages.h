#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace Common {

// Bytes of a transparent huge page.
constexpr size_t kHugePageBytes = 2 * 1024 * 1024;

// Asks for huge pages on the whole huge pages inside [p, p + n): a large
// array then faults in a page per 2 MiB instead of per 4 KiB. Advice only:
// where the system gives none, nothing changes.
inline void adviseHugePages(void* p, size_t n)
{
    const uintptr_t begin =
        (reinterpret_cast<uintptr_t>(p) + kHugePageBytes - 1) & ~uintptr_t(kHugePageBytes - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + n) & ~uintptr_t(kHugePageBytes - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

} // namespace Common
