#pragma once

#include <cstddef>
#include <cstdint>

namespace bench {

// The OpenMP peer: the loops an OpenMP user writes for each case, one `#pragma omp parallel
// for` each with libgomp's default thread count and wait policy and a static schedule; the
// benchmark measures them pinned (OMP_PROC_BIND=true), as our workers are.

// The empty kernel: every work-item of `blocks` blocks of `blockX` counts its call.
void ompCountCalls(int32_t* calls, uint32_t blocks, uint32_t blockX);

// The empty kernel over `blocks` blocks of one work-item, block 0's sleeping `micros` first.
void ompSleepInFirstBlock(int32_t* calls, uint32_t blocks, uint32_t micros);

void ompTriad(float* a, const float* b, const float* c, float s, std::size_t n);

// out[block] = the sum of the block's `blockX` elements (those at or past n count as 0).
void ompBlockSums(const float* in, float* out, std::size_t n, uint32_t blockX);

// memcpy cut into one contiguous part per OpenMP thread: the bandwidth limit of the machine.
void ompCopy(void* dst, const void* src, std::size_t bytes);

}  // namespace bench
