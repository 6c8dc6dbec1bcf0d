// Kernel, signal and wait commands through the exported interface (this process logs to a
// file).
#include <cstring>
#include <thread>

#include "tests/gpu/execution_support.h"

namespace gpu_test {
namespace {

// A schedule of device 0 and a few objects of other kinds, to pass where a command, schedule,
// kernel, buffer or event is expected.
class GpuCommands : public ExecutionTest {
protected:
    void SetUp() override {
        ExecutionTest::SetUp();
        schedule = orvCreateSchedule(0, 0);
        ASSERT_GE(schedule, 0);
        buffer = deviceBuffer(host);
        ASSERT_GE(buffer, 0);
        event = orvCreateEvent(0, 0);
        ASSERT_GE(event, 0);
        orv_sim_reset();
    }
    void TearDown() override {
        orvReleaseEvent(event);
        orvReleaseBuffer(buffer);
        orvReleaseSchedule(schedule);
        ExecutionTest::TearDown();
    }

    std::vector<float> host = std::vector<float>(8, 1.0f);
    int32_t schedule = -1, buffer = -1, event = -1;
};

struct CreateCase {
    const char* what;
    int32_t schedule, kernel;
    int32_t expected;
};

// The schedule is checked before the kernel, and only live objects of the right kind pass.
TEST_F(GpuCommands, KernelCommandCreationChecksScheduleThenKernel) {
    const int32_t saxpy = kernels().saxpy, bad = 1 << 30;
    const int32_t released = staleSchedule();
    const int32_t fresh = nextIdentifier();
    for (CreateCase c : {
             CreateCase{"both invalid", bad, bad, ORV_InvalidSchedule},
             CreateCase{"negative schedule", -1, saxpy, ORV_InvalidSchedule},
             CreateCase{"schedule not handed out", fresh, saxpy, ORV_InvalidSchedule},
             CreateCase{"kernel as schedule", saxpy, saxpy, ORV_InvalidSchedule},
             CreateCase{"device as schedule", 0, saxpy, ORV_InvalidSchedule},
             CreateCase{"buffer as schedule", buffer, saxpy, ORV_InvalidSchedule},
             CreateCase{"released schedule", released, saxpy, ORV_InvalidSchedule},
             CreateCase{"negative kernel", schedule, -1, ORV_InvalidKernel},
             CreateCase{"kernel not handed out", schedule, fresh, ORV_InvalidKernel},
             CreateCase{"schedule as kernel", schedule, schedule, ORV_InvalidKernel},
             CreateCase{"buffer as kernel", schedule, buffer, ORV_InvalidKernel},
             CreateCase{"event as kernel", schedule, event, ORV_InvalidKernel},
         }) {
        LogTail log(logFile());
        EXPECT_EQ(orvCreateCommand(c.schedule, c.kernel, 0), c.expected) << c.what;
        EXPECT_TRUE(log.lines().empty()) << c.what;
    }
    EXPECT_EQ(nextIdentifier(), fresh);  // nothing was named
    // Nothing was appended either: the schedule runs no kernel.
    EXPECT_EQ(orvRunSchedule(schedule, -1, 0), ORV_Success);
    EXPECT_EQ(calls("cuLaunchKernel"), 0);
}

TEST_F(GpuCommands, KernelCommandCreationLogsNothing) {
    LogTail log(logFile());
    int32_t command = orvCreateCommand(schedule, kernels().saxpy, 0);
    EXPECT_GE(command, 0);
    EXPECT_TRUE(log.lines().empty());
}

// A command released with its schedule is no command any more.
TEST_F(GpuCommands, CommandsOfAReleasedScheduleAreRefused) {
    int value = 1;
    const int32_t gone = staleCommand();
    LogTail log(logFile());
    EXPECT_EQ(orvSetCommandArgument(gone, 0, buffer, 0, 0), ORV_InvalidCommand);
    EXPECT_EQ(orvSetCommandScalar(gone, 0, &value, 0, 0), ORV_InvalidCommand);
    EXPECT_EQ(orvGetCommandProperty(gone, OP_ElapsedTime, nullptr, nullptr), ORV_InvalidCommand);
    EXPECT_TRUE(log.lines().empty());
}

struct BindCase {
    const char* what;
    int32_t command;  // -2: the fixture's command
    int32_t index;
    int32_t buffer;  // -2: the fixture's buffer
    int32_t expected;
};

// The command is checked first, then the buffer, the index last; nothing is logged.
TEST_F(GpuCommands, ArgumentBindingOrderOfChecks) {
    const int32_t command = orvCreateCommand(schedule, kernels().saxpy, 0);
    ASSERT_GE(command, 0);
    const int32_t bad = 1 << 30, releasedBuffer = staleBuffer();
    for (BindCase c : {
             BindCase{"invalid command and buffer", -1, 0, -1, ORV_InvalidCommand},
             BindCase{"invalid command, bad index", bad, 64, buffer, ORV_InvalidCommand},
             BindCase{"schedule as command", schedule, 0, buffer, ORV_InvalidCommand},
             BindCase{"buffer as command", buffer, 0, buffer, ORV_InvalidCommand},
             BindCase{"invalid buffer, index 64", command, 64, -1, ORV_InvalidBuffer},
             BindCase{"released buffer", command, 0, releasedBuffer, ORV_InvalidBuffer},
             BindCase{"command as buffer", command, 0, command, ORV_InvalidBuffer},
             BindCase{"event as buffer", command, 0, event, ORV_InvalidBuffer},
             BindCase{"device as buffer", command, 0, 0, ORV_InvalidBuffer},
             BindCase{"index 64", command, 64, buffer, ORV_InvalidArgIndex},
             BindCase{"index -1", command, -1, buffer, ORV_InvalidArgIndex},
             BindCase{"index 63", command, 63, buffer, ORV_Success},
             BindCase{"index 0", command, 0, buffer, ORV_Success},
         }) {
        LogTail log(logFile());
        EXPECT_EQ(orvSetCommandArgument(c.command, c.index, c.buffer, 7, 0), c.expected) << c.what;
        EXPECT_TRUE(log.lines().empty()) << c.what;
    }
}

TEST_F(GpuCommands, ScalarBindingOrderOfChecks) {
    const int32_t command = orvCreateCommand(schedule, kernels().saxpy, 0);
    int value = 5;
    LogTail log(logFile());
    EXPECT_EQ(orvSetCommandScalar(-1, 64, &value, 0, 0), ORV_InvalidCommand);
    EXPECT_EQ(orvSetCommandScalar(buffer, 0, &value, 0, 0), ORV_InvalidCommand);
    EXPECT_EQ(orvSetCommandScalar(schedule, 0, &value, 0, 0), ORV_InvalidCommand);
    for (uint32_t settings : {0u, ORV_ARG_CONSTANT}) {
        EXPECT_EQ(orvSetCommandScalar(command, 64, &value, 0, settings), ORV_InvalidArgIndex);
        EXPECT_EQ(orvSetCommandScalar(command, -1, &value, 0, settings), ORV_InvalidArgIndex);
    }
    // A null scalar could not be read at launch; it is refused before it is logged.
    EXPECT_EQ(orvSetCommandScalar(command, 0, nullptr, 0, 0), ORV_InvalidArgValue);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(orvSetCommandScalar(command, 63, &value, 0, 0), ORV_Success);
}

struct ScalarLogCase {
    int32_t index;
    int32_t value;
    uint32_t settings;
    const char* line;
};

// The log shows the index and the scalar's first four bytes as a signed integer.
TEST_F(GpuCommands, ScalarLogLines) {
    const int32_t command = orvCreateCommand(schedule, kernels().saxpy, 0);
    for (ScalarLogCase c : {
             ScalarLogCase{3, 42, ORV_ARG_CONSTANT, "Set scalar constant: 3 = 42"},
             ScalarLogCase{3, 42, 0, "Set scalar value: 3 = 42"},
             ScalarLogCase{63, -7, 0, "Set scalar value: 63 = -7"},
             ScalarLogCase{0, -7, ORV_ARG_CONSTANT | 8u, "Set scalar constant: 0 = -7"},
         }) {
        LogTail log(logFile());
        int32_t value = c.value;
        EXPECT_EQ(orvSetCommandScalar(command, c.index, &value, 9, c.settings), ORV_Success);
        expectLines(log.lines(), {info(c.line)});
    }
    LogTail log(logFile());
    float one = 1.0f;
    EXPECT_EQ(orvSetCommandScalar(command, 1, &one, 0, 0), ORV_Success);
    expectLines(log.lines(), {info("Set scalar value: 1 = 1065353216")});
}

TEST_F(GpuCommands, FinalizeLogsBeforeItChecksTheCommand) {
    const int32_t command = orvCreateCommand(schedule, kernels().saxpy, 0);
    const int32_t gonesCommand = staleCommand();
    struct Case {
        int32_t command;
        orv_dim3 grid, block;
        uint32_t shared;
        int32_t expected;
        std::string line;
    };
    for (const Case& c : {
             Case{command,
                  {4, 1, 1},
                  {256, 1, 1},
                  0,
                  ORV_Success,
                  "finalizeCommand " + std::to_string(command) +
                      " - { 4, 1, 1 } - { 256, 1, 1 } - 0"},
             Case{-1,
                  {1, 2, 3},
                  {4, 5, 6},
                  7,
                  ORV_InvalidCommand,
                  "finalizeCommand -1 - { 1, 2, 3 } - { 4, 5, 6 } - 7"},
             Case{schedule,
                  {1, 1, 1},
                  {1, 1, 1},
                  0,
                  ORV_InvalidCommand,
                  "finalizeCommand " + std::to_string(schedule) +
                      " - { 1, 1, 1 } - { 1, 1, 1 } - 0"},
             Case{gonesCommand,
                  {1, 1, 1},
                  {1, 1, 1},
                  0,
                  ORV_InvalidCommand,
                  "finalizeCommand " + std::to_string(gonesCommand) +
                      " - { 1, 1, 1 } - { 1, 1, 1 } - 0"},
             // Nothing is validated here, and the extents print unsigned.
             Case{command,
                  {4294967295u, 0, 1},
                  {0, 1, 2},
                  4294967295u,
                  ORV_Success,
                  "finalizeCommand " + std::to_string(command) +
                      " - { 4294967295, 0, 1 } - { 0, 1, 2 } - 4294967295"},
         }) {
        LogTail log(logFile());
        EXPECT_EQ(orvFinalizeCommand(c.command, c.grid, c.block, c.shared), c.expected) << c.line;
        expectLines(log.lines(), {info(c.line)});
    }
}

TEST_F(GpuCommands, CommandProperties) {
    const int32_t command = orvCreateCommand(schedule, kernels().saxpy, ORV_SETTINGS_TIMED);
    LogTail log(logFile());
    EXPECT_EQ(commandTime(command), 0.0);
    size_t size = 0;
    EXPECT_EQ(orvGetCommandProperty(command, OP_Keys, nullptr, &size), ORV_Success);
    EXPECT_EQ(size, 8u);
    int64_t keys[2] = {-1, -1};
    size = 7;
    EXPECT_EQ(orvGetCommandProperty(command, OP_Keys, keys, &size), ORV_InvalidArgValue);
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(keys[0], -1);
    size = sizeof keys;
    EXPECT_EQ(orvGetCommandProperty(command, OP_Keys, keys, &size), ORV_Success);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(keys[0], OP_ElapsedTime);
    EXPECT_EQ(keys[1], -1);
    double time = 0;
    EXPECT_EQ(orvGetCommandProperty(command, OP_ElapsedTime, &time, nullptr), ORV_InvalidArgSize);
    for (int32_t property : {int32_t(OP_Name), int32_t(OP_Value), -5}) {
        unsigned char value[8];
        std::memset(value, 0xCD, sizeof value);
        size = sizeof value;
        EXPECT_EQ(orvGetCommandProperty(command, property, value, &size), ORV_Success);
        EXPECT_EQ(size, sizeof value);
        for (unsigned char byte : value) EXPECT_EQ(byte, 0xCD);
    }
    for (int32_t id : {-1, nextIdentifier(), schedule, buffer, event})
        EXPECT_EQ(orvGetCommandProperty(id, OP_ElapsedTime, &time, &size), ORV_InvalidCommand);
    EXPECT_TRUE(log.lines().empty());
}

// Refused bindings leave the command as it was: the launch still uses what was bound before.
TEST_F(GpuCommands, RefusedBindingsChangeNothing) {
    Saxpy saxpy(200);
    std::vector<float> other(200, 100.0f);
    int32_t otherBuffer = deviceBuffer(other);
    const int32_t command = saxpy.add(schedule);
    float bigger = 1000.0f;
    EXPECT_EQ(orvSetCommandArgument(command, 1, -1, 0, 0), ORV_InvalidBuffer);
    EXPECT_EQ(orvSetCommandArgument(command, 1, staleBuffer(), 0, 0), ORV_InvalidBuffer);
    EXPECT_EQ(orvSetCommandArgument(command, 1, event, 0, 0), ORV_InvalidBuffer);
    EXPECT_EQ(orvSetCommandArgument(command, 64, otherBuffer, 0, 0), ORV_InvalidArgIndex);
    EXPECT_EQ(orvSetCommandArgument(command, -1, otherBuffer, 0, 0), ORV_InvalidArgIndex);
    EXPECT_EQ(orvSetCommandScalar(command, 64, &bigger, 0, 0), ORV_InvalidArgIndex);
    EXPECT_EQ(orvSetCommandScalar(command, -1, &bigger, 0, 0), ORV_InvalidArgIndex);
    EXPECT_EQ(orvSetCommandScalar(command, 2, nullptr, 0, 0), ORV_InvalidArgValue);
    ASSERT_EQ(orvRunSchedule(schedule, -1, 0), ORV_Success);
    saxpy.apply();
    saxpy.expectResult();
    EXPECT_EQ(readBack(otherBuffer, 200), other);
    EXPECT_EQ(orvReleaseBuffer(otherBuffer), ORV_Success);
}

// A constant goes to its own table: the kernel keeps the value bound at the same index.
TEST_F(GpuCommands, ConstantsNeverReachTheKernel) {
    Saxpy saxpy(100, 2.0f);
    const int32_t command = saxpy.add(schedule);
    float constant = 50.0f;
    EXPECT_EQ(orvSetCommandScalar(command, 2, &constant, 0, ORV_ARG_CONSTANT), ORV_Success);
    ASSERT_EQ(orvRunSchedule(schedule, -1, 0), ORV_Success);
    saxpy.apply(1, 2.0f);
    saxpy.expectResult();
}

// Scalars are read through the caller's pointer at each launch; sizes finalized again apply to
// the next run.
TEST_F(GpuCommands, DirectRunsReadScalarsAndSizesAsTheyAreNow) {
    Saxpy saxpy(256, 1.5f);
    const int32_t command = saxpy.add(schedule);
    ASSERT_EQ(orvRunSchedule(schedule, -1, 0), ORV_Success);
    saxpy.apply(1, 1.5f);
    saxpy.a = -3.0f;
    ASSERT_EQ(orvRunSchedule(schedule, -1, 0), ORV_Success);
    saxpy.apply(1, -3.0f);
    saxpy.expectResult();
    // Half the grid: only the first 128 elements change.
    ASSERT_EQ(orvFinalizeCommand(command, {2, 1, 1}, {64, 1, 1}, 0), ORV_Success);
    ASSERT_EQ(orvRunSchedule(schedule, -1, 0), ORV_Success);
    for (int i = 0; i < 128; ++i) saxpy.reference[i] += -3.0f * saxpy.x[i];
    saxpy.expectResult();
}

// A size the device cannot run is accepted by finalize and reported by the launch.
TEST_F(GpuCommands, ImpossibleSizesFailAtTheLaunch) {
    Saxpy saxpy(64);
    const int32_t command = saxpy.add(schedule);
    ASSERT_EQ(orvFinalizeCommand(command, {0, 1, 1}, {64, 1, 1}, 0), ORV_Success);
    LogTail log(logFile());
    EXPECT_EQ(orvRunSchedule(schedule, -1, 0), ORV_InvalidCommand);
    std::vector<std::string> lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(endsWith(lines.back(), driverErrorLine(CUDA_ERROR_INVALID_VALUE))) << lines.back();
    saxpy.expectResult();  // unchanged
}

TEST_F(GpuCommands, SignalCommandLogsBeforeItChecksTheSchedule) {
    for (int32_t id : {-1, buffer, staleSchedule()}) {
        LogTail log(logFile());
        EXPECT_EQ(orvCreateSignalCommand(id, event, 7, 0), ORV_InvalidSchedule);
        expectLines(log.lines(), {info("createSignalCommand " + std::to_string(id) + " - " +
                                       std::to_string(event) + " - 7")});
    }
    EXPECT_EQ(calls("cudaEventCreateWithFlags"), 0);
}

TEST_F(GpuCommands, SignalCommandOfAnEventMakesNoEvent) {
    const std::vector<int32_t> drained = drainFreeIdentifiers();
    const int32_t next = nextIdentifier();
    LogTail log(logFile());
    int32_t command = orvCreateSignalCommand(schedule, event, -3, 0);
    EXPECT_EQ(command, next);
    expectLines(log.lines(), {info("createSignalCommand " + std::to_string(schedule) + " - " +
                                   std::to_string(event) + " - -3")});
    EXPECT_EQ(calls("cudaEventCreateWithFlags"), 0);
    EXPECT_EQ(nextIdentifier(), next + 1);  // one identifier, the command's
    releaseEvents(drained);
}

// An identifier that names no event gives the command an event of its own: two identifiers
// are taken, the event's first. Released with the schedule, that event is destroyed.
TEST_F(GpuCommands, SignalCommandWithoutEventMakesItsOwn) {
    int32_t own = orvCreateSchedule(0, 0);
    const std::vector<int32_t> drained = drainFreeIdentifiers();
    const int32_t next = nextIdentifier();
    orv_sim_reset();
    int32_t command = orvCreateSignalCommand(own, -1, 0, 0);
    EXPECT_EQ(command, next + 1);
    EXPECT_EQ(nextIdentifier(), next + 2);
    EXPECT_EQ(calls("cudaEventCreateWithFlags"), 1);
    const int32_t ownEvent = next;
    EXPECT_EQ(orvSignalEvent(ownEvent), ORV_Success);  // the first identifier names the event
    releaseEvents(drained);

    // The command records that very event: waiting for it waits for the kernel before it.
    FlagGate gate;
    int32_t gated = orvCreateSchedule(0, 0);
    gate.add(gated);
    int32_t stream = orvCreateStream(0);
    ASSERT_EQ(orvRunSchedule(gated, stream, ORV_SETTINGS_NO_WAIT), ORV_Success);
    ASSERT_EQ(orvRunSchedule(own, stream, ORV_SETTINGS_NO_WAIT), ORV_Success);
    EXPECT_EQ(gate.seenValue(), 0);
    std::thread opener([&] { gate.open(); });
    EXPECT_EQ(orvWaitEvent(ownEvent), ORV_Success);
    EXPECT_EQ(gate.seenValue(), 1);
    opener.join();

    const long long destroyed = calls("cudaEventDestroy");
    EXPECT_EQ(orvReleaseSchedule(own), ORV_Success);
    EXPECT_EQ(calls("cudaEventDestroy"), destroyed + 1);
    EXPECT_EQ(orvSignalEvent(ownEvent), ORV_InvalidEvent);
    EXPECT_EQ(orvReleaseSchedule(gated), ORV_Success);
    EXPECT_EQ(orvReleaseStream(stream), ORV_Success);
}

// Only an identifier never handed out gives the command an event of its own. One handed out
// must name a live event: another kind of object, or a released event, is refused, with nothing
// made and nothing logged beyond the call's line.
TEST_F(GpuCommands, SignalCommandRefusesHandedOutIdentifiersThatNameNoEvent) {
    int32_t stream = orvCreateStream(0);
    for (int32_t id : {buffer, 0, stream, schedule, staleEvent()}) {
        orv_sim_reset();
        const int32_t next = nextIdentifier();
        LogTail log(logFile());
        EXPECT_EQ(orvCreateSignalCommand(schedule, id, 5, 0), ORV_InvalidEvent) << id;
        expectLines(log.lines(), {info("createSignalCommand " + std::to_string(schedule) + " - " +
                                       std::to_string(id) + " - 5")});
        EXPECT_EQ(calls("cudaEventCreateWithFlags"), 0) << id;
        EXPECT_EQ(nextIdentifier(), next) << id;
    }
    for (int32_t id : {-1, INT32_MIN, nextIdentifier(), 1 << 30}) {
        orv_sim_reset();
        EXPECT_GE(orvCreateSignalCommand(schedule, id, 0, 0), 0) << id;
        EXPECT_EQ(calls("cudaEventCreateWithFlags"), 1) << id;
    }
    orv_sim_reset();
    EXPECT_EQ(orvRunSchedule(schedule, -1, 0), ORV_Success);
    EXPECT_EQ(calls("cudaEventRecord"), 4);  // only the four commands made
    EXPECT_EQ(readBack(buffer, host.size()), host);
    EXPECT_EQ(orvReleaseStream(stream), ORV_Success);
}

// The host may release the event a signal command made for itself, and its identifier and
// platform handle then go to the next event made. Releasing the schedule leaves that event
// alone: ownership goes with the event's record, not with whatever handle an identifier holds.
TEST_F(GpuCommands, ReleasingAScheduleLeavesTheHostsEventOnAReusedIdentifier) {
    int32_t own = orvCreateSchedule(0, 0);
    const std::vector<int32_t> drained = drainFreeIdentifiers();
    const int32_t command = orvCreateSignalCommand(own, -1, 0, 0);
    ASSERT_GE(command, 0);
    const int32_t ownEvent = command - 1;  // taken just before the command's
    releaseEvents(drained);
    ASSERT_EQ(orvReleaseEvent(ownEvent), ORV_Success);
    const long long live = liveEventCalls();
    const int32_t hosts = orvCreateEvent(0, 0);
    EXPECT_EQ(hosts, ownEvent);
    EXPECT_EQ(orvReleaseSchedule(own), ORV_Success);
    EXPECT_EQ(liveEventCalls(), live);  // the command's own event went, the host's stays
    EXPECT_EQ(orvSignalEvent(hosts), ORV_Success);
    EXPECT_EQ(orvWaitEvent(hosts), ORV_Success);
    EXPECT_EQ(orvReleaseEvent(hosts), ORV_Success);
    EXPECT_EQ(liveEventCalls(), live - 1);
}

// A command that names an event keeps it alive. A wait on the event another schedule's signal
// command made still works after that schedule is released; the event goes with the last
// command that names it. An event of the host's released while commands name it likewise
// lives until the last of them goes, and its identifier is free at once.
TEST_F(GpuCommands, CommandsKeepTheEventsTheyNameAlive) {
    const long long live = liveEventCalls();
    int32_t producer = orvCreateSchedule(0, 0);
    int32_t consumer = orvCreateSchedule(0, 0);
    const std::vector<int32_t> drained = drainFreeIdentifiers();
    const int32_t signal = orvCreateSignalCommand(producer, -1, 0, 0);
    ASSERT_GE(signal, 0);
    const int32_t made = signal - 1;  // taken just before the command's
    releaseEvents(drained);
    ASSERT_GE(orvCreateWaitCommand(consumer, made, 0, 0), 0);
    ASSERT_GE(orvCreateWaitCommand(consumer, event, 0, 0), 0);
    int32_t stream = orvCreateStream(0);
    ASSERT_EQ(orvRunSchedule(producer, stream, 0), ORV_Success);
    EXPECT_EQ(orvReleaseSchedule(producer), ORV_Success);
    EXPECT_EQ(orvSignalEvent(made), ORV_InvalidEvent);  // its identifier went with the schedule
    EXPECT_EQ(liveEventCalls(), live + 1);              // the event did not
    EXPECT_EQ(orvReleaseEvent(event), ORV_Success);
    EXPECT_EQ(orvSignalEvent(event), ORV_InvalidEvent);
    EXPECT_EQ(liveEventCalls(), live + 1);
    const long long waits = calls("cudaStreamWaitEvent");
    EXPECT_EQ(orvRunSchedule(consumer, stream, 0), ORV_Success);
    EXPECT_EQ(calls("cudaStreamWaitEvent"), waits + 2);
    EXPECT_EQ(orvReleaseSchedule(consumer), ORV_Success);
    EXPECT_EQ(liveEventCalls(), live - 1);  // both went with the last command naming them
    event = -1;
    EXPECT_EQ(orvReleaseStream(stream), ORV_Success);
}

TEST_F(GpuCommands, SignalCommandEventCreationFailure) {
    const int32_t next = nextIdentifier();
    ASSERT_EQ(orv_sim_fail("cudaEventCreateWithFlags", 1, 1, kInjected), 0);
    {
        LogTail log(logFile());
        EXPECT_EQ(orvCreateSignalCommand(schedule, -1, 4, 0), ORV_InvalidEvent);
        expectLines(log.lines(),
                    {info("createSignalCommand " + std::to_string(schedule) + " - -1 - 4"),
                     runtimeErrorLine(kInjected)});
    }
    EXPECT_EQ(nextIdentifier(), next);  // neither identifier was taken
    EXPECT_EQ(orvRunSchedule(schedule, -1, 0), ORV_Success);
    EXPECT_EQ(calls("cudaEventRecord"), 0);  // and no command was appended
    EXPECT_GE(orvCreateSignalCommand(schedule, -1, 4, 0), 0);
    EXPECT_EQ(calls("cudaEventCreateWithFlags"), 2);  // the failed one made nothing to destroy
    EXPECT_EQ(calls("cudaEventDestroy"), 0);
}

TEST_F(GpuCommands, WaitCommandChecksScheduleThenEvent) {
    struct Case {
        int32_t schedule, event, expected;
    };
    for (Case c :
         {Case{-1, -1, ORV_InvalidSchedule}, Case{buffer, event, ORV_InvalidSchedule},
          Case{staleSchedule(), event, ORV_InvalidSchedule}, Case{schedule, -1, ORV_InvalidEvent},
          Case{schedule, buffer, ORV_InvalidEvent}, Case{schedule, 0, ORV_InvalidEvent},
          Case{schedule, staleEvent(), ORV_InvalidEvent},
          Case{schedule, 1 << 30, ORV_InvalidEvent}}) {
        LogTail log(logFile());
        EXPECT_EQ(orvCreateWaitCommand(c.schedule, c.event, 11, 0), c.expected);
        expectLines(log.lines(), {info("createWaitCommand " + std::to_string(c.schedule) + " - " +
                                       std::to_string(c.event) + " - 11")});
    }
    EXPECT_EQ(liveEventCalls(), 0);  // a wait command never makes an event
    EXPECT_GE(orvCreateWaitCommand(schedule, event, 11, 0), 0);
}

// A signal command on one stream and a wait command on another order their kernels: the
// second stream's saxpy reads what the first stream's saxpy wrote, after a held kernel.
TEST_F(GpuCommands, SignalAndWaitOrderWorkAcrossStreams) {
    Saxpy first(256, 1.0f);
    std::vector<float> zeros(256, 0.0f);
    // second: y2 = 1 * y1 + 0, where y1 is the first saxpy's result.
    FlagGate gate;
    int32_t producer = orvCreateSchedule(0, 0);
    int32_t consumer = orvCreateSchedule(0, 0);
    gate.add(producer);
    first.add(producer);
    ASSERT_GE(orvCreateSignalCommand(producer, event, 1, 0), 0);
    ASSERT_GE(orvCreateWaitCommand(consumer, event, 1, 0), 0);
    int32_t y2 = deviceBuffer(zeros);
    int32_t command = orvCreateCommand(consumer, kernels().saxpy, 0);
    float one = 1.0f;
    ASSERT_EQ(orvSetCommandArgument(command, 0, first.by, 0, 0), ORV_Success);
    ASSERT_EQ(orvSetCommandArgument(command, 1, y2, 0, 0), ORV_Success);
    ASSERT_EQ(orvSetCommandScalar(command, 2, &one, 0, 0), ORV_Success);
    ASSERT_EQ(orvSetCommandScalar(command, 3, &first.n, 0, 0), ORV_Success);
    ASSERT_EQ(orvFinalizeCommand(command, first.grid(), first.blockSize(), 0), ORV_Success);
    int32_t s1 = orvCreateStream(0), s2 = orvCreateStream(0);
    ASSERT_EQ(orvRunSchedule(producer, s1, ORV_SETTINGS_NO_WAIT), ORV_Success);
    ASSERT_EQ(orvRunSchedule(consumer, s2, ORV_SETTINGS_NO_WAIT), ORV_Success);
    EXPECT_EQ(calls("cudaEventRecord"), 1);
    EXPECT_EQ(calls("cudaStreamWaitEvent"), 1);
    gate.open();
    ASSERT_EQ(orvRunSchedule(consumer, s2, 0), ORV_Success);  // once more, now synchronised
    first.apply();
    first.expectResult();
    std::vector<float> got = readBack(y2, 256);
    for (int i = 0; i < 256; ++i) ASSERT_FLOAT_EQ(got[i], 2.0f * first.reference[i]) << i;
    EXPECT_EQ(orvReleaseSchedule(producer), ORV_Success);
    EXPECT_EQ(orvReleaseSchedule(consumer), ORV_Success);
    EXPECT_EQ(orvReleaseStream(s1), ORV_Success);
    EXPECT_EQ(orvReleaseStream(s2), ORV_Success);
    EXPECT_EQ(orvReleaseBuffer(y2), ORV_Success);
}

struct RunFailure {
    const char* function;
    bool signal;  // the command is a signal, else a wait
};

// The platform call of a signal or wait run fails: the command's status, the runtime's text on
// the log, and the next run works.
TEST_F(GpuCommands, SignalAndWaitRunFailures) {
    for (RunFailure c :
         {RunFailure{"cudaEventRecord", true}, RunFailure{"cudaStreamWaitEvent", false}}) {
        SCOPED_TRACE(c.function);
        int32_t own = orvCreateSchedule(0, 0);
        ASSERT_GE(c.signal ? orvCreateSignalCommand(own, event, 0, 0)
                           : orvCreateWaitCommand(own, event, 0, 0),
                  0);
        orv_sim_reset();
        ASSERT_EQ(orv_sim_fail(c.function, 1, 1, kInjected), 0);
        {
            LogTail log(logFile());
            EXPECT_EQ(orvRunSchedule(own, -1, 0), ORV_InvalidCommand);
            std::vector<std::string> lines = log.lines();
            ASSERT_EQ(lines.size(), 3u);  // the run, the command, the failure
            EXPECT_TRUE(endsWith(lines[2], runtimeErrorLine(kInjected))) << lines[2];
        }
        EXPECT_EQ(calls("cudaDeviceSynchronize"), 0);
        EXPECT_EQ(orvRunSchedule(own, -1, 0), ORV_Success);
        EXPECT_EQ(orvReleaseSchedule(own), ORV_Success);
    }
}

// runCommand logs the kernel handle and the type; a signal or wait command has no kernel.
TEST_F(GpuCommands, RunCommandLogLines) {
    ASSERT_GE(orvCreateSignalCommand(schedule, event, 0, 0), 0);
    ASSERT_GE(orvCreateWaitCommand(schedule, event, 0, 0), 0);
    LogTail log(logFile());
    ASSERT_EQ(orvRunSchedule(schedule, -1, 0), ORV_Success);
    std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(endsWith(lines[0], info("runSchedule " + std::to_string(schedule) + " - -1 - 0")));
    EXPECT_TRUE(endsWith(lines[1], info("runCommand 0x0 - 1"))) << lines[1];
    EXPECT_TRUE(endsWith(lines[2], info("runCommand 0x0 - 2"))) << lines[2];
}

}  // namespace
}  // namespace gpu_test
