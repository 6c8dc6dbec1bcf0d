// Host objects made, used and released by many threads at once, each thread running its own
// schedules: kernel runs switch fiber stacks, so this runs under the address sanitizer only.
#include "tests/hardening/host_cycles.h"

namespace hardening {
namespace {

TEST(HostRunThreads, NoIdentifierHasTwoLiveHoldersWhileSchedulesRun) {
    hostCyclesOnThreads(cyclesPerThread(ORV_HARDENING_CYCLES), true);
}

}  // namespace
}  // namespace hardening
