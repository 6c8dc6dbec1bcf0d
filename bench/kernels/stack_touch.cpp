// stack_touch: a kernel with a deep stack. Every work-item writes one byte in each page of a
// `bytes`-long area of its own stack, waits once at the task's barrier with that area still in
// use (so every work-item of a task holds its pages at the same time), then counts its call as
// count_calls does. The memory case launches it to see whether the pages its fibers touched
// go back to the system once the pool is idle.
//
// Arguments: 0 int32_t* calls (one per work-item of the grid), 1 uint32_t bytes (scalar, well
// below the fiber stack's 128 KiB).
#include <alloca.h>

#include "orv/host_kernel.h"

namespace {

constexpr uint32_t kPage = 4096;

// Not inlined, so that the area lies below this call's frame and the wait happens inside it.
[[gnu::noinline]] void touchAndWait(uint32_t bytes, void* barrier, int64_t blocks) {
    volatile char* area = static_cast<volatile char*>(alloca(bytes));
    for (uint32_t at = bytes; at >= kPage; at -= kPage) area[at - kPage] = 1;
    for (int64_t b = 0; b < blocks; ++b) orv::host::barrierWait(barrier);
    area[0] = area[0] + 1;  // the area stays in use across the waits
}

}  // namespace

ORV_HOST_KERNEL(stack_touch, p) {
    constexpr int m = 2;
    int32_t* calls = p.arg<int32_t>(0);
    const uint32_t bytes = *p.arg<const uint32_t>(1);
    const orv::host::LaunchGeometry& g = *p.geometry(m);
    const orv::host::WorkItemInfo& w = *p.workItem(m);
    const int64_t blocks = w.blockEnd > w.blockBegin ? w.blockEnd - w.blockBegin : 0;
    touchAndWait(bytes, p.barrier(m), blocks);
    for (int64_t block = w.blockBegin; block < w.blockEnd; ++block)
        ++calls[static_cast<uint64_t>(block) * g.blockX + static_cast<uint64_t>(w.threadX)];
}
