// STREAM triad: a[i] = b[i] + s * c[i] for i < n, in two forms.
//
// Arguments of both: 0 float* a, 1 const float* b, 2 const float* c, 3 float s (scalar),
// 4 uint32_t n (scalar). Launch: grid x = ceil(n / blockSize x), so that blocks cover n.
//
// triad: GPU-style, element i = block * blockX + x, one element per work-item and block.
// triad_contiguous: the elements of the task's whole slice are cut into blockX contiguous
// shares, one per work-item, so each work-item runs one long loop over adjacent elements
// (with blockSize x = 1, a task's single work-item streams through its whole slice).
#include <algorithm>

#include "orv/host_kernel.h"

namespace {

constexpr int kArgs = 5;

struct Triad {
    float* a;
    const float* b;
    const float* c;
    float s;
    uint64_t n;

    explicit Triad(const orv::host::KernelParams& p)
        : a(p.arg<float>(0)),
          b(p.arg<const float>(1)),
          c(p.arg<const float>(2)),
          s(*p.arg<const float>(3)),
          n(*p.arg<const uint32_t>(4)) {}

    void run(uint64_t begin, uint64_t end) const {
        for (uint64_t i = begin; i < end; ++i) a[i] = b[i] + s * c[i];
    }
};

}  // namespace

ORV_HOST_KERNEL(triad, p) {
    const Triad t(p);
    const orv::host::LaunchGeometry& g = *p.geometry(kArgs);
    const orv::host::WorkItemInfo& w = *p.workItem(kArgs);
    for (int64_t block = w.blockBegin; block < w.blockEnd; ++block) {
        const uint64_t i = static_cast<uint64_t>(block) * g.blockX + w.threadX;
        if (i < t.n) t.run(i, i + 1);
    }
}

ORV_HOST_KERNEL(triad_contiguous, p) {
    const Triad t(p);
    const orv::host::LaunchGeometry& g = *p.geometry(kArgs);
    const orv::host::WorkItemInfo& w = *p.workItem(kArgs);
    if (w.blockBegin >= w.blockEnd) return;  // an empty last slice
    const uint64_t first = std::min<uint64_t>(static_cast<uint64_t>(w.blockBegin) * g.blockX, t.n);
    const uint64_t last = std::min<uint64_t>(static_cast<uint64_t>(w.blockEnd) * g.blockX, t.n);
    const uint64_t share = (last - first + g.blockX - 1) / g.blockX;
    const uint64_t begin = std::min(first + share * w.threadX, last);
    t.run(begin, std::min(begin + share, last));
}
