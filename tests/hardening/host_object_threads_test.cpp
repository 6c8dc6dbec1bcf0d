// Host objects made, used and released by many threads at once, without kernel runs: the
// thread sanitizer follows every line of it (it cannot follow the fiber stacks of a run).
#include "tests/hardening/host_cycles.h"

namespace hardening {
namespace {

TEST(HostObjectThreads, NoIdentifierHasTwoLiveHolders) {
    hostCyclesOnThreads(cyclesPerThread(ORV_HARDENING_CYCLES), false);
}

}  // namespace
}  // namespace hardening
