// saxpy: y[i] = a * x[i] + y[i] for i < n.
//
// Arguments: 0 const float* x, 1 float* y, 2 float a (scalar), 3 uint32_t n (scalar).
// Launch: any blockSize x; grid x = ceil(n / blockSize x). Element i = block * blockX + x.
#include "orv/host_kernel.h"

ORV_HOST_KERNEL(saxpy, p) {
    constexpr int m = 4;
    const float* x = p.arg<const float>(0);
    float* y = p.arg<float>(1);
    const float a = *p.arg<const float>(2);
    const uint64_t n = *p.arg<const uint32_t>(3);
    const orv::host::LaunchGeometry& g = *p.geometry(m);
    const orv::host::WorkItemInfo& w = *p.workItem(m);
    for (int64_t block = w.blockBegin; block < w.blockEnd; ++block) {
        const uint64_t i = static_cast<uint64_t>(block) * g.blockX + w.threadX;
        if (i < n) y[i] = a * x[i] + y[i];
    }
}
