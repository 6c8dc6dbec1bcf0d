// Events through the exported interface (this process logs to a file).
#include <dlfcn.h>

#include <thread>

#include "tests/gpu/execution_support.h"

namespace {

unsigned lastEventFlags = ~0u;

}  // namespace

// Stands in front of the driver's cuEventCreate (the executable exports it, so the plugin binds
// to it) to see the flags an event kind is created with; the simulated event keeps them hidden.
extern "C" CUresult cuEventCreate(CUevent* event, unsigned int flags) {
    using Create = CUresult (*)(CUevent*, unsigned int);
    static const auto next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "cuEventCreate"));
    lastEventFlags = flags;
    return next(event, flags);
}

namespace gpu_test {
namespace {

class GpuEvents : public ExecutionTest {};

struct KindCase {
    int32_t kind;
    unsigned flags;
};

TEST_F(GpuEvents, KindsMapToDriverFlags) {
    for (KindCase c : {KindCase{0, CU_EVENT_DEFAULT}, KindCase{1, CU_EVENT_DISABLE_TIMING},
                       KindCase{2, CU_EVENT_BLOCKING_SYNC}}) {
        lastEventFlags = ~0u;
        int32_t event = orvCreateEvent(0, c.kind);
        ASSERT_GE(event, 0) << "kind " << c.kind;
        EXPECT_EQ(lastEventFlags, c.flags) << "kind " << c.kind;
        EXPECT_EQ(orvReleaseEvent(event), ORV_Success);
    }
    EXPECT_EQ(calls("cuEventCreate"), 3);
    EXPECT_EQ(calls("cuEventDestroy_v2"), 3);
}

TEST_F(GpuEvents, UnknownKindIsRefusedWithoutPlatformCallOrLogLine) {
    LogTail log(logFile());
    for (int32_t kind : {3, -1, 1 << 20})
        EXPECT_EQ(orvCreateEvent(0, kind), ORV_InvalidEvent) << "kind " << kind;
    EXPECT_EQ(calls("cuEventCreate"), 0);
    EXPECT_TRUE(log.lines().empty());
}

// The device is checked for its range only: anything handed out passes, nothing beyond does,
// whatever the kind.
TEST_F(GpuEvents, DeviceIsCheckedForRangeOnly) {
    std::vector<float> host(4, 1.0f);
    int32_t buffer = deviceBuffer(host);
    int32_t stream = orvCreateStream(0);
    int32_t released = orvCreateStream(0);
    ASSERT_GE(buffer, 0);
    ASSERT_GE(stream, 0);
    ASSERT_EQ(orvReleaseStream(released), ORV_Success);
    for (int32_t device : {buffer, stream, released}) {
        int32_t event = orvCreateEvent(device, 0);
        EXPECT_GE(event, 0) << "device " << device;
        EXPECT_EQ(orvReleaseEvent(event), ORV_Success);
    }
    const int32_t next = nextIdentifier();
    LogTail log(logFile());
    for (int32_t kind : {0, 1, 2, 3})
        for (int32_t device : {next, next + 1, -1, INT32_MIN})
            EXPECT_EQ(orvCreateEvent(device, kind), ORV_InvalidDevice)
                << "device " << device << " kind " << kind;
    EXPECT_EQ(calls("cuEventCreate"), 3);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(orvReleaseBuffer(buffer), ORV_Success);
    EXPECT_EQ(orvReleaseStream(stream), ORV_Success);
}

// The probe used by the suites agrees with the identifiers the pool actually hands out: once
// the free list is drained, the next new object gets exactly the probed identifier.
TEST_F(GpuEvents, NextIdentifierProbeMatchesTheNextNewObject) {
    const int32_t next = nextIdentifier();
    std::vector<int32_t> made;
    int32_t event;
    do {
        event = orvCreateEvent(0, 0);
        ASSERT_GE(event, 0);
        made.push_back(event);
    } while (event < next);
    EXPECT_EQ(event, next);
    EXPECT_EQ(nextIdentifier(), next + 1);
    for (int32_t id : made) EXPECT_EQ(orvReleaseEvent(id), ORV_Success);
}

TEST_F(GpuEvents, ReleasedIdentifierIsTheNextOneHandedOut) {
    int32_t event = orvCreateEvent(0, 0);
    ASSERT_GE(event, 0);
    ASSERT_EQ(orvReleaseEvent(event), ORV_Success);
    int32_t stream = orvCreateStream(0);
    EXPECT_EQ(stream, event);
    EXPECT_EQ(orvReleaseStream(stream), ORV_Success);
}

// Identifiers that name no live event: never handed out, released, or another kind of object.
TEST_F(GpuEvents, IdentifiersThatNameNoEventAreRefused) {
    std::vector<float> host(4, 1.0f);
    int32_t buffer = deviceBuffer(host);
    int32_t stream = orvCreateStream(0);
    int32_t schedule = orvCreateSchedule(0, 0);
    int32_t released = orvCreateEvent(0, 0);
    ASSERT_EQ(orvReleaseEvent(released), ORV_Success);
    orv_sim_reset();
    LogTail log(logFile());
    for (int32_t id :
         {-1, nextIdentifier(), 1 << 30, 0, buffer, stream, schedule, kernels().saxpy, released}) {
        EXPECT_EQ(orvSignalEvent(id), ORV_InvalidEvent) << id;
        EXPECT_EQ(orvWaitEvent(id), ORV_InvalidEvent) << id;
        EXPECT_EQ(orvReleaseEvent(id), ORV_InvalidEvent) << id;
    }
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(calls("cuEventRecord") + calls("cuEventSynchronize") + calls("cuEventDestroy_v2"), 0);
    // The objects of other kinds are untouched.
    EXPECT_EQ(readBack(buffer, 4), host);
    EXPECT_EQ(orvRunSchedule(schedule, stream, 0), ORV_Success);
    EXPECT_EQ(orvReleaseSchedule(schedule), ORV_Success);
    EXPECT_EQ(orvReleaseStream(stream), ORV_Success);
    EXPECT_EQ(orvReleaseBuffer(buffer), ORV_Success);
}

TEST_F(GpuEvents, ReleasingTwiceIsRefused) {
    int32_t event = orvCreateEvent(0, 1);
    ASSERT_EQ(orvReleaseEvent(event), ORV_Success);
    EXPECT_EQ(orvReleaseEvent(event), ORV_InvalidEvent);
    EXPECT_EQ(calls("cuEventDestroy_v2"), 1);
}

// A signal is recorded after the work queued on the default stream, and a wait returns only
// once that work is done.
TEST_F(GpuEvents, WaitReturnsAfterTheWorkBeforeTheSignal) {
    FlagGate gate;
    int32_t schedule = orvCreateSchedule(0, 0);
    gate.add(schedule);
    int32_t event = orvCreateEvent(0, 2);
    ASSERT_GE(event, 0);
    ASSERT_EQ(orvRunSchedule(schedule, -1, ORV_SETTINGS_NO_WAIT), ORV_Success);
    ASSERT_EQ(orvSignalEvent(event), ORV_Success);
    EXPECT_EQ(gate.seenValue(), 0);  // the kernel is held, and signalling did not wait
    std::thread opener([&] { gate.open(); });
    EXPECT_EQ(orvWaitEvent(event), ORV_Success);
    EXPECT_EQ(gate.seenValue(), 1);
    opener.join();
    EXPECT_EQ(calls("cuEventRecord"), 1);
    EXPECT_EQ(calls("cuEventSynchronize"), 1);
    EXPECT_EQ(orvReleaseEvent(event), ORV_Success);
    EXPECT_EQ(orvReleaseSchedule(schedule), ORV_Success);
}

TEST_F(GpuEvents, WaitingForAnEventNeverSignalledReturnsAtOnce) {
    int32_t event = orvCreateEvent(0, 0);
    EXPECT_EQ(orvWaitEvent(event), ORV_Success);
    EXPECT_EQ(orvReleaseEvent(event), ORV_Success);
}

// Each driver call failed once: the function's status, the driver's text on the log, nothing
// left behind, and the next call works.
TEST_F(GpuEvents, CreationFailure) {
    const int32_t next = nextIdentifier();
    ASSERT_EQ(orv_sim_fail("cuEventCreate", 1, 1, kInjected), 0);
    {
        LogTail log(logFile());
        EXPECT_EQ(orvCreateEvent(0, 0), ORV_InvalidEvent);
        expectLines(log.lines(), {driverErrorLine(kInjected)});
    }
    EXPECT_EQ(nextIdentifier(), next);  // no identifier was taken
    int32_t event = orvCreateEvent(0, 0);
    EXPECT_GE(event, 0);
    EXPECT_EQ(orvReleaseEvent(event), ORV_Success);
}

struct UseFailure {
    const char* function;
    int32_t (*call)(int32_t);
};

TEST_F(GpuEvents, SignalAndWaitFailures) {
    for (UseFailure c : {UseFailure{"cuEventRecord", orvSignalEvent},
                         UseFailure{"cuEventSynchronize", orvWaitEvent}}) {
        SCOPED_TRACE(c.function);
        int32_t event = orvCreateEvent(0, 0);
        ASSERT_GE(event, 0);
        ASSERT_EQ(orv_sim_fail(c.function, 1, 1, kInjected), 0);
        {
            LogTail log(logFile());
            EXPECT_EQ(c.call(event), ORV_InvalidEvent);
            expectLines(log.lines(), {driverErrorLine(kInjected)});
        }
        EXPECT_EQ(c.call(event), ORV_Success);
        EXPECT_EQ(orvReleaseEvent(event), ORV_Success);
    }
}

// A failed destruction keeps the identifier, so the host can try again.
TEST_F(GpuEvents, ReleaseFailureKeepsTheIdentifier) {
    int32_t event = orvCreateEvent(0, 0);
    ASSERT_GE(event, 0);
    ASSERT_EQ(orv_sim_fail("cuEventDestroy_v2", 1, 1, kInjected), 0);
    {
        LogTail log(logFile());
        EXPECT_EQ(orvReleaseEvent(event), ORV_InvalidEvent);
        expectLines(log.lines(), {driverErrorLine(kInjected)});
    }
    EXPECT_EQ(orvSignalEvent(event), ORV_Success);
    EXPECT_EQ(orvReleaseEvent(event), ORV_Success);
    EXPECT_EQ(orvReleaseEvent(event), ORV_InvalidEvent);
}

}  // namespace
}  // namespace gpu_test
