// Schedules run directly through the exported interface (this process logs to a file).
#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <thread>

#include "tests/gpu/execution_support.h"

namespace gpu_test {
namespace {

// Drives schedules through their whole life against the simulated platform: creation, device
// switch, runs on chosen streams, property queries, failures and release. A typical test builds a
// schedule, fills it with helper kernels, resets the simulator's counters or arms a failure, runs,
// and then checks the status, the platform calls, the log lines and the data against a copy
// computed on the host. Identifiers, call counters and armed failures outlive a single call, so
// the tests release the schedules, streams and events they create and reset the counters after
// set-up where exact counts matter. Work that must start with no device selected goes through a
// helper that runs it on a new thread.
class GpuSchedules : public ExecutionTest {};

// Runs `body` on a thread of its own: a thread that never selected a device switches to the
// schedule's device.
template <class Body>
void onNewThread(Body&& body) {
    // The join comes before the return, so a body may capture the caller's locals by reference and
    // the caller may check results straight afterwards. A fatal assertion inside the body leaves
    // only the body; the test itself goes on.
    std::thread thread(std::forward<Body>(body));
    thread.join();
}

TEST_F(GpuSchedules, CreationRefusesWhatIsNoDevice) {
    std::vector<float> host(4, 0.0f);
    int32_t buffer = deviceBuffer(host);
    // Starts the counts afresh after the buffer's creation, so the zero expected below covers the
    // refused calls alone.
    orv_sim_reset();
    onNewThread([&] {
        LogTail log(logFile());
        // Two negatives, a small and a very large positive number, and the identifier of a live
        // buffer: being in use is not enough, the object must be a device.
        for (int32_t device : {-1, 1, INT32_MIN, buffer, 1 << 30})
            EXPECT_EQ(orvCreateSchedule(device, 0), ORV_InvalidDevice) << device;
        EXPECT_TRUE(log.lines().empty());
    });
    // The refusal comes before any device switch. The calls ran on a fresh thread, where a switch
    // would have shown up as a call.
    EXPECT_EQ(calls("cudaSetDevice"), 0);
    EXPECT_EQ(orvReleaseBuffer(buffer), ORV_Success);
}

TEST_F(GpuSchedules, CreationSelectsTheDeviceAndLogsNothing) {
    onNewThread([&] {
        LogTail log(logFile());
        // The first creation on this thread makes the switch; the second finds the device already
        // current. The counter is not reset here, so the expected total of 1 relies on it being
        // zero when the test begins.
        int32_t schedule = orvCreateSchedule(0, 0);
        EXPECT_GE(schedule, 0);
        int32_t again = orvCreateSchedule(0, ORV_SETTINGS_TIMED);
        EXPECT_GE(again, 0);
        EXPECT_TRUE(log.lines().empty());
        EXPECT_EQ(calls("cudaSetDevice"), 1);  // once per thread, not per schedule
        EXPECT_EQ(orvReleaseSchedule(schedule), ORV_Success);
        EXPECT_EQ(orvReleaseSchedule(again), ORV_Success);
    });
}

TEST_F(GpuSchedules, CreationDeviceSwitchFailure) {
    const int32_t next = nextIdentifier();
    // The arguments are the function, which call from now on fails first, how many fail, and the
    // code returned. With 1, 1 only the next switch fails, so the second creation below succeeds.
    ASSERT_EQ(orv_sim_fail("cudaSetDevice", 1, 1, kInjected), 0);
    onNewThread([&] {
        LogTail log(logFile());
        EXPECT_EQ(orvCreateSchedule(0, 0), ORV_InvalidDevice);
        expectLines(log.lines(), {gpuLogLine("erro", "Failed to set CUDA device 0")});
        // The same number as before the failure: a refused creation uses up no identifier. This
        // has to be checked before the next creation, which takes one.
        EXPECT_EQ(nextIdentifier(), next);
        int32_t schedule = orvCreateSchedule(0, 0);
        EXPECT_GE(schedule, 0);
        EXPECT_EQ(orvReleaseSchedule(schedule), ORV_Success);
    });
}

// What a thread that never selected a device does first: switch to the device of the schedule
// or event it addresses. A failed switch stops the call before the platform call it guards,
// with the status of the object addressed, and the same call on that thread then switches and
// succeeds.
TEST_F(GpuSchedules, CallsOnAFreshThreadStopAtAFailedDeviceSwitch) {
    Saxpy saxpy(64);
    const int32_t schedule = orvCreateSchedule(0, 0);
    saxpy.add(schedule);
    const int32_t stream = orvCreateStream(0);
    // Runs on the test's own thread before any failure is armed. It is the first saxpy
    // application, which is why the count of runs below starts at 1.
    ASSERT_EQ(orvRunSchedule(schedule, stream, ORV_SETTINGS_TIMED), ORV_Success);
    const int32_t event = orvCreateEvent(0, 0);
    ASSERT_GE(event, 0);
    double time = -1.0;
    size_t size = sizeof time;
    struct Case {
        const char* name;
        std::function<int32_t()> call;
        const char* guarded;  // the platform call the switch comes before
        int32_t status;
        int runs;  // saxpy applications of a call that succeeds
    };
    // The order matters: the timed run stands directly before the elapsed time query, and the
    // signal before the wait on the same event, so each later case has earlier work to refer to.
    const Case cases[] = {
        {"direct run, default stream", [&] { return orvRunSchedule(schedule, -1, 0); },
         "cuLaunchKernel", ORV_InvalidSchedule, 1},
        {"timed run, own stream",
         [&] { return orvRunSchedule(schedule, stream, ORV_SETTINGS_TIMED); }, "cudaEventRecord",
         ORV_InvalidSchedule, 1},
        {"elapsed time",
         [&] { return orvGetScheduleProperty(schedule, OP_ElapsedTime, &time, &size); },
         "cudaEventElapsedTime", ORV_InvalidSchedule, 0},
        {"signal", [&] { return orvSignalEvent(event); }, "cuEventRecord", ORV_InvalidEvent, 0},
        {"wait", [&] { return orvWaitEvent(event); }, "cuEventSynchronize", ORV_InvalidEvent, 0},
    };
    int runs = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        onNewThread([&] {
            // Armed anew for each case and used up by the first call, so the second call on the
            // same thread can switch.
            ASSERT_EQ(orv_sim_fail("cudaSetDevice", 1, 1, kInjected), 0);
            CallCounts counts{c.guarded};
            {
                LogTail log(logFile());
                EXPECT_EQ(c.call(), c.status);
                const std::vector<std::string> lines = log.lines();
                // Keeps back() from being called on an empty vector. Only the last line is
                // compared, so whatever the call logs before the failure does not matter.
                ASSERT_FALSE(lines.empty());
                EXPECT_TRUE(
                    endsWith(lines.back(), gpuLogLine("erro", "Failed to set CUDA device 0")))
                    << lines.back();
            }
            EXPECT_EQ(counts[c.guarded], 0);
            // Must be on the same thread as the failed call: it shows that the failure did not
            // leave the device marked as selected, since the guarded work now goes through.
            EXPECT_EQ(c.call(), ORV_Success);
        });
        runs += c.runs;
    }
    // The variable began at -1.0, so a positive value shows that the successful query wrote it.
    EXPECT_GT(time, 0.0);
    // One run before the loop plus one successful run in each of the first two cases gives 3
    // applications; the calls stopped at the switch add none.
    saxpy.apply(runs);
    saxpy.expectResult();
    EXPECT_EQ(orvReleaseEvent(event), ORV_Success);
    EXPECT_EQ(orvReleaseStream(stream), ORV_Success);
    EXPECT_EQ(orvReleaseSchedule(schedule), ORV_Success);
}

TEST_F(GpuSchedules, PropertiesFollowTheOutputRule) {
    int32_t schedule = orvCreateSchedule(0, 0);
    {
        LogTail log(logFile());
        size_t size = 0;
        // A null value pointer asks only for the size: 8 bytes, one int64_t key.
        EXPECT_EQ(orvGetScheduleProperty(schedule, OP_Keys, nullptr, &size), ORV_Success);
        EXPECT_EQ(size, 8u);
        int64_t keys[2] = {-1, -1};
        // One byte short of the 8 needed. The call is refused, and neither the size nor the array
        // changes.
        size = 7;
        EXPECT_EQ(orvGetScheduleProperty(schedule, OP_Keys, keys, &size), ORV_InvalidArgValue);
        EXPECT_EQ(size, 7u);
        EXPECT_EQ(keys[0], -1);
        // Offers 16 bytes for an 8-byte answer: the size comes back as 8 and the second element
        // keeps its -1.
        size = sizeof keys;
        EXPECT_EQ(orvGetScheduleProperty(schedule, OP_Keys, keys, &size), ORV_Success);
        EXPECT_EQ(size, 8u);
        EXPECT_EQ(keys[0], OP_ElapsedTime);
        EXPECT_EQ(keys[1], -1);
        double time = -1;
        EXPECT_EQ(orvGetScheduleProperty(schedule, OP_ElapsedTime, &time, nullptr),
                  ORV_InvalidArgSize);
        EXPECT_EQ(time, -1);
        // Four calls, four lines: the refused queries are logged as well as the successful ones.
        expectLines(log.lines(), {info("getScheduleProperty 11"), info("getScheduleProperty 11"),
                                  info("getScheduleProperty 11"), info("getScheduleProperty 30")});
    }
    // Properties a schedule does not answer still return success, leaving value and size as they
    // were. The log shows the property as unsigned, so -5 appears as 4294967291.
    for (int32_t property : {int32_t(OP_Name), int32_t(OP_Value), -5}) {
        LogTail log(logFile());
        unsigned char value[8];
        std::memset(value, 0xEE, sizeof value);
        size_t size = sizeof value;
        EXPECT_EQ(orvGetScheduleProperty(schedule, property, value, &size), ORV_Success);
        EXPECT_EQ(size, sizeof value);
        for (unsigned char byte : value) EXPECT_EQ(byte, 0xEE);
        expectLines(log.lines(), {info("getScheduleProperty " +
                                       std::to_string(static_cast<uint32_t>(property)))});
    }
    EXPECT_EQ(orvReleaseSchedule(schedule), ORV_Success);
}

// The schedule functions log their line before they look the schedule up; a refused
// identifier changes nothing and waits for nothing.
TEST_F(GpuSchedules, IdentifiersThatNameNoScheduleAreRefused) {
    int32_t live = orvCreateSchedule(0, 0);
    int32_t command = orvCreateCommand(live, kernels().saxpy, 0);
    int32_t stream = orvCreateStream(0);
    // Made after the other objects, because a later creation could reuse the released identifier
    // and turn it into a live one.
    const int32_t gone = staleSchedule();
    for (int32_t id : {-1, nextIdentifier(), 0, command, stream, kernels().saxpy, gone}) {
        LogTail log(logFile());
        const std::string n = std::to_string(id);
        EXPECT_EQ(orvRunSchedule(id, stream, 12), ORV_InvalidSchedule) << id;
        double time = 5;
        size_t size = sizeof time;
        EXPECT_EQ(orvGetScheduleProperty(id, OP_ElapsedTime, &time, &size), ORV_InvalidSchedule);
        EXPECT_EQ(time, 5);
        EXPECT_EQ(orvCreateCommand(id, kernels().saxpy, 0), ORV_InvalidSchedule);
        EXPECT_EQ(orvReleaseSchedule(id), ORV_InvalidSchedule) << id;
        // Four calls but three lines: the refused command creation logs nothing.
        expectLines(log.lines(),
                    {info("runSchedule " + n + " - " + std::to_string(stream) + " - 12"),
                     info("getScheduleProperty 30"), info("releaseSchedule " + n)});
    }
    EXPECT_EQ(calls("cudaStreamSynchronize") + calls("cudaDeviceSynchronize"), 0);
    // The stream's identifier was among those passed to orvReleaseSchedule, so this shows that the
    // refused release left the stream alive.
    EXPECT_EQ(orvGetStreamProperty(stream, OP_Value, nullptr, nullptr), ORV_Success);
    EXPECT_EQ(orvReleaseStream(stream), ORV_Success);
    EXPECT_EQ(orvReleaseSchedule(live), ORV_Success);
}

// One row of the stream table: what to pass to the run, the status it should return, and how many
// stream-wide and device-wide waits it should cause.
struct StreamCase {
    const char* what;
    int32_t stream;  // kLive: a live stream
    int32_t expected;
    long long streamSyncs, deviceSyncs;
};

// Placeholders for identifiers known only once the objects exist. Each must be replaced before the
// run: left as it is, a negative number would select the default stream and the case would test
// something else. They must also differ from the literal -1 and INT32_MIN in the table.
constexpr int32_t kLive = -100, kBuffer = -101, kReleased = -102, kEvent = -103, kBeyond = -104,
                  kSchedule = -105;

// Negative or beyond the identifiers handed out means the default stream, with a device-wide
// wait; an identifier in range must name a live stream.
TEST_F(GpuSchedules, StreamIdentifierChoosesTheStream) {
    for (StreamCase c : {
             StreamCase{"live stream", kLive, ORV_Success, 1, 0},
             StreamCase{"minus one", -1, ORV_Success, 0, 1},
             StreamCase{"most negative", INT32_MIN, ORV_Success, 0, 1},
             StreamCase{"beyond", kBeyond, ORV_Success, 0, 1},
             StreamCase{"largest", INT32_MAX, ORV_Success, 0, 1},
             StreamCase{"buffer", kBuffer, ORV_InvalidStream, 0, 0},
             StreamCase{"event", kEvent, ORV_InvalidStream, 0, 0},
             StreamCase{"device", 0, ORV_InvalidStream, 0, 0},
             StreamCase{"schedule", kSchedule, ORV_InvalidStream, 0, 0},
             StreamCase{"released stream", kReleased, ORV_InvalidStream, 0, 0},
         }) {
        SCOPED_TRACE(c.what);
        Saxpy saxpy(64);
        int32_t schedule = orvCreateSchedule(0, 0);
        saxpy.add(schedule);
        int32_t live = orvCreateStream(0);
        int32_t event = orvCreateEvent(0, 0);
        int32_t stream = c.stream;
        // Rows holding -1, 0, INT32_MIN or INT32_MAX match no placeholder and are passed on
        // unchanged.
        if (stream == kLive) stream = live;
        if (stream == kBuffer) stream = saxpy.bx;
        if (stream == kEvent) stream = event;
        if (stream == kSchedule) stream = schedule;
        if (stream == kBeyond) stream = nextIdentifier() + 3;
        // Obtained last, so that no other object is created between the release and the run and
        // takes the identifier over.
        if (stream == kReleased) stream = staleStream();
        orv_sim_reset();
        EXPECT_EQ(orvRunSchedule(schedule, stream, 0), c.expected);
        EXPECT_EQ(calls("cudaStreamSynchronize"), c.streamSyncs);
        EXPECT_EQ(calls("cudaDeviceSynchronize"), c.deviceSyncs);
        // A refused stream stops the run before any launch. The data check below then expects the
        // untouched values, as apply() is skipped.
        EXPECT_EQ(calls("cuLaunchKernel"), c.expected == ORV_Success ? 1 : 0);
        if (c.expected == ORV_Success) saxpy.apply();
        saxpy.expectResult();
        EXPECT_EQ(orvReleaseEvent(event), ORV_Success);
        EXPECT_EQ(orvReleaseStream(live), ORV_Success);
        EXPECT_EQ(orvReleaseSchedule(schedule), ORV_Success);
    }
}

TEST_F(GpuSchedules, RunLogLine) {
    int32_t schedule = orvCreateSchedule(0, 0);
    LogTail log(logFile());
    EXPECT_EQ(orvRunSchedule(schedule, -1, 0x80000000u | ORV_SETTINGS_NO_WAIT), ORV_Success);
    // The settings are logged as one unsigned number, 2147483648 + 8 = 2147483656, while the
    // stream keeps its sign. The extra high bit does not make the run fail.
    expectLines(log.lines(),
                {info("runSchedule " + std::to_string(schedule) + " - -1 - 2147483656")});
    EXPECT_EQ(orvReleaseSchedule(schedule), ORV_Success);
}

// An empty schedule still waits for its stream.
TEST_F(GpuSchedules, EmptyScheduleWaitsForTheStream) {
    int32_t schedule = orvCreateSchedule(0, 0);
    int32_t stream = orvCreateStream(0);
    orv_sim_reset();
    EXPECT_EQ(orvRunSchedule(schedule, stream, 0), ORV_Success);
    EXPECT_EQ(calls("cudaStreamSynchronize"), 1);
    EXPECT_EQ(orvReleaseStream(stream), ORV_Success);
    EXPECT_EQ(orvReleaseSchedule(schedule), ORV_Success);
}

// The no-wait bit is read from the run's settings only: a run with it returns while a kernel is
// still held, and a later waiting run, or a wait for an event, sees the work done.
TEST_F(GpuSchedules, NoWaitReturnsBeforeTheWorkIsDone) {
    for (bool laterRun : {true, false}) {
        SCOPED_TRACE(laterRun ? "a later run waits" : "an event wait waits");
        FlagGate gate;
        Saxpy saxpy(128);
        int32_t schedule = orvCreateSchedule(0, ORV_SETTINGS_NO_WAIT);
        // The gate goes in first, so the saxpy and the signal queue up behind a kernel that is
        // held until open() is called.
        gate.add(schedule);
        saxpy.add(schedule);
        int32_t event = orvCreateEvent(0, 0);
        // The signal is the last command, so waiting for the event also means waiting for the
        // saxpy before it.
        ASSERT_GE(orvCreateSignalCommand(schedule, event, 0, 0), 0);
        int32_t stream = orvCreateStream(0);
        orv_sim_reset();
        ASSERT_EQ(orvRunSchedule(schedule, stream, ORV_SETTINGS_NO_WAIT), ORV_Success);
        // Still 0 after the run has returned: the held kernel has not passed the gate, so the run
        // cannot have waited for it.
        EXPECT_EQ(gate.seenValue(), 0);
        EXPECT_EQ(calls("cudaStreamSynchronize"), 0);
        // Has to come before either wait below, which would otherwise block on the held kernel.
        gate.open();
        if (laterRun) {
            int32_t empty = orvCreateSchedule(0, ORV_SETTINGS_NO_WAIT);
            EXPECT_EQ(orvRunSchedule(empty, stream, 0),
                      ORV_Success);  // the schedule's bit is no run's
            EXPECT_EQ(calls("cudaStreamSynchronize"), 1);
            EXPECT_EQ(orvReleaseSchedule(empty), ORV_Success);
        } else {
            EXPECT_EQ(orvWaitEvent(event), ORV_Success);
        }
        EXPECT_EQ(gate.seenValue(), 1);
        saxpy.apply();
        saxpy.expectResult();
        EXPECT_EQ(orvReleaseSchedule(schedule), ORV_Success);
        EXPECT_EQ(orvReleaseEvent(event), ORV_Success);
        EXPECT_EQ(orvReleaseStream(stream), ORV_Success);
    }
}

// Buffers and scalars, a grid of several blocks of many work-items, and dynamic shared memory:
// every run does the work once more.
TEST_F(GpuSchedules, DirectRunsComputeSaxpyAndBlockReduce) {
    Saxpy saxpy(1000, 0.75f, 128);
    BlockReduce reduce(1000, 64);
    int32_t schedule = orvCreateSchedule(0, 0);
    saxpy.add(schedule);
    reduce.add(schedule);
    int32_t stream = orvCreateStream(0);
    for (int run = 1; run <= 3; ++run) {
        orv_sim_reset();
        // The second run takes the default stream, the others their own. Settings of 0 make each
        // run wait, so one run's work is finished before the next starts on a different stream.
        ASSERT_EQ(orvRunSchedule(schedule, run == 2 ? -1 : stream, 0), ORV_Success);
        // One launch per command. The counters are reset in each pass, so this is 2 per run and
        // not a growing total.
        EXPECT_EQ(calls("cuLaunchKernel"), 2);
        EXPECT_EQ(calls("cudaGraphLaunch"), 0);
        saxpy.apply();
        // Saxpy builds on its previous output, so the host copy is advanced once per run; the
        // reduction gives the same result each time and needs no such step.
        saxpy.expectResult();
        reduce.expectResult();
    }
    EXPECT_EQ(orvReleaseStream(stream), ORV_Success);
    EXPECT_EQ(orvReleaseSchedule(schedule), ORV_Success);
}

// The second of three commands fails: its status comes back at once, the first was queued
// (it is still held, so nothing waited for it), the third never was.
TEST_F(GpuSchedules, FailingCommandStopsTheRunWithoutWaiting) {
    for (bool injected : {false, true}) {
        SCOPED_TRACE(injected ? "the launch fails" : "the sizes are impossible");
        FlagGate gate;
        Saxpy failing(64), third(64);
        int32_t schedule = orvCreateSchedule(0, 0);
        gate.add(schedule);
        int32_t second = failing.add(schedule);
        third.add(schedule);
        if (!injected) {
            // A zero in the first size is accepted when the command is finalized and is refused
            // only by the launch during the run.
            ASSERT_EQ(orvFinalizeCommand(second, {0, 1, 1}, {64, 1, 1}, 0), ORV_Success);
        }
        int32_t stream = orvCreateStream(0);
        orv_sim_reset();
        if (injected) {
            // The gate's launch is the first and succeeds; the second, which belongs to the
            // failing saxpy, gets the injected code. Arming after the reset keeps this count in
            // step with the one checked below.
            ASSERT_EQ(orv_sim_fail("cuLaunchKernel", 2, 1, kInjected), 0);
        }
        LogTail log(logFile());
        EXPECT_EQ(orvRunSchedule(schedule, stream, 0), ORV_InvalidCommand);
        EXPECT_EQ(gate.seenValue(), 0);
        // The failed launch is counted too: the gate and the failing command make 2, and a third
        // would mean that the run had carried on.
        EXPECT_EQ(calls("cuLaunchKernel"), 2);
        EXPECT_EQ(calls("cudaStreamSynchronize") + calls("cudaDeviceSynchronize"), 0);
        std::vector<std::string> lines = log.lines();
        ASSERT_EQ(lines.size(), 4u);  // the run, two commands, the failure
        EXPECT_TRUE(
            endsWith(lines[3], driverErrorLine(injected ? kInjected : CUDA_ERROR_INVALID_VALUE)))
            << lines[3];
        gate.open();
        int32_t empty = orvCreateSchedule(0, 0);
        // An empty schedule run with waiting on the same stream drains it, so the gate's value and
        // the unchanged data can be read without a race.
        EXPECT_EQ(orvRunSchedule(empty, stream, 0), ORV_Success);
        EXPECT_EQ(gate.seenValue(), 1);
        failing.expectResult();
        third.expectResult();  // both unchanged
        EXPECT_EQ(orvReleaseSchedule(empty), ORV_Success);
        EXPECT_EQ(orvReleaseSchedule(schedule), ORV_Success);
        EXPECT_EQ(orvReleaseStream(stream), ORV_Success);
    }
}

struct SyncFailure {
    const char* function;
    bool defaultStream;
};

TEST_F(GpuSchedules, WaitFailures) {
    for (SyncFailure c : {SyncFailure{"cudaStreamSynchronize", false},
                          SyncFailure{"cudaDeviceSynchronize", true}}) {
        SCOPED_TRACE(c.function);
        Saxpy saxpy(64);
        int32_t schedule = orvCreateSchedule(0, 0);
        saxpy.add(schedule);
        // The default stream is waited for through the whole device, a stream of one's own through
        // the stream call, so this choice decides which of the two failures is met.
        int32_t stream = c.defaultStream ? -1 : orvCreateStream(0);
        ASSERT_EQ(orv_sim_fail(c.function, 1, 1, kInjected), 0);
        {
            LogTail log(logFile());
            // Only the wait fails: the kernel was launched already, and its work still counts.
            EXPECT_EQ(orvRunSchedule(schedule, stream, 0), ORV_InvalidStream);
            std::vector<std::string> lines = log.lines();
            ASSERT_FALSE(lines.empty());
            EXPECT_TRUE(endsWith(lines.back(), runtimeErrorLine(kInjected))) << lines.back();
        }
        EXPECT_EQ(orvRunSchedule(schedule, stream, 0), ORV_Success);
        // Two applications, one from the run whose wait failed and one from the run after it.
        saxpy.apply(2);
        saxpy.expectResult();
        if (!c.defaultStream) {
            EXPECT_EQ(orvReleaseStream(stream), ORV_Success);
        }
        EXPECT_EQ(orvReleaseSchedule(schedule), ORV_Success);
    }
}

// Releasing gives back the commands' identifiers and then the schedule's, so the schedule's is
// the next one reused; the commands are no commands any more.
TEST_F(GpuSchedules, ReleaseGivesBackCommandsFirstAndTheScheduleLast) {
    int32_t schedule = orvCreateSchedule(0, 0);
    Saxpy saxpy(64);
    std::vector<int32_t> commands{saxpy.add(schedule), saxpy.add(schedule), saxpy.add(schedule)};
    {
        LogTail log(logFile());
        EXPECT_EQ(orvReleaseSchedule(schedule), ORV_Success);
        expectLines(log.lines(), {info("releaseSchedule " + std::to_string(schedule))});
    }
    int value = 0;
    for (int32_t command : commands) {
        // The commands went with their schedule, so each function that takes a command must now
        // refuse these identifiers.
        EXPECT_EQ(orvSetCommandArgument(command, 0, saxpy.bx, 0, 0), ORV_InvalidCommand);
        EXPECT_EQ(orvSetCommandScalar(command, 0, &value, 0, 0), ORV_InvalidCommand);
        EXPECT_EQ(orvFinalizeCommand(command, {1, 1, 1}, {1, 1, 1}, 0), ORV_InvalidCommand);
        EXPECT_EQ(orvGetCommandProperty(command, OP_Keys, nullptr, nullptr), ORV_InvalidCommand);
    }
    EXPECT_EQ(orvReleaseSchedule(schedule), ORV_InvalidSchedule);
    std::vector<int32_t> reused;
    // Events serve as probes for the freed identifiers: three commands and one schedule make four.
    // They are all held until the end, since releasing one inside the loop would hand the same
    // identifier out again.
    for (int i = 0; i < 4; ++i) reused.push_back(orvCreateEvent(0, 0));
    EXPECT_EQ(reused[0], schedule);
    std::vector<int32_t> rest(reused.begin() + 1, reused.end());
    // The order in which the commands' identifiers come back is left open; only the set is
    // compared, so both sides are sorted.
    std::sort(rest.begin(), rest.end());
    std::vector<int32_t> sorted = commands;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(rest, sorted);
    releaseEvents(reused);
}

// A released schedule's identifier reused by a new schedule names the new one only.
TEST_F(GpuSchedules, ReusedIdentifierNamesTheNewSchedule) {
    Saxpy saxpy(64);
    int32_t old = orvCreateSchedule(0, 0);
    // Gives the old schedule a command whose launch or changed data would show if anything of it
    // survived under the reused identifier.
    saxpy.add(old);
    ASSERT_EQ(orvReleaseSchedule(old), ORV_Success);
    int32_t fresh = orvCreateSchedule(0, 0);
    // The rest of the test means something only if the identifier really was reused, hence the
    // fatal assertion. Nothing may be created between the release and this creation.
    ASSERT_EQ(fresh, old);
    orv_sim_reset();
    EXPECT_EQ(orvRunSchedule(fresh, -1, 0), ORV_Success);
    EXPECT_EQ(calls("cuLaunchKernel"), 0);  // the old schedule's command is gone
    saxpy.expectResult();
    EXPECT_EQ(orvReleaseSchedule(fresh), ORV_Success);
}

}  // namespace
}  // namespace gpu_test
