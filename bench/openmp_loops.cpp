/*
 * Runs plain loops over the caller's arrays, each shared out among an OpenMP team and complete
 * when its function returns, because a parallel region ends in a barrier. No two iterations or
 * threads write the same element, so the loops need no locks or atomics. The functions keep no
 * state between calls.
 */
#include "bench/openmp_loops.h"

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace bench {

void ompCountCalls(int32_t* calls, uint32_t blocks, uint32_t blockX) {
#pragma omp parallel for
    for (int64_t block = 0; block < int64_t{blocks}; ++block)
        for (uint32_t x = 0; x < blockX; ++x) ++calls[static_cast<std::size_t>(block) * blockX + x];
}

void ompSleepInFirstBlock(int32_t* calls, uint32_t blocks, uint32_t micros) {
#pragma omp parallel for
    for (int64_t block = 0; block < int64_t{blocks}; ++block) {
        if (block == 0) std::this_thread::sleep_for(std::chrono::microseconds(micros));
        ++calls[block];
    }
}

void ompTriad(float* a, const float* b, const float* c, float s, std::size_t n) {
#pragma omp parallel for
    for (std::size_t i = 0; i < n; ++i) a[i] = b[i] + s * c[i];
}

void ompBlockSums(const float* in, float* out, std::size_t n, uint32_t blockX) {
    const std::size_t blocks = (n + blockX - 1) / blockX;
#pragma omp parallel for
    for (std::size_t block = 0; block < blocks; ++block) {
        const std::size_t begin = block * blockX, end = std::min(begin + blockX, n);
        float sum = 0.0f;
        for (std::size_t i = begin; i < end; ++i) sum += in[i];
        out[block] = sum;
    }
}

void ompCopy(void* dst, const void* src, std::size_t bytes) {
#pragma omp parallel
    {
        const std::size_t threads = static_cast<std::size_t>(omp_get_num_threads());
        // The even share is rounded up to a multiple of 64 bytes, and both ends are clamped to the
        // size: 1000 bytes on 3 threads give 334, then 384, so the parts are 384, 384 and 232.
        // With few bytes the last threads copy nothing.
        const std::size_t share = ((bytes + threads - 1) / threads + 63) / 64 * 64;
        const std::size_t begin =
            std::min(share * static_cast<std::size_t>(omp_get_thread_num()), bytes);
        const std::size_t end = std::min(begin + share, bytes);
        std::memcpy(static_cast<char*>(dst) + begin, static_cast<const char*>(src) + begin,
                    end - begin);
    }
}

}  // namespace bench
