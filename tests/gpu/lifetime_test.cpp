// What stays behind when hosts build and release schedules, and identifiers that outlived
// their objects or name another kind of object.
#include <functional>

#include "tests/gpu/execution_support.h"

namespace gpu_test {
namespace {

class GpuLifetime : public ExecutionTest {};

// One round of everything a schedule can hold: a kernel command, timed when it is not captured,
// a signal command with an event of its own, a signal and a wait on the host's event, and a
// timed run, captured every other round.
void buildRunRelease(Saxpy& saxpy, int32_t stream, int round) {
    const bool captured = round % 2 == 0;
    int32_t schedule = orvCreateSchedule(0, ORV_SETTINGS_TIMED);
    ASSERT_GE(schedule, 0);
    saxpy.add(schedule, captured ? 0 : ORV_SETTINGS_TIMED);
    int32_t event = orvCreateEvent(0, 0);
    ASSERT_GE(event, 0);
    if (!captured) {
        ASSERT_GE(orvCreateSignalCommand(schedule, -1, round, 0), 0);
        ASSERT_GE(orvCreateSignalCommand(schedule, event, round, 0), 0);
        ASSERT_GE(orvCreateWaitCommand(schedule, event, round, 0), 0);
    }
    ASSERT_EQ(orvRunSchedule(schedule, stream, captured ? ORV_SETTINGS_CAPTURE : 0), ORV_Success);
    ASSERT_EQ(orvReleaseSchedule(schedule), ORV_Success);
    ASSERT_EQ(orvReleaseEvent(event), ORV_Success);
}

// A thousand rounds leave the identifiers and the platform's events and graphs where they
// were: everything made in a schedule goes with it.
TEST_F(GpuLifetime, BuildingAndReleasingSchedulesStaysBounded) {
    Saxpy saxpy(32, 1.0f, 32);
    int32_t stream = orvCreateStream(0);
    buildRunRelease(saxpy, stream, 0);  // the first rounds may grow what is reused later
    buildRunRelease(saxpy, stream, 1);
    const int32_t next = nextIdentifier();
    orv_sim_reset();
    for (int round = 0; round < 1000; ++round) {
        buildRunRelease(saxpy, stream, round);
        if (HasFatalFailure()) return;
    }
    EXPECT_LE(nextIdentifier(), next + 4);
    EXPECT_EQ(liveEventCalls(), 0);
    EXPECT_EQ(calls("cudaGraphInstantiate"), 500);
    EXPECT_EQ(calls("cudaGraphExecDestroy"), 500);
    EXPECT_EQ(calls("cudaGraphDestroy"), 500);
    saxpy.apply(1002, 1.0f);
    saxpy.expectResult();
    EXPECT_EQ(orvReleaseStream(stream), ORV_Success);
}

// Creating and releasing events and streams in a loop reuses the same identifiers.
TEST_F(GpuLifetime, EventsAndStreamsReuseTheirIdentifiers) {
    const int32_t next = nextIdentifier();
    for (int round = 0; round < 1000; ++round) {
        int32_t event = orvCreateEvent(0, round % 3);
        int32_t stream = orvCreateStream(0);
        ASSERT_GE(event, 0);
        ASSERT_GE(stream, 0);
        ASSERT_EQ(orvReleaseStream(stream), ORV_Success);
        ASSERT_EQ(orvReleaseEvent(event), ORV_Success);
    }
    EXPECT_LE(nextIdentifier(), next + 2);
    EXPECT_EQ(liveEventCalls(), 0);
    EXPECT_EQ(calls("cudaStreamCreate"), calls("cudaStreamDestroy"));
}

// How an identifier that names nothing of the expected kind is produced, made just before use.
struct Stale {
    const char* what;
    std::function<int32_t()> make;
};

// Each function refuses, with its own status, identifiers of released objects and of objects
// of another kind, and changes nothing: the objects still work afterwards.
TEST_F(GpuLifetime, StaleAndForeignIdentifiersAreRefusedByEveryFunction) {
    Saxpy saxpy(64);
    int32_t schedule = orvCreateSchedule(0, 0);
    int32_t command = saxpy.add(schedule);
    int32_t event = orvCreateEvent(0, 0);
    int32_t stream = orvCreateStream(0);
    const std::vector<Stale> identifiers{
        {"released schedule", staleSchedule},
        {"released buffer", staleBuffer},
        {"released event", staleEvent},
        {"released stream", staleStream},
        {"command of a released schedule", staleCommand},
        {"device", [] { return 0; }},
        {"kernel", [] { return kernels().saxpy; }},
        {"buffer", [&] { return saxpy.bx; }},
    };
    int value = 1;
    struct Function {
        const char* name;
        const char* accepts;  // the kind it takes, so a case of that kind that is live is skipped
        std::function<int32_t(int32_t)> call;
        int32_t refusal;
    };
    const std::vector<Function> functions{
        {"orvSignalEvent", "event", orvSignalEvent, ORV_InvalidEvent},
        {"orvWaitEvent", "event", orvWaitEvent, ORV_InvalidEvent},
        {"orvReleaseEvent", "event", orvReleaseEvent, ORV_InvalidEvent},
        {"orvCreateStream", "device", orvCreateStream, ORV_InvalidDevice},
        {"orvGetStreamProperty", "stream",
         [](int32_t id) { return orvGetStreamProperty(id, OP_Value, nullptr, nullptr); },
         ORV_InvalidStream},
        {"orvReleaseStream", "stream", orvReleaseStream, ORV_InvalidStream},
        {"orvCreateCommand", "schedule",
         [](int32_t id) { return orvCreateCommand(id, kernels().saxpy, 0); }, ORV_InvalidSchedule},
        {"orvCreateCommand kernel", "kernel",
         [&](int32_t id) { return orvCreateCommand(schedule, id, 0); }, ORV_InvalidKernel},
        {"orvCreateWaitCommand", "schedule",
         [&](int32_t id) { return orvCreateWaitCommand(id, event, 0, 0); }, ORV_InvalidSchedule},
        {"orvCreateWaitCommand event", "event",
         [&](int32_t id) { return orvCreateWaitCommand(schedule, id, 0, 0); }, ORV_InvalidEvent},
        {"orvCreateSignalCommand", "schedule",
         [&](int32_t id) { return orvCreateSignalCommand(id, event, 0, 0); }, ORV_InvalidSchedule},
        {"orvSetCommandArgument", "command",
         [&](int32_t id) { return orvSetCommandArgument(id, 0, saxpy.bx, 0, 0); },
         ORV_InvalidCommand},
        {"orvSetCommandArgument buffer", "buffer",
         [&](int32_t id) { return orvSetCommandArgument(command, 1, id, 0, 0); },
         ORV_InvalidBuffer},
        {"orvSetCommandScalar", "command",
         [&](int32_t id) { return orvSetCommandScalar(id, 0, &value, 0, 0); }, ORV_InvalidCommand},
        {"orvFinalizeCommand", "command",
         [](int32_t id) {
             return orvFinalizeCommand(id, {1, 1, 1}, {1, 1, 1}, 0);
         },
         ORV_InvalidCommand},
        {"orvGetCommandProperty", "command",
         [](int32_t id) { return orvGetCommandProperty(id, OP_Keys, nullptr, nullptr); },
         ORV_InvalidCommand},
        {"orvGetScheduleProperty", "schedule",
         [](int32_t id) { return orvGetScheduleProperty(id, OP_Keys, nullptr, nullptr); },
         ORV_InvalidSchedule},
        {"orvRunSchedule", "schedule", [](int32_t id) { return orvRunSchedule(id, -1, 0); },
         ORV_InvalidSchedule},
        {"orvRunSchedule stream", "stream",
         [&](int32_t id) { return orvRunSchedule(schedule, id, 0); }, ORV_InvalidStream},
        {"orvReleaseSchedule", "schedule", orvReleaseSchedule, ORV_InvalidSchedule},
    };
    for (const Function& f : functions) {
        for (const Stale& s : identifiers) {
            const std::string what = s.what;
            if (what == f.accepts) continue;  // a live object of the kind it takes
            const int32_t id = s.make();
            EXPECT_EQ(f.call(id), f.refusal) << f.name << " with a " << what;
        }
    }
    // Runs with a foreign stream were refused before the command ran; the rest still works.
    EXPECT_EQ(orvRunSchedule(schedule, stream, 0), ORV_Success);
    saxpy.apply();
    saxpy.expectResult();
    EXPECT_EQ(orvSignalEvent(event), ORV_Success);
    EXPECT_EQ(orvReleaseStream(stream), ORV_Success);
    EXPECT_EQ(orvReleaseEvent(event), ORV_Success);
    EXPECT_EQ(orvReleaseSchedule(schedule), ORV_Success);
}

}  // namespace
}  // namespace gpu_test
