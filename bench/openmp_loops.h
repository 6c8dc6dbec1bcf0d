#pragma once

#include <cstddef>
#include <cstdint>

namespace bench {

// The OpenMP peer: the loops an OpenMP user writes for each case, one `#pragma omp parallel
// for` each with the default settings (schedule, thread count, wait policy).

// The empty kernel: every work-item of `blocks` blocks of `blockX` counts its call.
void ompCountCalls(int32_t* calls, uint32_t blocks, uint32_t blockX);

void ompTriad(float* a, const float* b, const float* c, float s, std::size_t n);

// out[block] = the sum of the block's `blockX` elements (those at or past n count as 0).
void ompBlockSums(const float* in, float* out, std::size_t n, uint32_t blockX);

// memcpy cut into one contiguous part per OpenMP thread: the bandwidth limit of the machine.
void ompCopy(void* dst, const void* src, std::size_t bytes);

}  // namespace bench
