#pragma once

#include <unistd.h>

#include <cstdint>

namespace orv::host {

// The machine's physical memory in bytes. Requests of the execution engine above it are
// refused before anything is allocated: no launch can use more, and trying would only push the
// machine into swapping or the out-of-memory killer.
inline std::uint64_t physicalMemoryBytes() {
    static const std::uint64_t bytes = [] {
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long pageSize = sysconf(_SC_PAGESIZE);
        if (pages <= 0 || pageSize <= 0) return UINT64_MAX;  // unknown: no limit of our own
        return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
    }();
    return bytes;
}

}  // namespace orv::host
