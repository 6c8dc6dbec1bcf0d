// Streams through the exported interface (this process logs to a file).
#include <cstring>

#include "tests/gpu/execution_support.h"

namespace gpu_test {
namespace {

class GpuStreams : public ExecutionTest {};

int64_t streamValue(int32_t stream) {
    int64_t value = 0;
    size_t size = sizeof value;
    EXPECT_EQ(orvGetStreamProperty(stream, OP_Value, &value, &size), ORV_Success);
    EXPECT_EQ(size, 8u);
    return value;
}

TEST_F(GpuStreams, CreationLogsAndGivesDistinctStreams) {
    LogTail log(logFile());
    int32_t first = orvCreateStream(0);
    int32_t second = orvCreateStream(0);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    EXPECT_NE(first, second);
    expectLines(log.lines(), {info("createStream"), info("createStream")});
    EXPECT_NE(streamValue(first), 0);
    EXPECT_NE(streamValue(first), streamValue(second));
    EXPECT_EQ(calls("cudaStreamCreate"), 2);
    EXPECT_EQ(orvReleaseStream(first), ORV_Success);
    EXPECT_EQ(orvReleaseStream(second), ORV_Success);
}

// The device must be a device object: neither out of range nor another kind of object.
TEST_F(GpuStreams, CreationRefusesWhatIsNoDevice) {
    std::vector<float> host(4, 0.0f);
    int32_t buffer = deviceBuffer(host);
    int32_t event = orvCreateEvent(0, 0);
    LogTail log(logFile());
    for (int32_t device :
         {-1, INT32_MIN, nextIdentifier(), 1 << 30, buffer, event, kernels().saxpy})
        EXPECT_EQ(orvCreateStream(device), ORV_InvalidDevice) << device;
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(calls("cudaStreamCreate"), 0);
    EXPECT_EQ(orvReleaseEvent(event), ORV_Success);
    EXPECT_EQ(orvReleaseBuffer(buffer), ORV_Success);
}

TEST_F(GpuStreams, PropertyKeysFollowTheOutputRule) {
    int32_t stream = orvCreateStream(0);
    int64_t keys[2] = {-7, -7};
    size_t size = 7;
    EXPECT_EQ(orvGetStreamProperty(stream, OP_Keys, keys, &size), ORV_InvalidArgValue);
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(keys[0], -7);
    size = sizeof keys;
    EXPECT_EQ(orvGetStreamProperty(stream, OP_Keys, keys, &size), ORV_Success);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(keys[0], OP_Value);
    EXPECT_EQ(keys[1], -7);
    size = 0;
    EXPECT_EQ(orvGetStreamProperty(stream, OP_Keys, nullptr, &size), ORV_Success);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(orvGetStreamProperty(stream, OP_Value, keys, nullptr), ORV_InvalidArgSize);
    EXPECT_EQ(orvGetStreamProperty(stream, OP_Value, nullptr, nullptr), ORV_Success);
    EXPECT_EQ(orvReleaseStream(stream), ORV_Success);
}

// Properties a stream does not have succeed and touch nothing.
TEST_F(GpuStreams, UnknownPropertiesWriteNothing) {
    int32_t stream = orvCreateStream(0);
    for (int32_t property : {int32_t(OP_Name), int32_t(OP_ElapsedTime), -5, 1000}) {
        unsigned char value[16];
        std::memset(value, 0xAB, sizeof value);
        size_t size = sizeof value;
        EXPECT_EQ(orvGetStreamProperty(stream, property, value, &size), ORV_Success) << property;
        EXPECT_EQ(size, sizeof value);
        for (unsigned char byte : value) EXPECT_EQ(byte, 0xAB);
    }
    EXPECT_EQ(orvReleaseStream(stream), ORV_Success);
}

TEST_F(GpuStreams, PropertyLogsBeforeItChecksTheStream) {
    std::vector<float> host(4, 0.0f);
    int32_t buffer = deviceBuffer(host);
    int32_t released = orvCreateStream(0);
    ASSERT_EQ(orvReleaseStream(released), ORV_Success);
    for (int32_t id : {-1, nextIdentifier(), 0, buffer, released}) {
        LogTail log(logFile());
        int64_t value = 99;
        size_t size = sizeof value;
        EXPECT_EQ(orvGetStreamProperty(id, -5, &value, &size), ORV_InvalidStream) << id;
        EXPECT_EQ(value, 99);
        EXPECT_EQ(size, sizeof value);
        expectLines(log.lines(), {info("getStreamProperty 4294967291")});
    }
    EXPECT_EQ(orvReleaseBuffer(buffer), ORV_Success);
}

// Releasing destroys the platform stream and frees the identifier for the next object.
TEST_F(GpuStreams, ReleaseDestroysTheStreamAndFreesTheIdentifier) {
    int32_t stream = orvCreateStream(0);
    ASSERT_GE(stream, 0);
    {
        LogTail log(logFile());
        EXPECT_EQ(orvReleaseStream(stream), ORV_Success);
        expectLines(log.lines(), {info("releaseStream " + std::to_string(stream))});
    }
    EXPECT_EQ(calls("cudaStreamDestroy"), 1);
    EXPECT_EQ(orvGetStreamProperty(stream, OP_Value, nullptr, nullptr), ORV_InvalidStream);
    EXPECT_EQ(orvReleaseStream(stream), ORV_InvalidStream);
    EXPECT_EQ(calls("cudaStreamDestroy"), 1);
    int32_t event = orvCreateEvent(0, 0);
    EXPECT_EQ(event, stream);
    EXPECT_EQ(orvReleaseEvent(event), ORV_Success);
}

TEST_F(GpuStreams, ReleaseRefusesWhatIsNoStream) {
    std::vector<float> host(4, 3.0f);
    int32_t buffer = deviceBuffer(host);
    int32_t event = orvCreateEvent(0, 0);
    int32_t schedule = orvCreateSchedule(0, 0);
    for (int32_t id : {-1, nextIdentifier(), 0, buffer, event, schedule}) {
        LogTail log(logFile());
        EXPECT_EQ(orvReleaseStream(id), ORV_InvalidStream) << id;
        expectLines(log.lines(), {info("releaseStream " + std::to_string(id))});
    }
    EXPECT_EQ(calls("cudaStreamDestroy"), 0);
    // What those identifiers name still works.
    EXPECT_EQ(readBack(buffer, 4), host);
    EXPECT_EQ(orvSignalEvent(event), ORV_Success);
    EXPECT_EQ(orvRunSchedule(schedule, -1, 0), ORV_Success);
    EXPECT_EQ(orvReleaseSchedule(schedule), ORV_Success);
    EXPECT_EQ(orvReleaseEvent(event), ORV_Success);
    EXPECT_EQ(orvReleaseBuffer(buffer), ORV_Success);
}

// Work queued on a stream still runs when the stream is released before it finishes.
TEST_F(GpuStreams, ReleaseLetsQueuedWorkFinish) {
    FlagGate gate;
    int32_t schedule = orvCreateSchedule(0, 0);
    gate.add(schedule);
    int32_t stream = orvCreateStream(0);
    ASSERT_EQ(orvRunSchedule(schedule, stream, ORV_SETTINGS_NO_WAIT), ORV_Success);
    EXPECT_EQ(orvReleaseStream(stream), ORV_Success);
    EXPECT_EQ(gate.seenValue(), 0);
    gate.open();
    waitForDevice();
    EXPECT_EQ(gate.seenValue(), 1);
    EXPECT_EQ(orvReleaseSchedule(schedule), ORV_Success);
}

TEST_F(GpuStreams, CreationFailure) {
    const int32_t next = nextIdentifier();
    ASSERT_EQ(orv_sim_fail("cudaStreamCreate", 1, 1, kInjected), 0);
    {
        LogTail log(logFile());
        EXPECT_EQ(orvCreateStream(0), ORV_InvalidStream);
        expectLines(log.lines(), {info("createStream"), runtimeErrorLine(kInjected)});
    }
    EXPECT_EQ(nextIdentifier(), next);
    int32_t stream = orvCreateStream(0);
    EXPECT_GE(stream, 0);
    EXPECT_EQ(orvReleaseStream(stream), ORV_Success);
}

// The identifier is given back before the platform stream is destroyed: a failed destruction
// is reported, and the identifier no longer names a stream.
TEST_F(GpuStreams, DestructionFailure) {
    int32_t stream = orvCreateStream(0);
    ASSERT_EQ(orv_sim_fail("cudaStreamDestroy", 1, 1, kInjected), 0);
    {
        LogTail log(logFile());
        EXPECT_EQ(orvReleaseStream(stream), ORV_InvalidStream);
        expectLines(log.lines(),
                    {info("releaseStream " + std::to_string(stream)), runtimeErrorLine(kInjected)});
    }
    EXPECT_EQ(orvGetStreamProperty(stream, OP_Value, nullptr, nullptr), ORV_InvalidStream);
    int32_t again = orvCreateStream(0);
    EXPECT_GE(again, 0);
    EXPECT_EQ(orvReleaseStream(again), ORV_Success);
}

}  // namespace
}  // namespace gpu_test
