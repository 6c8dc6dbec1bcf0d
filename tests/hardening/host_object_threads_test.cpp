// Host objects made, used and released by many threads at once, without kernel runs: the
// thread sanitizer follows every line of it (it cannot follow the fiber stacks of a run).
#include <atomic>
#include <random>

#include "tests/hardening/host_cycles.h"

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
    std::atomic<long> kernels{0}, others{0}, wrong{0};
    onThreads([&](int thread) {
        if (thread % 2 == 0) {
            const int cycles = cyclesPerThread(ORV_HARDENING_CYCLES);
            for (int cycle = 0; cycle < cycles && !::testing::Test::HasFailure(); ++cycle)
                hostCycle(ledger, thread, cycle, false);
            making.fetch_sub(1);
            return;
        }
        std::minstd_rand random(thread);
        while (making.load() > 0) {
            const int32_t id = static_cast<int32_t>(random() % 128);
            size_t size = 0;
            const int32_t answer = orvGetKernelProperty(id, OP_Name, nullptr, &size);
            if (answer == ORV_InvalidProperty)
                kernels.fetch_add(1);
            else if (answer == ORV_InvalidKernel)
                others.fetch_add(1);
            else
                wrong.fetch_add(1);
        }
    });
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(kernels.load(), 0) << "no lookup found a kernel: the race was not run";
    EXPECT_GT(others.load(), 0);
}

}  // namespace
}  // namespace hardening
