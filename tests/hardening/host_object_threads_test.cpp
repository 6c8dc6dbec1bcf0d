// Host objects made, used and released by many threads at once, without kernel runs: the
// thread sanitizer follows every line of it (it cannot follow the fiber stacks of a run).
#include <atomic>

#include "tests/hardening/host_cycles.h"
#include "tests/hardening/kernel_probe.h"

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

}  // namespace
}  // namespace hardening
