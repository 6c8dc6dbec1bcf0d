// matrix_product: C = A B for n x n matrices, one work-item per element of C.
//
// Arguments: 0 const float* A, 1 const float* B, 2 float* C, 3 uint32_t n (scalar).
#include "bench/kernels/real_math.h"
#include "bench/kernels/slice_elements.h"

ORV_HOST_KERNEL(matrix_product, p) {
    const float* a = p.arg<const float>(0);
    const float* b = p.arg<const float>(1);
    float* c = p.arg<float>(2);
    const uint32_t n = *p.arg<const uint32_t>(3);
    bench::forEachElement(p, 4, uint64_t{n} * n, [&](uint64_t e) {
        c[e] = bench::math::productElement(a, b, n, e / n, e % n);
    });
}
