// matrix_vector_rows: y = A x, one work-item per row, walking it; matrix_vector_columns:
// y = A^T x, one work-item per column, walking down it (neighbouring work-items read
// neighbouring elements of each row). A is n x n.
//
// Arguments: 0 const float* A, 1 const float* x, 2 float* y, 3 uint32_t n (scalar).
#include "bench/kernels/real_math.h"
#include "bench/kernels/slice_elements.h"

namespace {

template <float (*Dot)(const float*, const float*, uint32_t, uint64_t)>
void matrixVector(const orv::host::KernelParams& p) {
    const float* a = p.arg<const float>(0);
    const float* x = p.arg<const float>(1);
    float* y = p.arg<float>(2);
    const uint32_t n = *p.arg<const uint32_t>(3);
    bench::forEachElement(p, 4, n, [&](uint64_t i) { y[i] = Dot(a, x, n, i); });
}

}  // namespace

ORV_HOST_KERNEL(matrix_vector_rows, p) { matrixVector<bench::math::rowDot>(p); }

ORV_HOST_KERNEL(matrix_vector_columns, p) { matrixVector<bench::math::columnDot>(p); }
