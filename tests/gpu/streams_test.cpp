// Streams through the exported interface (this process logs to a file).
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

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

// A failed destruction changes nothing: the identifier still names the stream, which runs take,
// no new object gets its identifier, and the host's retry releases it.
TEST_F(GpuStreams, DestructionFailureKeepsTheStream) {
    Saxpy saxpy(64);
    int32_t schedule = orvCreateSchedule(0, 0);
    saxpy.add(schedule);
    int32_t stream = orvCreateStream(0);
    const int64_t value = streamValue(stream);
    ASSERT_EQ(orv_sim_fail("cudaStreamDestroy", 1, 1, kInjected), 0);
    {
        LogTail log(logFile());
        EXPECT_EQ(orvReleaseStream(stream), ORV_InvalidStream);
        expectLines(log.lines(),
                    {info("releaseStream " + std::to_string(stream)), runtimeErrorLine(kInjected)});
    }
    EXPECT_EQ(streamValue(stream), value);
    EXPECT_EQ(orvRunSchedule(schedule, stream, 0), ORV_Success);
    saxpy.apply();
    saxpy.expectResult();
    int32_t other = orvCreateStream(0);
    EXPECT_NE(other, stream);
    EXPECT_NE(streamValue(other), value);
    EXPECT_EQ(orvReleaseStream(stream), ORV_Success);
    EXPECT_EQ(orvGetStreamProperty(stream, OP_Value, nullptr, nullptr), ORV_InvalidStream);
    EXPECT_EQ(orvRunSchedule(schedule, other, 0), ORV_Success);  // the retry left it alone
    EXPECT_EQ(calls("cudaStreamDestroy"), 2);
    EXPECT_EQ(orvReleaseStream(other), ORV_Success);
    EXPECT_EQ(orvReleaseSchedule(schedule), ORV_Success);
}

// A run under way holds its stream: a release on another thread refuses new runs at once, but
// destroys the stream only once the run has left it, so the run's work and its final wait
// reach a live stream (the simulator fails a wait on a destroyed one). Which of the two calls
// then returns first is up to the scheduler: the run leaves the stream just before it returns.
TEST_F(GpuStreams, ReleaseWaitsForARunUnderWay) {
    FlagGate gate;
    int32_t gated = orvCreateSchedule(0, 0);
    gate.add(gated);
    int32_t empty = orvCreateSchedule(0, 0);
    int32_t stream = orvCreateStream(0);
    std::atomic<int> returned{0};
    int32_t runStatus = 1, releaseStatus = 1;
    std::thread runner([&] {
        runStatus = orvRunSchedule(gated, stream, 0);  // waits for the stream: the gate holds it
        ++returned;
    });
    while (calls("cudaStreamSynchronize") == 0) std::this_thread::yield();  // the run waits
    std::thread releaser([&] {
        releaseStatus = orvReleaseStream(stream);
        ++returned;
    });
    // Runs that start once the release has begun are refused; until then they are queued. The
    // pause between tries leaves a processor to the releaser on a loaded machine, and the
    // deadline stays well inside the gate's ten seconds.
    int32_t refused = ORV_Success;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         refused == ORV_Success && std::chrono::steady_clock::now() < until;) {
        refused = orvRunSchedule(empty, stream, ORV_SETTINGS_NO_WAIT);
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    EXPECT_EQ(refused, ORV_InvalidStream);
    EXPECT_EQ(returned.load(), 0);  // neither has returned: the release waits for the run
    EXPECT_EQ(calls("cudaStreamDestroy"), 0);
    gate.open();
    runner.join();
    releaser.join();
    EXPECT_EQ(runStatus, ORV_Success);  // its final wait found the stream alive
    EXPECT_EQ(releaseStatus, ORV_Success);
    EXPECT_EQ(gate.seenValue(), 1);
    EXPECT_EQ(calls("cudaStreamDestroy"), 1);
    EXPECT_EQ(orvRunSchedule(empty, stream, 0), ORV_InvalidStream);
    EXPECT_EQ(orvReleaseSchedule(gated), ORV_Success);
    EXPECT_EQ(orvReleaseSchedule(empty), ORV_Success);
}

}  // namespace
}  // namespace gpu_test
