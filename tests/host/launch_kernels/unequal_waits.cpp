// The unequal waits as a kernel library, waiting on the handle's own barrier through the SDK.
#include "tests/host/launch_kernels/unequal_waits.h"

ORV_HOST_KERNEL(unequal_waits, p) { launch_kernels::unequalWaits<orv::host::barrierWait>(p); }
