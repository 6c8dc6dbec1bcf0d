// Platform failures injected with codes no enumerator of the platform names, through the
// simulator and the GPU plugin with logging on, so that the codes also pass through the
// platform's text lookups and the plugin's checks. A code within what the result types hold
// (0 to 1023) is carried as given; one outside it (ORV_SIM_FAIL=name:12345) is refused, as a call
// answering it would be undefined. Built with UndefinedBehaviorSanitizer by both lanes that
// have it, the debug lane (g++) and the fuzz lane (clang): any load of a result outside its
// enumeration's values halts the program.
#include <cuda.h>
#include <cuda_runtime_api.h>

#include <cstdio>
#include <cstdlib>

#include "orv/orv.h"
#include "orv_sim/control.h"

namespace {

constexpr int kUnnamed = 1000;   // within the result types, named by no enumerator
constexpr int kOutside = 12345;  // beyond what any result type holds

int failures = 0;

void expect(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "injected_codes: %s\n", what);
    ++failures;
}

}  // namespace

int main() {
    setenv("ORVANE_LOG_ENABLE", "1", 1);
    setenv("ORVANE_LOG_FILE", "/dev/null", 1);
    // Refused, with a line on standard error: the runtime's event creations go on succeeding.
    setenv("ORV_SIM_FAIL", "cudaEventCreateWithFlags:54321", 1);

    int64_t devices = 0;
    size_t size = sizeof devices;
    expect(orvGetRuntimeProperty(OP_Size, &devices, &size) == ORV_Success && devices == 1,
           "the runtime has one device");

    expect(orv_sim_fail("cuEventRecord", 1, 1, kOutside) == -1, "a code outside is refused");
    expect(cuEventRecord(nullptr, nullptr) == CUDA_ERROR_INVALID_HANDLE,
           "the call goes on as without the refused plan");
    // The simulator hands an unnamed code back as it was planned, and has no text for it.
    expect(orv_sim_fail("cuEventRecord", 1, 1, kUnnamed) == 0, "a plan of an unnamed code");
    expect(int(cuEventRecord(nullptr, nullptr)) == kUnnamed,
           "the driver call answers the planned code");
    const char* text = "unset";
    expect(cuGetErrorString(static_cast<CUresult>(kUnnamed), &text) == CUDA_ERROR_INVALID_VALUE &&
               text == nullptr,
           "the driver has no text for the code");
    expect(cudaGetErrorString(static_cast<cudaError_t>(kUnnamed)) != nullptr,
           "the runtime names every code");

    // Through the plugin: a driver failure and a runtime failure with unnamed codes, and the
    // refused plan of the environment, which leaves the runtime's event creation working.
    expect(orv_sim_fail("cuEventCreate", 1, 1, kUnnamed) == 0, "a driver plan");
    expect(orvCreateEvent(0, 0) == ORV_InvalidEvent, "a failed event creation");
    const int32_t schedule = orvCreateSchedule(0, 0);
    expect(schedule >= 0, "a schedule");
    expect(orvCreateSignalCommand(schedule, -1, 0, 0) >= 0,
           "a signal command, its event made despite the refused plan");
    expect(orv_sim_fail("cudaEventCreateWithFlags", 1, 1, kUnnamed + 23) == 0, "a runtime plan");
    expect(orvCreateSignalCommand(schedule, -1, 0, 0) == ORV_InvalidEvent,
           "a failed signal command");
    expect(orvReleaseSchedule(schedule) == ORV_Success, "the schedule's release");
    return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
