// The barrier wait for kernels written in C, which cannot name the task's Boost.Fiber barrier.
#include "orv/host_kernel.h"

extern "C" void orv_host_barrier_wait(void* handle) { orv::host::barrierWait(handle); }
