#pragma once

// The real kernels are written as an OpenCL user writes them: one work-item per output
// element, element = block * blockX + x. A call covers its task's whole slice, so each
// work-item visits its element of every block of the slice.
#include "orv/host_kernel.h"

namespace bench {

// Calls `element(e)` for this work-item's element e of every block of the slice, e < count.
template <class F>
void forEachElement(const orv::host::KernelParams& p, int boundArgs, uint64_t count, F&& element) {
    const orv::host::LaunchGeometry& g = *p.geometry(boundArgs);
    const orv::host::WorkItemInfo& w = *p.workItem(boundArgs);
    for (int64_t block = w.blockBegin; block < w.blockEnd; ++block) {
        const uint64_t e =
            static_cast<uint64_t>(block) * g.blockX + static_cast<uint64_t>(w.threadX);
        if (e < count) element(e);
    }
}

}  // namespace bench
