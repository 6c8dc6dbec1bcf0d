// The barrier check as a kernel library, waiting through the SDK's barrierWait.
#include "tests/host/launch_kernels/barrier_rounds.h"

ORV_HOST_KERNEL(barrier_rounds, p) { launch_kernels::barrierRounds<orv::host::barrierWait>(p); }
