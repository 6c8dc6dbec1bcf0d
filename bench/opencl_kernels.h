#pragma once

namespace bench {

// The OpenCL C counterparts of the host kernels, written as an OpenCL user writes them: one
// work-item per element, the block reduction in __local memory with barriers, and a
// kernel of nothing but barrier waits.
inline constexpr const char* kOpenClSource = R"CLC(
__kernel void count_calls(__global int* calls) {
    calls[get_global_id(0)] += 1;
}

__kernel void triad(__global float* a, __global const float* b, __global const float* c,
                    float s, uint n) {
    size_t i = get_global_id(0);
    if (i < n) a[i] = b[i] + s * c[i];
}

__kernel void reduce_sum(__global const float* in, __global float* out, uint n,
                         __local float* partial) {
    size_t x = get_local_id(0);
    size_t i = get_global_id(0);
    partial[x] = i < n ? in[i] : 0.0f;
    barrier(CLK_LOCAL_MEM_FENCE);
    for (size_t stride = get_local_size(0) / 2; stride > 0; stride /= 2) {
        if (x < stride) partial[x] += partial[x + stride];
        barrier(CLK_LOCAL_MEM_FENCE);
    }
    if (x == 0) out[get_group_id(0)] = partial[0];
}

__kernel void barrier_loop(__global int* calls, uint rounds) {
    for (uint r = 0; r < rounds; ++r) barrier(CLK_LOCAL_MEM_FENCE);
    calls[get_global_id(0)] += 1;
}
)CLC";

}  // namespace bench
