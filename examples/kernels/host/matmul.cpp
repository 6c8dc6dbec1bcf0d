// matmul: C = A * B for row-major A (rows x inner), B (inner x cols) and C (rows x cols),
// computed tile by tile.
//
// Arguments: 0 const float* A, 1 const float* B, 2 float* C, 3 uint32_t rows,
// 4 uint32_t cols, 5 uint32_t inner (scalars).
// Launch: blockSize x = t * t for a tile edge t (256 for 16 x 16 tiles); grid =
// ceil(cols / t) x ceil(rows / t) blocks; sharedMemory = 2 * t * t * sizeof(float).
//
// Block (bx, by) computes the tile of C at rows by*t.., columns bx*t..; work-item x owns the
// element (x / t, x % t) of the tile. For each step along the inner dimension the work-items
// copy one tile of A and one of B into shared memory, meet at the barrier, accumulate, and
// meet again before the tiles are overwritten.
#include <cmath>

#include "orv/host_kernel.h"

ORV_HOST_KERNEL(matmul, p) {
    constexpr int m = 6;
    const float* a = p.arg<const float>(0);
    const float* b = p.arg<const float>(1);
    float* c = p.arg<float>(2);
    const uint32_t rows = *p.arg<const uint32_t>(3);
    const uint32_t cols = *p.arg<const uint32_t>(4);
    const uint32_t inner = *p.arg<const uint32_t>(5);
    const orv::host::LaunchGeometry& g = *p.geometry(m);
    const orv::host::WorkItemInfo& w = *p.workItem(m);
    void* barrier = p.barrier(m);

    const auto t = static_cast<uint32_t>(std::lround(std::sqrt(static_cast<double>(g.blockX))));
    float* tileA = static_cast<float*>(p.scratch(m));
    float* tileB = tileA + t * t;
    const uint32_t ty = static_cast<uint32_t>(w.threadX) / t;
    const uint32_t tx = static_cast<uint32_t>(w.threadX) % t;

    for (int64_t block = w.blockBegin; block < w.blockEnd; ++block) {
        const uint64_t row = static_cast<uint64_t>(block) / g.gridX * t + ty;
        const uint64_t col = static_cast<uint64_t>(block) % g.gridX * t + tx;
        float sum = 0.0f;
        for (uint32_t k0 = 0; k0 < inner; k0 += t) {
            tileA[ty * t + tx] = row < rows && k0 + tx < inner ? a[row * inner + k0 + tx] : 0.0f;
            tileB[ty * t + tx] =
                k0 + ty < inner && col < cols ? b[(k0 + ty) * uint64_t{cols} + col] : 0.0f;
            orv::host::barrierWait(barrier);
            for (uint32_t k = 0; k < t; ++k) sum += tileA[ty * t + k] * tileB[k * t + tx];
            orv::host::barrierWait(barrier);
        }
        if (row < rows && col < cols) c[row * cols + col] = sum;
    }
}
