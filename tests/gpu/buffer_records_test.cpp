// The buffer records behind identifiers, seen from inside the backend: a released buffer's
// record goes back to its pool, so creating and releasing buffers in turn keeps reusing one.
#include <gtest/gtest.h>

#include "backends/gpu/cuda_operations.h"
#include "tests/gpu/gpu_support.h"

namespace {

TEST(GpuBufferRecords, ReleasedRecordsAreReused) {
    orv::gpu::CudaRuntime& runtime = orv::gpu::getRuntime();
    ASSERT_EQ(runtime.deviceCount, 1);
    const int32_t recordsBefore = runtime.buffers.nextId();
    // More than one chunk of records, were they kept.
    for (int i = 0; i < 600; ++i) {
        const int32_t buffer =
            orv::gpu::createBuffer(runtime, 0, nullptr, 0, gpu_test::vectorShape(4));
        ASSERT_GE(buffer, 0);
        ASSERT_EQ(orv::gpu::releaseBuffer(runtime, buffer), ORV_Success);
    }
    EXPECT_LE(runtime.buffers.nextId(), recordsBefore + 1);
    // A failed creation keeps no record either.
    ASSERT_EQ(orv_sim_fail("cudaMemcpy", 1, 1, cudaErrorUnknown), 0);
    unsigned char data[16] = {};
    EXPECT_EQ(orv::gpu::createBuffer(runtime, 0, data, 0, gpu_test::vectorShape(4)),
              ORV_InvalidBuffer);
    EXPECT_LE(runtime.buffers.nextId(), recordsBefore + 1);
}

}  // namespace
