#pragma once

// The arithmetic of the real kernels, one output element at a time, written once for the host
// kernels, the OpenMP loops and the sequential reference, so that every peer adds in the same
// order and the results can be compared for equality. Matrices are row-major.
#include <cstdint>

namespace bench::math {

// C[i][j] of the product of two n x n matrices.
inline float productElement(const float* a, const float* b, uint32_t n, uint64_t i, uint64_t j) {
    float sum = 0.0f;
    for (uint64_t k = 0; k < n; ++k) sum += a[i * n + k] * b[k * n + j];
    return sum;
}

// (A x)[i] of an n x n matrix, walking row i.
inline float rowDot(const float* a, const float* x, uint32_t n, uint64_t i) {
    float sum = 0.0f;
    for (uint64_t j = 0; j < n; ++j) sum += a[i * n + j] * x[j];
    return sum;
}

// (A^T x)[j] of an n x n matrix, walking column j.
inline float columnDot(const float* a, const float* x, uint32_t n, uint64_t j) {
    float sum = 0.0f;
    for (uint64_t i = 0; i < n; ++i) sum += a[i * n + j] * x[i];
    return sum;
}

// One step of the 5-point stencil on an n x n grid at (i, j): the mean of the point and its four
// neighbours inside, the point itself on the border. Only additions and one product, so no
// compiler can fuse a multiply-add and change a result.
inline float stencilPoint(const float* in, uint32_t n, uint64_t i, uint64_t j) {
    const uint64_t at = i * n + j;
    if (i == 0 || j == 0 || i + 1 == n || j + 1 == n) return in[at];
    return ((((in[at] + in[at - n]) + in[at + n]) + in[at - 1]) + in[at + 1]) * 0.2f;
}

// The sum of column j over rows [first, first + count) of a matrix with `cols` columns.
inline float columnStripeSum(const float* a, uint32_t cols, uint64_t first, uint32_t count,
                             uint64_t j) {
    float sum = 0.0f;
    for (uint64_t i = first; i < first + count; ++i) sum += a[i * cols + j];
    return sum;
}

}  // namespace bench::math
