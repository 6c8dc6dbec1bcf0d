// Schedules captured into a graph and replayed (this process logs to a file).
#include "tests/gpu/execution_support.h"

namespace gpu_test {
namespace {

// A schedule of a saxpy and a block reduction on a stream of its own.
class GpuCapture : public ExecutionTest {
protected:
    void SetUp() override {
        ExecutionTest::SetUp();
        schedule = orvCreateSchedule(0, 0);
        ASSERT_GE(schedule, 0);
        saxpyCommand = saxpy.add(schedule);
        reduceCommand = reduce.add(schedule);
        stream = orvCreateStream(0);
        ASSERT_GE(stream, 0);
        orv_sim_reset();
    }
    void TearDown() override {
        EXPECT_EQ(orvReleaseSchedule(schedule), ORV_Success);
        EXPECT_EQ(orvReleaseStream(stream), ORV_Success);
        ExecutionTest::TearDown();
    }

    // A stream that is not capturing lets other threads allocate and copy: make and drop a
    // buffer.
    static void expectDeviceUsable() {
        std::vector<float> host(16, 2.0f);
        int32_t buffer = deviceBuffer(host);
        EXPECT_GE(buffer, 0);
        EXPECT_EQ(readBack(buffer, 16), host);
        EXPECT_EQ(orvReleaseBuffer(buffer), ORV_Success);
    }

    Saxpy saxpy{777, 1.25f, 32};
    BlockReduce reduce{512, 128};
    int32_t schedule = -1, saxpyCommand = -1, reduceCommand = -1, stream = -1;
};

// The capturing run records the commands, instantiates the graph and launches it: the work is
// done once. Later runs launch the graph alone, with or without the capture bit.
TEST_F(GpuCapture, CapturingRunDoesTheWorkOnceAndLaterRunsLaunchTheGraph) {
    ASSERT_EQ(orvRunSchedule(schedule, stream, ORV_SETTINGS_CAPTURE), ORV_Success);
    EXPECT_EQ(calls("cudaStreamBeginCapture"), 1);
    EXPECT_EQ(calls("cudaStreamEndCapture"), 1);
    EXPECT_EQ(calls("cudaGraphInstantiate"), 1);
    EXPECT_EQ(calls("cudaGraphLaunch"), 1);
    EXPECT_EQ(calls("cudaStreamSynchronize"), 1);
    saxpy.apply();
    saxpy.expectResult();
    reduce.expectResult();
    for (uint32_t settings : {0u, ORV_SETTINGS_CAPTURE, 0u}) {
        orv_sim_reset();
        ASSERT_EQ(orvRunSchedule(schedule, stream, settings), ORV_Success);
        EXPECT_EQ(calls("cudaGraphLaunch"), 1);
        EXPECT_EQ(calls("cuLaunchKernel"), 0);
        EXPECT_EQ(calls("cudaStreamBeginCapture"), 0);
        saxpy.apply();
        saxpy.expectResult();
        reduce.expectResult();
    }
}

TEST_F(GpuCapture, ScheduleSettingsAskForTheCaptureToo) {
    int32_t captured = orvCreateSchedule(0, ORV_SETTINGS_CAPTURE);
    Saxpy other(100);
    other.add(captured);
    orv_sim_reset();
    for (int run = 0; run < 2; ++run) ASSERT_EQ(orvRunSchedule(captured, stream, 0), ORV_Success);
    EXPECT_EQ(calls("cudaStreamBeginCapture"), 1);
    EXPECT_EQ(calls("cudaGraphLaunch"), 2);
    other.apply(2);
    other.expectResult();
    EXPECT_EQ(orvReleaseSchedule(captured), ORV_Success);
}

// The graph holds the launches as they were captured: new commands, re-bound arguments,
// changed scalars and new sizes do not reach it.
TEST_F(GpuCapture, LaterChangesDoNotReachTheGraph) {
    ASSERT_EQ(orvRunSchedule(schedule, stream, ORV_SETTINGS_CAPTURE), ORV_Success);
    saxpy.apply();
    std::vector<float> spare(saxpy.y.size(), 9.0f);
    int32_t spareBuffer = deviceBuffer(spare);
    Saxpy added(64);
    added.add(schedule);
    const float captured = saxpy.a;
    saxpy.a = 100.0f;
    ASSERT_EQ(orvSetCommandArgument(saxpyCommand, 1, spareBuffer, 0, 0), ORV_Success);
    ASSERT_EQ(orvFinalizeCommand(saxpyCommand, {1, 1, 1}, {32, 1, 1}, 0), ORV_Success);
    ASSERT_EQ(orvFinalizeCommand(reduceCommand, {4, 1, 1}, {64, 1, 1}, 256), ORV_Success);
    orv_sim_reset();
    ASSERT_EQ(orvRunSchedule(schedule, stream, 0), ORV_Success);
    EXPECT_EQ(calls("cuLaunchKernel"), 0);
    EXPECT_EQ(calls("cudaGraphLaunch"), 1);
    saxpy.apply(1, captured);
    saxpy.expectResult();
    reduce.expectResult();
    EXPECT_EQ(readBack(spareBuffer, spare.size()), spare);
    added.expectResult();  // never run
    EXPECT_EQ(orvReleaseBuffer(spareBuffer), ORV_Success);
}

// A timed run of a captured schedule times the graph launch; the capturing run is timed too.
TEST_F(GpuCapture, TimedCapturingAndCapturedRuns) {
    EXPECT_EQ(scheduleTime(schedule), 0.0);
    ASSERT_EQ(orvRunSchedule(schedule, stream, ORV_SETTINGS_CAPTURE | ORV_SETTINGS_TIMED),
              ORV_Success);
    EXPECT_GT(scheduleTime(schedule), 0.0);
    ASSERT_EQ(orvRunSchedule(schedule, stream, ORV_SETTINGS_TIMED | ORV_SETTINGS_NO_WAIT),
              ORV_Success);
    EXPECT_GT(scheduleTime(schedule), 0.0);
    saxpy.apply(2);
    saxpy.expectResult();
    EXPECT_EQ(calls("cudaEventCreate"), 4);  // the measured pair and the one being recorded
}

// The platform cannot wait for an event while the stream is captured, so a timed command is
// captured untimed and keeps the time of its last direct run.
TEST_F(GpuCapture, TimedCommandIsCapturedUntimed) {
    int32_t timedSchedule = orvCreateSchedule(0, 0);
    Saxpy timed(1 << 16);
    int32_t command = timed.add(timedSchedule, ORV_SETTINGS_TIMED);
    ASSERT_EQ(orvRunSchedule(timedSchedule, stream, 0), ORV_Success);
    const double direct = commandTime(command);
    ASSERT_GT(direct, 0.0);
    orv_sim_reset();
    ASSERT_EQ(orvRunSchedule(timedSchedule, stream, ORV_SETTINGS_CAPTURE), ORV_Success);
    ASSERT_EQ(orvRunSchedule(timedSchedule, stream, 0), ORV_Success);
    EXPECT_EQ(calls("cudaEventCreate"), 0);
    EXPECT_EQ(calls("cudaEventSynchronize"), 0);
    EXPECT_EQ(commandTime(command), direct);
    timed.apply(3);
    timed.expectResult();
    EXPECT_EQ(orvReleaseSchedule(timedSchedule), ORV_Success);
}

// A command that fails in a capturing run ends the capture and drops it: the stream and the
// device stay usable, the schedule stays direct, and the next capturing run captures anew.
TEST_F(GpuCapture, FailingCommandEndsTheCapture) {
    ASSERT_EQ(orvFinalizeCommand(reduceCommand, {0, 1, 1}, {128, 1, 1}, 512), ORV_Success);
    {
        LogTail log(logFile());
        EXPECT_EQ(orvRunSchedule(schedule, stream, ORV_SETTINGS_CAPTURE), ORV_InvalidCommand);
        std::vector<std::string> lines = log.lines();
        ASSERT_GE(lines.size(), 2u);
        bool reported = false;
        for (const std::string& line : lines)
            reported |= endsWith(line, driverErrorLine(CUDA_ERROR_INVALID_VALUE));
        EXPECT_TRUE(reported);
    }
    EXPECT_EQ(calls("cudaStreamEndCapture"), 1);
    EXPECT_EQ(calls("cudaGraphInstantiate"), 0);
    EXPECT_EQ(calls("cudaGraphLaunch"), 0);
    EXPECT_EQ(calls("cudaStreamSynchronize"), 0);
    expectDeviceUsable();
    saxpy.expectResult();  // nothing ran
    ASSERT_EQ(orvFinalizeCommand(reduceCommand, {4, 1, 1}, {128, 1, 1}, 512), ORV_Success);
    orv_sim_reset();
    ASSERT_EQ(orvRunSchedule(schedule, stream, 0), ORV_Success);  // still direct
    EXPECT_EQ(calls("cuLaunchKernel"), 2);
    EXPECT_EQ(calls("cudaGraphLaunch"), 0);
    ASSERT_EQ(orvRunSchedule(schedule, stream, ORV_SETTINGS_CAPTURE), ORV_Success);
    EXPECT_EQ(calls("cudaStreamBeginCapture"), 1);
    EXPECT_EQ(calls("cudaGraphLaunch"), 1);
    saxpy.apply(2);
    saxpy.expectResult();
    reduce.expectResult();
}

// A wait for an event recorded outside the capture is refused by the platform inside it.
TEST_F(GpuCapture, WaitCommandOnAnOutsideEventEndsTheCapture) {
    int32_t event = orvCreateEvent(0, 0);
    ASSERT_EQ(orvSignalEvent(event), ORV_Success);
    ASSERT_GE(orvCreateWaitCommand(schedule, event, 0, 0), 0);
    EXPECT_EQ(orvRunSchedule(schedule, stream, ORV_SETTINGS_CAPTURE), ORV_InvalidCommand);
    expectDeviceUsable();
    orv_sim_reset();
    ASSERT_EQ(orvRunSchedule(schedule, stream, 0), ORV_Success);  // direct runs still work
    EXPECT_EQ(calls("cudaStreamWaitEvent"), 1);
    saxpy.apply();
    saxpy.expectResult();
    EXPECT_EQ(orvReleaseEvent(event), ORV_Success);
}

struct CaptureFailure {
    const char* function;
};

// Beginning, ending or instantiating fails: ORV_InvalidSchedule, the runtime's text on the
// log, whatever was made destroyed, and the schedule stays direct.
TEST_F(GpuCapture, CaptureStepFailuresLeaveTheScheduleDirect) {
    for (CaptureFailure c :
         {CaptureFailure{"cudaStreamBeginCapture"}, CaptureFailure{"cudaStreamEndCapture"},
          CaptureFailure{"cudaGraphInstantiate"}}) {
        SCOPED_TRACE(c.function);
        Saxpy local(100);
        int32_t own = orvCreateSchedule(0, 0);
        local.add(own);
        orv_sim_reset();
        ASSERT_EQ(orv_sim_fail(c.function, 1, 1, kInjected), 0);
        {
            LogTail log(logFile());
            EXPECT_EQ(orvRunSchedule(own, stream, ORV_SETTINGS_CAPTURE), ORV_InvalidSchedule);
            std::vector<std::string> lines = log.lines();
            ASSERT_FALSE(lines.empty());
            EXPECT_TRUE(endsWith(lines.back(), runtimeErrorLine(kInjected))) << lines.back();
        }
        EXPECT_EQ(calls("cudaGraphLaunch"), 0);
        EXPECT_EQ(calls("cudaStreamSynchronize"), 0);
        // An instantiation that failed leaves its graph to destroy.
        EXPECT_EQ(calls("cudaGraphDestroy"),
                  std::string(c.function) == "cudaGraphInstantiate" ? 1 : 0);
        expectDeviceUsable();
        local.expectResult();
        orv_sim_reset();
        ASSERT_EQ(orvRunSchedule(own, stream, 0), ORV_Success);
        EXPECT_EQ(calls("cuLaunchKernel"), 1);
        EXPECT_EQ(calls("cudaGraphLaunch"), 0);
        ASSERT_EQ(orvRunSchedule(own, stream, ORV_SETTINGS_CAPTURE), ORV_Success);
        EXPECT_EQ(calls("cudaGraphLaunch"), 1);
        local.apply(2);
        local.expectResult();
        orv_sim_reset();
        EXPECT_EQ(orvReleaseSchedule(own), ORV_Success);
        EXPECT_EQ(calls("cudaGraphExecDestroy"), 1);
        EXPECT_EQ(calls("cudaGraphDestroy"), 1);
    }
}

// A graph launch that fails keeps the graph: the next run launches it again.
TEST_F(GpuCapture, GraphLaunchFailureKeepsTheGraph) {
    ASSERT_EQ(orvRunSchedule(schedule, stream, ORV_SETTINGS_CAPTURE), ORV_Success);
    saxpy.apply();
    orv_sim_reset();
    ASSERT_EQ(orv_sim_fail("cudaGraphLaunch", 1, 1, kInjected), 0);
    {
        LogTail log(logFile());
        EXPECT_EQ(orvRunSchedule(schedule, stream, 0), ORV_InvalidSchedule);
        expectLines(log.lines(), {info("runSchedule " + std::to_string(schedule) + " - " +
                                       std::to_string(stream) + " - 0"),
                                  runtimeErrorLine(kInjected)});
    }
    EXPECT_EQ(calls("cudaStreamSynchronize"), 0);
    ASSERT_EQ(orvRunSchedule(schedule, stream, 0), ORV_Success);
    EXPECT_EQ(calls("cudaStreamBeginCapture"), 0);
    EXPECT_EQ(calls("cudaGraphLaunch"), 2);
    saxpy.apply();
    saxpy.expectResult();
}

// The default stream cannot be captured: the run is refused and the schedule stays direct.
TEST_F(GpuCapture, DefaultStreamCannotBeCaptured) {
    EXPECT_EQ(orvRunSchedule(schedule, -1, ORV_SETTINGS_CAPTURE), ORV_InvalidSchedule);
    EXPECT_EQ(calls("cuLaunchKernel"), 0);
    ASSERT_EQ(orvRunSchedule(schedule, -1, 0), ORV_Success);
    EXPECT_EQ(calls("cuLaunchKernel"), 2);
    saxpy.apply();
    saxpy.expectResult();
    reduce.expectResult();
}

// Release destroys the graph and brings the schedule back to the direct state without
// commands.
TEST_F(GpuCapture, ReleaseDestroysTheGraph) {
    int32_t own = orvCreateSchedule(0, 0);
    Saxpy local(64);
    local.add(own);
    ASSERT_EQ(orvRunSchedule(own, stream, ORV_SETTINGS_CAPTURE), ORV_Success);
    orv_sim_reset();
    EXPECT_EQ(orvReleaseSchedule(own), ORV_Success);
    EXPECT_EQ(calls("cudaGraphExecDestroy"), 1);
    EXPECT_EQ(calls("cudaGraphDestroy"), 1);
    // The next schedule, most likely in the same record, starts direct.
    int32_t next = orvCreateSchedule(0, 0);
    local.add(next);
    ASSERT_EQ(orvRunSchedule(next, stream, 0), ORV_Success);
    EXPECT_EQ(calls("cudaGraphLaunch"), 0);
    EXPECT_EQ(calls("cuLaunchKernel"), 1);
    local.apply(2);
    local.expectResult();
    EXPECT_EQ(orvReleaseSchedule(next), ORV_Success);
}

// A run that would hand a kernel the address of a released buffer, directly or through the
// graph captured before the release, is refused before anything is queued, with a line naming
// the schedule, the command and the argument; so is one whose buffer's identifier went to a new
// buffer since. Bound to a live buffer again, a direct schedule runs; a captured one keeps the
// address it was captured with, so it stays refused.
TEST_F(GpuCapture, RunsNamingAReleasedBufferAreRefused) {
    struct Case {
        const char* name;
        bool captured;
        bool identifierReused;
        int32_t afterBindingAgain;
    };
    for (const Case& c : {Case{"direct", false, false, ORV_Success},
                          Case{"direct, identifier reused", false, true, ORV_Success},
                          Case{"captured", true, false, ORV_InvalidCommand},
                          Case{"captured, identifier reused", true, true, ORV_InvalidCommand}}) {
        SCOPED_TRACE(c.name);
        const int32_t own = orvCreateSchedule(0, 0);
        ASSERT_GE(own, 0);
        Saxpy local(64);
        const int32_t command = local.add(own);
        if (c.captured) {
            ASSERT_EQ(orvRunSchedule(own, stream, ORV_SETTINGS_CAPTURE), ORV_Success);
            local.apply();
        }
        ASSERT_EQ(orvReleaseBuffer(local.by), ORV_Success);
        std::vector<float> other(local.y.size(), 4.0f);
        const int32_t reused = c.identifierReused ? deviceBuffer(other) : -1;
        if (c.identifierReused) {
            ASSERT_EQ(reused, local.by);
        }

        orv_sim_reset();
        LogTail log(logFile());
        EXPECT_EQ(orvRunSchedule(own, stream, 0), ORV_InvalidCommand);
        EXPECT_EQ(calls("cuLaunchKernel"), 0);
        EXPECT_EQ(calls("cudaGraphLaunch"), 0);
        EXPECT_TRUE(logGained(
            log,
            {info("runSchedule " + std::to_string(own) + " - " + std::to_string(stream) + " - 0"),
             gpuLogLine("erro", "runSchedule " + std::to_string(own) + ": argument 1 of command " +
                                    std::to_string(command) + " names a released buffer")}));
        if (c.identifierReused) {
            EXPECT_EQ(readBack(reused, other.size()), other);
        }

        std::vector<float> fresh(local.y.size(), 1.0f);
        const int32_t live = deviceBuffer(fresh);
        ASSERT_EQ(orvSetCommandArgument(command, 1, live, 0, 0), ORV_Success);
        EXPECT_EQ(orvRunSchedule(own, stream, 0), c.afterBindingAgain);
        EXPECT_EQ(orvReleaseSchedule(own), ORV_Success);
        EXPECT_EQ(orvReleaseBuffer(live), ORV_Success);
        if (c.identifierReused) {
            EXPECT_EQ(orvReleaseBuffer(reused), ORV_Success);
        }
    }
}

}  // namespace
}  // namespace gpu_test
