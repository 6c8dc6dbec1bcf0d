// Timed schedule runs and timed kernel commands (this process logs to a file).
#include "tests/gpu/execution_support.h"

namespace gpu_test {
namespace {

class GpuTiming : public ExecutionTest {};

// Large enough that a launch takes measurable time on the simulated device.
constexpr int kWork = 1 << 16;

struct TimedBy {
    const char* what;
    uint32_t scheduleSettings, runSettings;
};

// Either word asks for timing; the value is 0 before the first timed run and is kept, exactly,
// across untimed runs, which record no event.
TEST_F(GpuTiming, ScheduleRunsAreTimedBySettingsOfScheduleOrRun) {
    for (TimedBy c :
         {TimedBy{"schedule settings", ORV_SETTINGS_TIMED, 0},
          TimedBy{"run settings", 0, ORV_SETTINGS_TIMED},
          TimedBy{"run settings, no wait", 0, ORV_SETTINGS_TIMED | ORV_SETTINGS_NO_WAIT}}) {
        SCOPED_TRACE(c.what);
        Saxpy saxpy(kWork);
        int32_t schedule = orvCreateSchedule(0, c.scheduleSettings);
        saxpy.add(schedule);
        int32_t stream = orvCreateStream(0);
        EXPECT_EQ(scheduleTime(schedule), 0.0);
        orv_sim_reset();
        ASSERT_EQ(orvRunSchedule(schedule, stream, c.runSettings), ORV_Success);
        // A timed run returns after its work, even without waiting for the stream.
        saxpy.apply();
        saxpy.expectResult();
        EXPECT_EQ(calls("cudaEventCreate"), 2);
        EXPECT_EQ(calls("cudaEventRecord"), 2);
        EXPECT_EQ(calls("cudaEventSynchronize"), 1);
        const double timed = scheduleTime(schedule);
        EXPECT_GT(timed, 0.0);
        if (c.scheduleSettings == 0) {
            orv_sim_reset();
            ASSERT_EQ(orvRunSchedule(schedule, stream, 0), ORV_Success);
            EXPECT_EQ(calls("cudaEventRecord"), 0);
            EXPECT_EQ(scheduleTime(schedule), timed);
            saxpy.apply();
            saxpy.expectResult();
        }
        EXPECT_EQ(orvReleaseStream(stream), ORV_Success);
        EXPECT_EQ(orvReleaseSchedule(schedule), ORV_Success);
    }
}

// A timed run records a pair of events while the last measured pair stays as it was; the two
// pairs change places when the run succeeds. They are made by the first two timed runs, reused
// by the others, and destroyed with the schedule.
TEST_F(GpuTiming, ScheduleEventsLiveFromTheFirstTimedRunToRelease) {
    Saxpy saxpy(kWork);
    int32_t schedule = orvCreateSchedule(0, ORV_SETTINGS_TIMED);
    saxpy.add(schedule);
    for (int run = 0; run < 3; ++run) ASSERT_EQ(orvRunSchedule(schedule, -1, 0), ORV_Success);
    EXPECT_EQ(calls("cudaEventCreate"), 4);
    EXPECT_EQ(calls("cudaEventDestroy"), 0);
    EXPECT_EQ(orvReleaseSchedule(schedule), ORV_Success);
    EXPECT_EQ(calls("cudaEventDestroy"), 4);
    saxpy.apply(3);
    saxpy.expectResult();
}

TEST_F(GpuTiming, ElapsedTimeAsksThePlatformOnlyAfterATimedRun) {
    Saxpy saxpy(kWork);
    int32_t schedule = orvCreateSchedule(0, 0);
    saxpy.add(schedule);
    ASSERT_EQ(orvRunSchedule(schedule, -1, 0), ORV_Success);
    EXPECT_EQ(scheduleTime(schedule), 0.0);
    EXPECT_EQ(calls("cudaEventElapsedTime"), 0);
    ASSERT_EQ(orvRunSchedule(schedule, -1, ORV_SETTINGS_TIMED), ORV_Success);
    // A size query asks the platform too.
    size_t size = 0;
    EXPECT_EQ(orvGetScheduleProperty(schedule, OP_ElapsedTime, nullptr, &size), ORV_Success);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(calls("cudaEventElapsedTime"), 1);
    EXPECT_EQ(orvReleaseSchedule(schedule), ORV_Success);
}

TEST_F(GpuTiming, ElapsedTimeFailureGivesMinus82) {
    Saxpy saxpy(kWork);
    int32_t schedule = orvCreateSchedule(0, ORV_SETTINGS_TIMED);
    saxpy.add(schedule);
    ASSERT_EQ(orvRunSchedule(schedule, -1, 0), ORV_Success);
    ASSERT_EQ(orv_sim_fail("cudaEventElapsedTime", 1, 1, kInjected), 0);
    {
        LogTail log(logFile());
        EXPECT_EQ(scheduleTime(schedule), -82.0);
        expectLines(log.lines(), {info("getScheduleProperty 30"), runtimeErrorLine(kInjected)});
    }
    EXPECT_GT(scheduleTime(schedule), 0.0);
    EXPECT_EQ(orvReleaseSchedule(schedule), ORV_Success);
}

struct PlatformFailure {
    const char* function;
    unsigned nth;
    int32_t expected;
};

// Each platform call of a timed run failed once, after a timed run that succeeded: the run's
// status and the failure on the log; the elapsed time is still that of the run that succeeded,
// never one run's start paired with another's end; the next timed run works, and after release
// every event made is destroyed.
TEST_F(GpuTiming, TimedRunFailures) {
    for (PlatformFailure c : {
             PlatformFailure{"cudaEventCreate", 1, ORV_InvalidCommand},
             PlatformFailure{"cudaEventCreate", 2, ORV_InvalidCommand},
             PlatformFailure{"cudaEventRecord", 1, ORV_InvalidCommand},
             PlatformFailure{"cuLaunchKernel", 1, ORV_InvalidCommand},
             PlatformFailure{"cudaEventRecord", 2, ORV_InvalidCommand},
             PlatformFailure{"cudaEventSynchronize", 1, ORV_InvalidCommand},
         }) {
        const std::string function = c.function;
        SCOPED_TRACE(function + " #" + std::to_string(c.nth));
        Saxpy saxpy(kWork);
        int32_t schedule = orvCreateSchedule(0, ORV_SETTINGS_TIMED);
        saxpy.add(schedule);
        int32_t stream = orvCreateStream(0);
        ASSERT_EQ(orvRunSchedule(schedule, stream, 0), ORV_Success);
        const double measured = scheduleTime(schedule);
        ASSERT_GT(measured, 0.0);
        orv_sim_reset();
        ASSERT_EQ(orv_sim_fail(c.function, c.nth, 1, kInjected), 0);
        {
            LogTail log(logFile());
            EXPECT_EQ(orvRunSchedule(schedule, stream, 0), c.expected);
            std::vector<std::string> lines = log.lines();
            ASSERT_FALSE(lines.empty());
            const std::string failure = function == "cuLaunchKernel" ? driverErrorLine(kInjected)
                                                                     : runtimeErrorLine(kInjected);
            EXPECT_TRUE(endsWith(lines.back(), failure)) << lines.back();
        }
        EXPECT_EQ(calls("cudaStreamSynchronize"), 0);
        EXPECT_EQ(scheduleTime(schedule), measured);
        ASSERT_EQ(orvRunSchedule(schedule, stream, 0), ORV_Success);
        EXPECT_GT(scheduleTime(schedule), 0.0);
        EXPECT_EQ(orvReleaseSchedule(schedule), ORV_Success);
        const long long failedCreates = function == "cudaEventCreate" ? 1 : 0;
        EXPECT_EQ(calls("cudaEventCreate") - failedCreates + 2, calls("cudaEventDestroy"));
        EXPECT_EQ(orvReleaseStream(stream), ORV_Success);
    }
}

// A failed destruction at release is reported, the rest is still destroyed and the identifier
// is given back.
TEST_F(GpuTiming, ReleaseGoesOnWhenAnEventCannotBeDestroyed) {
    Saxpy saxpy(kWork);
    int32_t schedule = orvCreateSchedule(0, ORV_SETTINGS_TIMED);
    saxpy.add(schedule);
    ASSERT_EQ(orvRunSchedule(schedule, -1, 0), ORV_Success);
    ASSERT_EQ(orv_sim_fail("cudaEventDestroy", 1, 1, kInjected), 0);
    {
        LogTail log(logFile());
        EXPECT_EQ(orvReleaseSchedule(schedule), ORV_Success);
        expectLines(log.lines(), {info("releaseSchedule " + std::to_string(schedule)),
                                  runtimeErrorLine(kInjected)});
    }
    EXPECT_EQ(calls("cudaEventDestroy"), 2);
    EXPECT_EQ(orvReleaseSchedule(schedule), ORV_InvalidSchedule);
    int32_t next = orvCreateSchedule(0, 0);
    EXPECT_EQ(next, schedule);
    EXPECT_EQ(orvReleaseSchedule(next), ORV_Success);
}

// A timed command is timed by every run, blocks until its kernel is done, and makes and
// destroys its own two events each time.
TEST_F(GpuTiming, TimedCommands) {
    Saxpy saxpy(kWork);
    int32_t schedule = orvCreateSchedule(0, 0);
    int32_t timed = saxpy.add(schedule, ORV_SETTINGS_TIMED);
    int32_t untimed = saxpy.add(schedule, 0);
    int32_t stream = orvCreateStream(0);
    EXPECT_EQ(commandTime(timed), 0.0);
    orv_sim_reset();
    ASSERT_EQ(orvRunSchedule(schedule, stream, ORV_SETTINGS_NO_WAIT), ORV_Success);
    EXPECT_EQ(calls("cudaEventCreate"), 2);
    EXPECT_EQ(calls("cudaEventDestroy"), 2);
    EXPECT_EQ(calls("cudaEventSynchronize"), 1);
    const double first = commandTime(timed);
    EXPECT_GT(first, 0.0);
    EXPECT_EQ(commandTime(untimed), 0.0);
    ASSERT_EQ(orvRunSchedule(schedule, stream, 0), ORV_Success);
    EXPECT_EQ(calls("cudaEventCreate"), 4);
    EXPECT_EQ(calls("cudaEventDestroy"), 4);
    EXPECT_GT(commandTime(timed), 0.0);
    EXPECT_EQ(scheduleTime(schedule), 0.0);  // the schedule itself was not timed
    saxpy.apply(4);
    saxpy.expectResult();
    EXPECT_EQ(orvReleaseStream(stream), ORV_Success);
    EXPECT_EQ(orvReleaseSchedule(schedule), ORV_Success);
}

// Each platform call of a timed command failed once: the command's status, the failure on the
// log, both events destroyed, the last time kept, and the next run works.
TEST_F(GpuTiming, TimedCommandFailures) {
    for (PlatformFailure c : {
             PlatformFailure{"cudaEventCreate", 1, ORV_InvalidCommand},
             PlatformFailure{"cudaEventCreate", 2, ORV_InvalidCommand},
             PlatformFailure{"cudaEventRecord", 1, ORV_InvalidCommand},
             PlatformFailure{"cuLaunchKernel", 1, ORV_InvalidCommand},
             PlatformFailure{"cudaEventRecord", 2, ORV_InvalidCommand},
             PlatformFailure{"cudaEventSynchronize", 1, ORV_InvalidCommand},
             PlatformFailure{"cudaEventElapsedTime", 1, ORV_InvalidCommand},
             PlatformFailure{"cudaEventDestroy", 1, ORV_InvalidCommand},
             PlatformFailure{"cudaEventDestroy", 2, ORV_InvalidCommand},
         }) {
        const std::string function = c.function;
        SCOPED_TRACE(function + " #" + std::to_string(c.nth));
        Saxpy saxpy(kWork);
        int32_t schedule = orvCreateSchedule(0, 0);
        int32_t command = saxpy.add(schedule, ORV_SETTINGS_TIMED);
        int32_t stream = orvCreateStream(0);
        ASSERT_EQ(orvRunSchedule(schedule, stream, 0), ORV_Success);
        const double before = commandTime(command);
        ASSERT_GT(before, 0.0);
        orv_sim_reset();
        ASSERT_EQ(orv_sim_fail(c.function, c.nth, 1, kInjected), 0);
        {
            LogTail log(logFile());
            EXPECT_EQ(orvRunSchedule(schedule, stream, 0), c.expected);
            std::vector<std::string> lines = log.lines();
            ASSERT_FALSE(lines.empty());
            const std::string failure = function == "cuLaunchKernel" ? driverErrorLine(kInjected)
                                                                     : runtimeErrorLine(kInjected);
            EXPECT_TRUE(endsWith(lines.back(), failure)) << lines.back();
        }
        const long long failedCreates = function == "cudaEventCreate" ? 1 : 0;
        EXPECT_EQ(calls("cudaEventCreate") - failedCreates, calls("cudaEventDestroy"));
        EXPECT_EQ(calls("cudaStreamSynchronize"), 0);
        // Only a failure after the measurement changes the time.
        if (function != "cudaEventDestroy") {
            EXPECT_EQ(commandTime(command), before);
        }
        orv_sim_reset();
        ASSERT_EQ(orvRunSchedule(schedule, stream, 0), ORV_Success);
        EXPECT_EQ(calls("cudaEventCreate"), calls("cudaEventDestroy"));
        EXPECT_EQ(orvReleaseStream(stream), ORV_Success);
        EXPECT_EQ(orvReleaseSchedule(schedule), ORV_Success);
    }
}

}  // namespace
}  // namespace gpu_test
