// Commands and schedules through the exported interface (this process logs to a file).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "orv/orv.h"
#include "tests/support/log_tail.h"

namespace {

// Builds schedules of commands through the exported C calls, runs them and checks return codes,
// log lines, elapsed times and which identifiers come back after a release. The fixture loads one
// library and looks up its kernels for each test. Its addCommand binds a plain int of the test as
// argument 0, so the effect of a run can be read straight from that int. Tests that check logging
// open a LogTail on the file named by ORVANE_LOG_FILE before the calls whose lines they compare.
const char* logFile() { return std::getenv("ORVANE_LOG_FILE"); }

class HostSchedules : public ::testing::Test {
protected:
    void SetUp() override {
        library = orvCreateLibraryFromFile(0, ORV_FIXTURE_GOOD);
        // A failed ASSERT returns from SetUp, and googletest then skips the test body but still
        // calls TearDown.
        ASSERT_GE(library, 0);
        increment = orvGetKernel(library, "increment");
        sleepMs = orvGetKernel(library, "sleep_ms");
        sleepUs = orvGetKernel(library, "sleep_us");
        ASSERT_GE(increment, 0);
        ASSERT_GE(sleepMs, 0);
        ASSERT_GE(sleepUs, 0);
    }
    void TearDown() override {
        // The kernels go back before the library they were looked up in. After a SetUp that
        // stopped early, some of these identifiers are still -1, and the results are not checked.
        orvReleaseKernel(increment);
        orvReleaseKernel(sleepMs);
        orvReleaseKernel(sleepUs);
        orvReleaseLibrary(library);
    }

    // A command of `kernel` in `schedule` over one block of one work-item, whose first
    // argument is the int at `counter`.
    int32_t addCommand(int32_t schedule, int32_t kernel, int* counter) {
        int32_t command = orvCreateCommand(schedule, kernel, 0);
        // This has to be EXPECT: the ASSERT macros return without a value, which a function
        // returning int32_t does not allow. A failure is recorded and the calls below still run.
        EXPECT_GE(command, 0);
        // Only the address is bound, so the int must outlive every run of the schedule, not just
        // this call.
        EXPECT_EQ(orvSetCommandScalar(command, 0, counter, 0, 0), ORV_Success);
        EXPECT_EQ(orvFinalizeCommand(command, {1, 1, 1}, {1, 1, 1}, 0), ORV_Success);
        return command;
    }

    static double elapsed(int32_t schedule) {
        // The start value of -1 stays if the call writes nothing, and no comparison with 0 or
        // above can then pass by accident.
        double ms = -1;
        size_t size = sizeof ms;
        EXPECT_EQ(orvGetScheduleProperty(schedule, OP_ElapsedTime, &ms, &size), ORV_Success);
        return ms;
    }

    int32_t library = -1, increment = -1, sleepMs = -1, sleepUs = -1;
};

TEST_F(HostSchedules, CommandCreationChecksScheduleThenKernel) {
    int32_t schedule = orvCreateSchedule(0, 0);
    ASSERT_GE(schedule, 0);
    // Both identifiers are bad here, and the schedule's error is the one expected; that fixes the
    // order of the two checks.
    EXPECT_EQ(orvCreateCommand(1 << 20, 1 << 20, 0), ORV_InvalidSchedule);
    EXPECT_EQ(orvCreateCommand(schedule, 1 << 20, 0), ORV_InvalidKernel);
    // Identifiers of other kinds are no schedule or kernel.
    EXPECT_EQ(orvCreateCommand(library, increment, 0), ORV_InvalidSchedule);
    // Zero is the device number passed elsewhere, but as a schedule it is refused.
    EXPECT_EQ(orvCreateCommand(0, increment, 0), ORV_InvalidSchedule);
    EXPECT_EQ(orvCreateCommand(schedule, library, 0), ORV_InvalidKernel);
    EXPECT_EQ(orvCreateCommand(schedule, schedule, 0), ORV_InvalidKernel);
    EXPECT_EQ(orvCreateSchedule(-1, 0), ORV_InvalidDevice);
    EXPECT_EQ(orvReleaseSchedule(schedule), ORV_Success);
}

TEST_F(HostSchedules, ArgumentBindingChecks) {
    int32_t schedule = orvCreateSchedule(0, 0);
    int32_t command = orvCreateCommand(schedule, increment, 0);
    int32_t buffer = orvCreateBuffer(0, nullptr, 0, orv_shape{ORV_DataType_I32, 1, {1}, {}});
    ASSERT_GE(command, 0);
    ASSERT_GE(buffer, 0);
    int value = 0;
    EXPECT_EQ(orvSetCommandArgument(-1, 0, -1, 0, 0), ORV_InvalidCommand);  // command first
    EXPECT_EQ(orvSetCommandArgument(command, 0, -1, 0, 0), ORV_InvalidBuffer);
    // The command is live but stands in the buffer's place. In the next line a buffer stands in
    // the command's place and is refused first, although it would be a good buffer argument.
    EXPECT_EQ(orvSetCommandArgument(command, 0, command, 0, 0), ORV_InvalidBuffer);
    EXPECT_EQ(orvSetCommandArgument(buffer, 0, buffer, 0, 0), ORV_InvalidCommand);
    // 64 and -1 lie just outside the accepted range 0 to 63; the call after the loop binds index
    // 63 and succeeds. Binding alone does not make a command runnable:
    // FailingMiddleCommandStopsTheRun shows a run refusing a command for too many arguments.
    for (int32_t index : {64, -1}) {
        EXPECT_EQ(orvSetCommandArgument(command, index, buffer, 0, 0), ORV_InvalidArgIndex);
        EXPECT_EQ(orvSetCommandScalar(command, index, &value, 0, 0), ORV_InvalidArgIndex);
    }
    EXPECT_EQ(orvSetCommandArgument(command, 63, buffer, 0, 0), ORV_Success);
    EXPECT_EQ(orvSetCommandScalar(schedule, 0, &value, 0, 0), ORV_InvalidCommand);
    EXPECT_EQ(orvFinalizeCommand(schedule, {1, 1, 1}, {1, 1, 1}, 0), ORV_InvalidCommand);
    EXPECT_EQ(orvReleaseSchedule(schedule), ORV_Success);
    EXPECT_EQ(orvReleaseBuffer(buffer), ORV_Success);
}

TEST_F(HostSchedules, CommandLogLines) {
    int32_t schedule = orvCreateSchedule(0, 0);
    int32_t command = orvCreateCommand(schedule, increment, 0);
    // The log prints a scalar's four bytes as an integer: 1.0f has the bits 0x3F800000, which is
    // 1065353216.
    float one = 1.0f;
    {
        LogTail log(logFile());
        // With ORV_SETTINGS_TIMED the line says "constant"; the next call passes 0 and its line
        // says "value".
        EXPECT_EQ(orvSetCommandScalar(command, 3, &one, 0, ORV_SETTINGS_TIMED), ORV_Success);
        EXPECT_EQ(orvSetCommandScalar(command, 2, &one, 0, 0), ORV_Success);
        // A null value is refused without a log line, so these five calls leave four lines.
        EXPECT_EQ(orvSetCommandScalar(command, 4, nullptr, 0, 0), ORV_InvalidArgValue);
        // The line is written even though the command is refused, and -1 appears in it as the
        // unsigned 4294967295. The settings value 7 is not printed.
        EXPECT_EQ(orvFinalizeCommand(-1, {1, 2, 3}, {4, 5, 6}, 7), ORV_InvalidCommand);
        EXPECT_EQ(orvFinalizeCommand(command, {4294967295u, 1, 1}, {1, 1, 1}, 0), ORV_Success);
        auto lines = log.lines();
        // ASSERT, because the checks below index lines[0] to lines[3].
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_TRUE(endsWith(lines[0], hostLogLine("info", "Set scalar constant: 3 = 1065353216")))
            << lines[0];
        EXPECT_TRUE(endsWith(lines[1], hostLogLine("info", "Set scalar value: 2 = 1065353216")))
            << lines[1];
        EXPECT_TRUE(
            endsWith(lines[2],
                     hostLogLine("info", "finalizeCommand 4294967295 - { 1, 2, 3 } - { 4, 5, 6 }")))
            << lines[2];
        EXPECT_TRUE(
            endsWith(lines[3], hostLogLine("info", "finalizeCommand " + std::to_string(command) +
                                                       " - { 4294967295, 1, 1 } - { 1, 1, 1 }")))
            << lines[3];
    }
    LogTail log(logFile());
    size_t size = 0;
    // The request is logged although the schedule is invalid. The property prints as unsigned:
    // 2^32 - 5 = 4294967291.
    EXPECT_EQ(orvGetScheduleProperty(-1, -5, nullptr, &size), ORV_InvalidSchedule);
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(endsWith(lines[0], hostLogLine("info", "getScheduleProperty 4294967291")))
        << lines[0];
    EXPECT_EQ(orvReleaseSchedule(schedule), ORV_Success);
}

// A scalar is bound by pointer: the run reads it as it is at that moment.
TEST_F(HostSchedules, RunsCommandsInOrderWithLiveScalars) {
    int32_t schedule = orvCreateSchedule(0, 0);
    int first = 0, second = 100;
    int32_t a = addCommand(schedule, increment, &first);
    addCommand(schedule, increment, &first);
    EXPECT_EQ(orvRunSchedule(schedule, 0, 0), ORV_Success);
    EXPECT_EQ(first, 2);
    // Rebinding after orvFinalizeCommand takes effect without finalizing again. The next run adds
    // 1 to each int: second goes from 100 to 101, and first, now named by one command only, from 2
    // to 3.
    EXPECT_EQ(orvSetCommandScalar(a, 0, &second, 0, 0), ORV_Success);
    EXPECT_EQ(orvRunSchedule(schedule, 12345, 0), ORV_Success);  // the stream is not used
    EXPECT_EQ(first, 3);
    EXPECT_EQ(second, 101);
    EXPECT_EQ(orvReleaseSchedule(schedule), ORV_Success);
}

TEST_F(HostSchedules, FailingMiddleCommandStopsTheRun) {
    int32_t schedule = orvCreateSchedule(0, ORV_SETTINGS_TIMED);
    int counters[3] = {};
    addCommand(schedule, increment, &counters[0]);
    int32_t middle = addCommand(schedule, increment, &counters[1]);
    addCommand(schedule, increment, &counters[2]);
    // This run must succeed first: it brings every counter to 1 and leaves an end time for the
    // later elapsed check to meet.
    EXPECT_EQ(orvRunSchedule(schedule, 0, 0), ORV_Success);
    EXPECT_GE(elapsed(schedule), 0.0);

    // Binding index 31 succeeds; the refusal comes only when the schedule runs and reaches this
    // command.
    EXPECT_EQ(orvSetCommandScalar(middle, 31, &counters[1], 0, 0), ORV_Success);  // 32 arguments
    LogTail log(logFile());
    EXPECT_EQ(orvRunSchedule(schedule, 0, 0), ORV_InvalidCommand);
    bool refused = false;
    for (const auto& line : log.lines())
        refused |= endsWith(line, hostLogLine("erro", "Too many arguments for kernel"));
    EXPECT_TRUE(refused);
    // The counters read 2, 1, 1: the first command ran again, the middle one was refused, and the
    // third was not reached. What ran before the failure is not undone.
    EXPECT_EQ(counters[0], 2);
    EXPECT_EQ(counters[1], 1);
    EXPECT_EQ(counters[2], 1);
    // The failed run took a new start time and kept the previous end time, which lies before
    // it: the elapsed time is computed from the two as they are.
    EXPECT_LE(elapsed(schedule), 0.0);
    EXPECT_EQ(orvReleaseSchedule(schedule), ORV_Success);
}

TEST_F(HostSchedules, TimingFromScheduleOrRunSettings) {
    int ms = 15;
    int32_t always = orvCreateSchedule(0, ORV_SETTINGS_TIMED);
    int32_t onRequest = orvCreateSchedule(0, 0);
    int32_t empty = orvCreateSchedule(0, ORV_SETTINGS_TIMED);
    addCommand(always, sleepMs, &ms);
    addCommand(onRequest, sleepMs, &ms);
    for (int32_t s : {always, onRequest, empty}) EXPECT_EQ(elapsed(s), 0.0);  // before any run

    EXPECT_EQ(orvRunSchedule(always, 0, 0), ORV_Success);
    EXPECT_EQ(orvRunSchedule(onRequest, 0, 0), ORV_Success);
    EXPECT_EQ(orvRunSchedule(empty, 0, 0), ORV_Success);
    EXPECT_GE(elapsed(always), 10.0);
    // Exactly 0, as before any run: an untimed run leaves the elapsed time alone even though it
    // slept.
    EXPECT_EQ(elapsed(onRequest), 0.0);  // not timed
    EXPECT_GE(elapsed(empty), 0.0);      // timed, with nothing to run
    EXPECT_LT(elapsed(empty), 1.0);
    // The run's own settings turn timing on for a schedule that was created without it.
    EXPECT_EQ(orvRunSchedule(onRequest, 0, ORV_SETTINGS_TIMED | 1), ORV_Success);
    double ms1 = elapsed(onRequest);
    EXPECT_GE(ms1, 10.0);
    for (int32_t s : {always, onRequest, empty}) EXPECT_EQ(orvReleaseSchedule(s), ORV_Success);
}

// The elapsed time is in milliseconds with microsecond resolution: a run of 1.5 ms reads 1.5,
// not the whole milliseconds 1.
TEST_F(HostSchedules, ElapsedTimeHasMicrosecondResolution) {
    int us = 1500;
    int32_t schedule = orvCreateSchedule(0, ORV_SETTINGS_TIMED);
    addCommand(schedule, sleepUs, &us);
    int fractional = 0;
    for (int run = 0; run < 3; ++run) {
        ASSERT_EQ(orvRunSchedule(schedule, 0, 0), ORV_Success);
        const double ms = elapsed(schedule);
        EXPECT_GE(ms, 1.5);
        const double micros = ms * 1000;
        // A reading of 1.537 ms gives 1537 and passes; 1.5374 ms would give 1537.4 and miss by
        // 0.4. The tolerance of 0.05 only absorbs floating-point rounding.
        EXPECT_NEAR(micros, std::round(micros), 0.05) << ms << " ms is not whole microseconds";
        // Adds 1 when the reading has a fraction. A single run may happen to take exactly 2 ms, so
        // just one of the three has to be fractional.
        fractional += ms != std::floor(ms);
    }
    EXPECT_GT(fractional, 0) << "every run read whole milliseconds";
    EXPECT_EQ(orvReleaseSchedule(schedule), ORV_Success);
}

TEST_F(HostSchedules, ScheduleProperties) {
    int32_t schedule = orvCreateSchedule(0, 0);
    size_t size = 0;
    // A null value pointer asks for the size alone: 8 bytes, room for one int64_t key. The next
    // call passes that size back in.
    EXPECT_EQ(orvGetScheduleProperty(schedule, OP_Keys, nullptr, &size), ORV_Success);
    EXPECT_EQ(size, 8u);
    int64_t key = 0;
    EXPECT_EQ(orvGetScheduleProperty(schedule, OP_Keys, &key, &size), ORV_Success);
    EXPECT_EQ(key, OP_ElapsedTime);
    char untouched[8] = "abcdefg";
    size = 3;
    // OP_Name returns success yet writes neither the value nor the size, so success alone does not
    // mean the buffer was filled.
    EXPECT_EQ(orvGetScheduleProperty(schedule, OP_Name, untouched, &size), ORV_Success);
    EXPECT_STREQ(untouched, "abcdefg");
    EXPECT_EQ(size, 3u);
    // size is still 3 here, too small for the double that this property returns.
    EXPECT_EQ(orvGetScheduleProperty(schedule, OP_ElapsedTime, untouched, &size),
              ORV_InvalidArgValue);
    EXPECT_EQ(orvGetScheduleProperty(schedule, OP_ElapsedTime, untouched, nullptr),
              ORV_InvalidArgSize);
    EXPECT_EQ(orvReleaseSchedule(schedule), ORV_Success);
}

// Release gives back the schedule's commands too: their identifiers first, the schedule's
// last, so the schedule's identifier is the next one handed out.
TEST_F(HostSchedules, ReleaseGivesBackCommands) {
    int32_t schedule = orvCreateSchedule(0, 0);
    int counter = 0;
    int32_t c1 = addCommand(schedule, increment, &counter);
    int32_t c2 = addCommand(schedule, increment, &counter);
    EXPECT_EQ(orvReleaseSchedule(schedule), ORV_Success);
    EXPECT_EQ(orvReleaseSchedule(schedule), ORV_InvalidSchedule);
    EXPECT_EQ(orvRunSchedule(schedule, 0, 0), ORV_InvalidSchedule);
    // These stale identifiers must be tried before anything new is created, because the calls
    // below hand the same numbers out again.
    EXPECT_EQ(orvFinalizeCommand(c1, {1, 1, 1}, {1, 1, 1}, 0), ORV_InvalidCommand);
    EXPECT_EQ(orvSetCommandScalar(c2, 0, &counter, 0, 0), ORV_InvalidCommand);
    int32_t next = orvCreateSchedule(0, 0);
    EXPECT_EQ(next, schedule);
    // Identifiers come back last released, first reused. The release gave back c1, c2, then the
    // schedule, so creation yields the schedule's, then c2, then c1.
    int32_t command = orvCreateCommand(next, increment, 0);
    EXPECT_EQ(command, c2);
    EXPECT_EQ(orvCreateCommand(next, increment, 0), c1);
    EXPECT_EQ(orvReleaseSchedule(next), ORV_Success);

    // Building and releasing schedules in a loop reuses the same few identifiers.
    for (int round = 0; round < 200; ++round) {
        int32_t s = orvCreateSchedule(0, 0);
        addCommand(s, increment, &counter);
        addCommand(s, increment, &counter);
        ASSERT_EQ(s, schedule);
        ASSERT_EQ(orvReleaseSchedule(s), ORV_Success);
    }
    // No run ever got as far as a command: the only orvRunSchedule here named a released schedule.
    EXPECT_EQ(counter, 0);
}

// Two threads release the same schedule at once: exactly one succeeds, and nothing is freed
// twice (the address sanitizer would report it).
TEST_F(HostSchedules, RacingReleasesOfOneSchedule) {
    int counter = 0;
    for (int round = 0; round < 300; ++round) {
        const int32_t schedule = orvCreateSchedule(0, 0);
        for (int c = 0; c < 4; ++c) addCommand(schedule, increment, &counter);
        std::atomic<int> ready{0};
        std::atomic<int> released{0};
        auto release = [&] {
            ++ready;
            // Each thread spins until both have counted in, so the two releases start as close
            // together as possible. Exactly two callers are needed; with one, this would never
            // end.
            while (ready < 2) {
            }
            if (orvReleaseSchedule(schedule) == ORV_Success) ++released;
        };
        std::thread other(release);
        release();
        // The join must come before released is read and before the locals captured by reference
        // go out of scope.
        other.join();
        ASSERT_EQ(released, 1) << "round " << round;
    }
}

TEST_F(HostSchedules, ConcurrentRunsOfDifferentSchedules) {
    constexpr int kThreads = 4, kRuns = 25;
    // Sized in full up front, because the commands keep pointers to the elements and a growing
    // vector would move them. Each int is changed by one schedule only, so plain ints are enough.
    std::vector<int> counters(kThreads, 0);
    std::vector<int32_t> schedules;
    for (int t = 0; t < kThreads; ++t) {
        schedules.push_back(orvCreateSchedule(0, 0));
        addCommand(schedules[t], increment, &counters[t]);
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRuns; ++r)
                if (orvRunSchedule(schedules[t], 0, 0) != ORV_Success) ++failures;
        });
    // Once all threads are joined, the counters can be read and the schedules released without
    // racing a run.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(counters[t], kRuns);
        EXPECT_EQ(orvReleaseSchedule(schedules[t]), ORV_Success);
    }
}

// A run whose command names a released buffer is refused before any command runs, with a line
// naming the schedule, the command and the argument; so is one whose buffer's identifier went to
// a new buffer since. Bound to a live buffer again, the command runs.
TEST_F(HostSchedules, RunNamingAReleasedBufferIsRefusedBeforeAnyCommandRuns) {
    const orv_shape one{ORV_DataType_I32, 1, {1}, {}};
    for (bool identifierReused : {false, true}) {
        SCOPED_TRACE(identifierReused ? "identifier reused" : "released");
        const int32_t schedule = orvCreateSchedule(0, 0);
        ASSERT_GE(schedule, 0);
        int counter = 0;
        // This command comes first and has a valid argument, so its counter would show it if the
        // refused run had started anything.
        addCommand(schedule, increment, &counter);
        const int32_t buffer = orvCreateBuffer(0, nullptr, 0, one);
        ASSERT_GE(buffer, 0);
        const int32_t command = orvCreateCommand(schedule, increment, 0);
        ASSERT_GE(command, 0);
        ASSERT_EQ(orvSetCommandArgument(command, 0, buffer, 0, 0), ORV_Success);
        ASSERT_EQ(orvFinalizeCommand(command, {1, 1, 1}, {1, 1, 1}, 0), ORV_Success);
        // A good run first proves that the command works while its buffer is alive, so the later
        // refusal can only come from the release.
        ASSERT_EQ(orvRunSchedule(schedule, 0, 0), ORV_Success);
        ASSERT_EQ(counter, 1);

        ASSERT_EQ(orvReleaseBuffer(buffer), ORV_Success);
        const int32_t reused = identifierReused ? orvCreateBuffer(0, nullptr, 0, one) : -1;
        if (identifierReused) {
            // The second pass depends on the new buffer getting the number just released;
            // otherwise it would only repeat the first pass.
            ASSERT_EQ(reused, buffer);
        }
        LogTail log(logFile());
        EXPECT_EQ(orvRunSchedule(schedule, 0, 0), ORV_InvalidCommand);
        EXPECT_EQ(counter, 1);  // not even the first command ran
        const std::string refused = hostLogLine(
            "erro", "runSchedule " + std::to_string(schedule) + ": argument 0 of command " +
                        std::to_string(command) + " names a released buffer");
        const std::vector<std::string> lines = log.lines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& line) { return endsWith(line, refused); }),
                  1);

        const int32_t live = identifierReused ? reused : orvCreateBuffer(0, nullptr, 0, one);
        const int32_t zero = 0;
        ASSERT_EQ(orvFillBuffer(live, &zero, sizeof zero), ORV_Success);
        // Binding again is needed even when live has the same number as before: the old binding
        // belongs to the released buffer, not to whatever holds its identifier now.
        ASSERT_EQ(orvSetCommandArgument(command, 0, live, 0, 0), ORV_Success);
        EXPECT_EQ(orvRunSchedule(schedule, 0, 0), ORV_Success);
        EXPECT_EQ(counter, 2);
        int value = -1;
        ASSERT_EQ(orvCopyBuffer(live, &value, 0), ORV_Success);
        // The buffer was filled with 0 and incremented once, while counter went from 1 to 2 in the
        // same run.
        EXPECT_EQ(value, 1);
        EXPECT_EQ(orvReleaseSchedule(schedule), ORV_Success);
        EXPECT_EQ(orvReleaseBuffer(live), ORV_Success);
    }
}

}  // namespace
