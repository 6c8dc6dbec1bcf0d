// stencil_step: one step of the 5-point stencil on an n x n grid, out from in, one work-item
// per point; a host alternates two grids between steps.
//
// Arguments: 0 const float* in, 1 float* out, 2 uint32_t n (scalar).
#include "bench/kernels/real_math.h"
#include "bench/kernels/slice_elements.h"

ORV_HOST_KERNEL(stencil_step, p) {
    const float* in = p.arg<const float>(0);
    float* out = p.arg<float>(1);
    const uint32_t n = *p.arg<const uint32_t>(2);
    bench::forEachElement(p, 3, uint64_t{n} * n, [&](uint64_t e) {
        out[e] = bench::math::stencilPoint(in, n, e / n, e % n);
    });
}
