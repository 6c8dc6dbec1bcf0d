// The first call finds the system unable to start a worker (a preloaded pthread_create fails
// the second start): the failure reaches the caller as a status, and the next call, with
// threads to be had again, builds the runtime.
#include <gtest/gtest.h>

#include "orv/orv.h"

namespace {

TEST(HostStartup, WorkerStartFailureIsAStatus) {
    int64_t devices = 0;
    size_t size = sizeof devices;
    EXPECT_EQ(orvGetRuntimeProperty(OP_Size, &devices, &size), ORV_OutOfResources);
    EXPECT_EQ(orvCreateBuffer(0, nullptr, 0, orv_shape{ORV_DataType_U8, 1, {1}, {}}), 1);
    EXPECT_EQ(orvGetRuntimeProperty(OP_Size, &devices, &size), ORV_Success);
    EXPECT_EQ(devices, 1);
    EXPECT_EQ(orvReleaseBuffer(1), ORV_Success);
}

}  // namespace
