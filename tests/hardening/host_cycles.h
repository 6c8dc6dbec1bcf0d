#pragma once

// One create/use/release cycle of the host plugin's objects, as each thread of the host
// concurrency suites repeats it.
#include <gtest/gtest.h>

#include <vector>

#include "orv/orv.h"
#include "tests/hardening/identifier_ledger.h"

namespace hardening {

inline constexpr uint64_t kElements = 64;

// A buffer filled and read back, a library and its kernel, a schedule with a bound and
// finalized command, the nominal stream; with `run`, the schedule runs and its kernel adds one
// to a counter of this thread. Everything is released again, each identifier leaving the
// ledger before it goes back to the plugin.
inline void hostCycle(IdentifierLedger& ledger, int thread, int cycle, bool run) {
    std::vector<int32_t> values(kElements, thread);
    const int32_t buffer =
        orvCreateBuffer(0, values.data(), 0, orv_shape{ORV_DataType_I32, 1, {kElements}, {}});
    ASSERT_GE(buffer, 0);
    ASSERT_TRUE(ledger.hold(buffer, thread)) << "buffer " << buffer << " has a second holder";
    const int32_t fill = thread << 16 | (cycle & 0xffff);
    ASSERT_EQ(orvFillBuffer(buffer, &fill, sizeof fill), ORV_Success);
    ASSERT_EQ(orvCopyBuffer(buffer, values.data(), 0), ORV_Success);
    for (int32_t value : values) ASSERT_EQ(value, fill);

    const int32_t library = orvCreateLibraryFromFile(0, ORV_FIXTURE_GOOD);
    ASSERT_GE(library, 0);
    ASSERT_TRUE(ledger.hold(library, thread)) << "library " << library;
    const int32_t kernel = orvGetKernel(library, "increment");
    ASSERT_GE(kernel, 0);
    ASSERT_TRUE(ledger.hold(kernel, thread)) << "kernel " << kernel;

    const int32_t schedule = orvCreateSchedule(0, cycle % 2 ? ORV_SETTINGS_TIMED : 0);
    ASSERT_GE(schedule, 0);
    ASSERT_TRUE(ledger.hold(schedule, thread)) << "schedule " << schedule;
    const int32_t command = orvCreateCommand(schedule, kernel, 0);
    ASSERT_GE(command, 0);
    ASSERT_TRUE(ledger.hold(command, thread)) << "command " << command;
    int counter = cycle;
    ASSERT_EQ(orvSetCommandScalar(command, 0, &counter, 0, 0), ORV_Success);
    ASSERT_EQ(orvSetCommandArgument(command, 1, buffer, 0, 0), ORV_Success);
    ASSERT_EQ(orvFinalizeCommand(command, {1, 1, 1}, {1, 1, 1}, 0), ORV_Success);
    size_t size = 0;
    ASSERT_EQ(orvGetScheduleProperty(schedule, OP_Keys, nullptr, &size), ORV_Success);

    const int32_t stream = orvCreateStream(0);
    ASSERT_EQ(stream, 0);  // streams are nominal: every one is 0
    if (run) {
        ASSERT_EQ(orvRunSchedule(schedule, stream, 0), ORV_Success);
        ASSERT_EQ(counter, cycle + 1);
    }
    ASSERT_EQ(orvReleaseStream(stream), ORV_Success);

    ASSERT_TRUE(ledger.drop(command, thread));
    ASSERT_TRUE(ledger.drop(schedule, thread));
    ASSERT_EQ(orvReleaseSchedule(schedule), ORV_Success);
    ASSERT_TRUE(ledger.drop(kernel, thread));
    ASSERT_EQ(orvReleaseKernel(kernel), ORV_Success);
    ASSERT_TRUE(ledger.drop(library, thread));
    ASSERT_EQ(orvReleaseLibrary(library), ORV_Success);
    ASSERT_TRUE(ledger.drop(buffer, thread));
    ASSERT_EQ(orvReleaseBuffer(buffer), ORV_Success);
}

// kThreads threads of `cycles` host cycles each.
inline void hostCyclesOnThreads(int cycles, bool run) {
    IdentifierLedger ledger(1 << 16);
    onThreads([&](int thread) {
        for (int cycle = 0; cycle < cycles && !::testing::Test::HasFailure(); ++cycle)
            hostCycle(ledger, thread, cycle, run);
    });
}

}  // namespace hardening
