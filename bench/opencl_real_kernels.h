#pragma once

namespace bench {

// The real kernels in OpenCL C: one work-item per output element, adding in the order of
// bench/kernels/real_math.h, so that the results compare equal to the other peers'.
inline constexpr const char* kOpenClRealKernels = R"CLC(
__kernel void matrix_product(__global const float* a, __global const float* b,
                             __global float* c, uint n) {
    size_t e = get_global_id(0);
    if (e >= (size_t)n * n) return;
    size_t i = e / n, j = e % n;
    float sum = 0.0f;
    for (size_t k = 0; k < n; ++k) sum += a[i * n + k] * b[k * n + j];
    c[e] = sum;
}

__kernel void matrix_vector_rows(__global const float* a, __global const float* x,
                                 __global float* y, uint n) {
    size_t i = get_global_id(0);
    if (i >= n) return;
    float sum = 0.0f;
    for (size_t j = 0; j < n; ++j) sum += a[i * n + j] * x[j];
    y[i] = sum;
}

__kernel void matrix_vector_columns(__global const float* a, __global const float* x,
                                    __global float* y, uint n) {
    size_t j = get_global_id(0);
    if (j >= n) return;
    float sum = 0.0f;
    for (size_t i = 0; i < n; ++i) sum += a[i * n + j] * x[i];
    y[j] = sum;
}

__kernel void stencil_step(__global const float* in, __global float* out, uint n) {
    size_t e = get_global_id(0);
    if (e >= (size_t)n * n) return;
    size_t i = e / n, j = e % n;
    if (i == 0 || j == 0 || i + 1 == n || j + 1 == n) {
        out[e] = in[e];
        return;
    }
    out[e] = ((((in[e] + in[e - n]) + in[e + n]) + in[e - 1]) + in[e + 1]) * 0.2f;
}

__kernel void column_stripe_sums(__global const float* a, __global float* partial, uint rows,
                                 uint cols, uint stripe) {
    size_t e = get_global_id(0);
    if (e >= (size_t)(rows / stripe) * cols) return;
    size_t first = e / cols * stripe, j = e % cols;
    float sum = 0.0f;
    for (size_t i = first; i < first + stripe; ++i) sum += a[i * cols + j];
    partial[e] = sum;
}

__kernel void column_totals(__global const float* partial, __global float* totals,
                            uint stripes, uint cols) {
    size_t j = get_global_id(0);
    if (j >= cols) return;
    float sum = 0.0f;
    for (size_t s = 0; s < stripes; ++s) sum += partial[s * cols + j];
    totals[j] = sum;
}
)CLC";

}  // namespace bench
