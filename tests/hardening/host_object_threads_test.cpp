// Host objects made, used and released by many threads at once, without kernel runs: the
// thread sanitizer follows every line of it (it cannot follow the fiber stacks of a run).
#include <atomic>
#include <thread>
#include <vector>

#include "tests/hardening/host_cycles.h"
#include "tests/hardening/kernel_probe.h"
#include "tests/hardening/schedule_release_race.h"

namespace hardening {
namespace {

TEST(HostObjectThreads, NoIdentifierHasTwoLiveHolders) {
    hostCyclesOnThreads(cyclesPerThread(ORV_HARDENING_CYCLES), false);
}

// Half the threads make and release objects of every kind, so that identifiers come back as
// other kinds; the other half ask about random identifiers as kernels meanwhile. A kernel's
// query reads nothing but its identifier's slot, so a host may ask about any identifier: the
// answer is that of a kernel (no such property) or of no kernel, never anything else.
TEST(HostObjectThreads, LookupsRacingReusedIdentifiersSeeOneKind) {
    IdentifierLedger ledger(1 << 16);
    std::atomic<int> making{kThreads / 2};
    KernelProbe probe;
    onThreads([&](int thread) {
        if (thread % 2 == 0) {
            const int cycles = cyclesPerThread(ORV_HARDENING_CYCLES);
            for (int cycle = 0; cycle < cycles && !::testing::Test::HasFailure(); ++cycle)
                hostCycle(ledger, thread, cycle, false);
            making.fetch_sub(1);
            return;
        }
        probe.run(thread, making, 128, ORV_InvalidProperty, [](int32_t id) {
            size_t size = 0;
            return orvGetKernelProperty(id, OP_Name, nullptr, &size);
        });
    });
    probe.expectEveryAnswerOfOneKind();
}

// A host thread fills and copies a buffer while another releases it and makes a larger one,
// which takes the same identifier: each call works on one whole live buffer or is refused, and
// none reaches the memory of the released one.
TEST(HostObjectThreads, BufferUsesRacingTheReleaseOfTheirBufferNeverReachFreedMemory) {
    constexpr uint64_t kBytes = 1 << 20;
    std::vector<unsigned char> host(kBytes << 1);
    for (int round = 0; round < 200 && !::testing::Test::HasFailure(); ++round) {
        const int32_t buffer =
            orvCreateBuffer(0, nullptr, 0, orv_shape{ORV_DataType_I8, 1, {kBytes}, {}});
        ASSERT_GE(buffer, 0);
        std::atomic<bool> started{false}, stop{false};
        std::thread user([&] {
            const int32_t pattern = 0x01020304;
            while (!stop.load()) {
                (void)orvFillBuffer(buffer, &pattern, sizeof pattern);
                (void)orvCopyBuffer(buffer, host.data(), 0);
                started.store(true);
            }
        });
        while (!started.load()) std::this_thread::yield();
        EXPECT_EQ(orvReleaseBuffer(buffer), ORV_Success);
        const int32_t larger =
            orvCreateBuffer(0, nullptr, 0, orv_shape{ORV_DataType_I8, 1, {kBytes << 1}, {}});
        ASSERT_GE(larger, 0);
        stop.store(true);
        user.join();
        EXPECT_EQ(orvReleaseBuffer(larger), ORV_Success);
    }
}

// A thread makes commands in a schedule, binds and finalizes them (with an empty grid, so runs
// launch nothing), queries and runs the schedule, while the schedule is released: every call is
// done on the live schedule or refused, none reaches a freed record, and the release gives back
// every command, those made while it ran included.
TEST(HostObjectThreads, ScheduleCallsRacingItsReleaseAreDoneOrRefused) {
    const int32_t library = orvCreateLibraryFromFile(0, ORV_FIXTURE_GOOD);
    ASSERT_GE(library, 0);
    const int32_t kernel = orvGetKernel(library, "increment");
    ASSERT_GE(kernel, 0);
    const int32_t buffer =
        orvCreateBuffer(0, nullptr, 0, orv_shape{ORV_DataType_I32, 1, {kElements}, {}});
    ASSERT_GE(buffer, 0);
    static int counter = 0;
    int32_t highest = buffer;
    raceScheduleRelease(300, highest, [&](int32_t schedule) {
        const int32_t command = orvCreateCommand(schedule, kernel, 0);
        if (command < 0) return command;
        const std::initializer_list<int32_t> done{ORV_Success, ORV_InvalidCommand};
        EXPECT_TRUE(oneOf(orvSetCommandScalar(command, 0, &counter, 0, 0), done));
        EXPECT_TRUE(oneOf(orvSetCommandArgument(command, 1, buffer, 0, 0), done));
        EXPECT_TRUE(oneOf(orvFinalizeCommand(command, {0, 1, 1}, {1, 1, 1}, 0), done));
        size_t size = 0;
        EXPECT_TRUE(oneOf(orvGetScheduleProperty(schedule, OP_Keys, nullptr, &size),
                          {ORV_Success, ORV_InvalidSchedule}));
        EXPECT_TRUE(oneOf(orvRunSchedule(schedule, 0, 0), {ORV_Success, ORV_InvalidSchedule}));
        return command;
    });
    // Only a live command takes a scalar's index into account.
    EXPECT_EQ(countLive(highest,
                        [](int32_t id) {
                            return orvSetCommandScalar(id, -1, &counter, 0, 0) ==
                                   ORV_InvalidArgIndex;
                        }),
              0);
    EXPECT_EQ(counter, 0);
    EXPECT_EQ(orvReleaseBuffer(buffer), ORV_Success);
    EXPECT_EQ(orvReleaseKernel(kernel), ORV_Success);
    EXPECT_EQ(orvReleaseLibrary(library), ORV_Success);
}

}  // namespace
}  // namespace hardening
