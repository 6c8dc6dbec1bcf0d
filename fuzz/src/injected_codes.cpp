// Platform failures injected with codes that no enumeration of the platform lists
// (ORV_SIM_FAIL=name:12345 in a test's environment): built like the fuzzers, whose
// UndefinedBehaviorSanitizer halts at any read of such a code as a value of the enumeration.
// The GPU plugin logs each failure, so the codes also pass through the platform's text lookups.
#include <cuda.h>
#include <cuda_runtime_api.h>

#include <bit>
#include <cstdio>
#include <cstdlib>

#include "orv/orv.h"
#include "orv_sim/control.h"

namespace {

constexpr int kDriverCode = 12345;
constexpr int kRuntimeCode = 54321;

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
    setenv("ORV_SIM_FAIL", "cudaEventCreateWithFlags:54321", 1);

    int64_t devices = 0;
    size_t size = sizeof devices;
    expect(orvGetRuntimeProperty(OP_Size, &devices, &size) == ORV_Success && devices == 1,
           "the runtime has one device");

    // The simulator hands the code back as it was planned, and has no text for it.
    orv_sim_fail("cuEventRecord", 1, 1, kDriverCode);
    expect(std::bit_cast<int>(cuEventRecord(nullptr, nullptr)) == kDriverCode,
           "the driver call answers the planned code");
    const char* text = "unset";
    expect(std::bit_cast<int>(cuGetErrorString(static_cast<CUresult>(kDriverCode), &text)) ==
                   CUDA_ERROR_INVALID_VALUE &&
               text == nullptr,
           "the driver has no text for the code");
    expect(cudaGetErrorString(static_cast<cudaError_t>(kRuntimeCode)) != nullptr,
           "the runtime names every code");

    // Through the plugin: a planned driver failure, and an environment plan of the runtime.
    orv_sim_fail("cuEventCreate", 1, 1, kDriverCode);
    expect(orvCreateEvent(0, 0) == ORV_InvalidEvent, "a failed event creation");
    const int32_t schedule = orvCreateSchedule(0, 0);
    expect(schedule >= 0, "a schedule");
    expect(orvCreateSignalCommand(schedule, -1, 0, 0) == ORV_InvalidEvent,
           "a failed signal command");
    expect(orvReleaseSchedule(schedule) == ORV_Success, "the schedule's release");
    return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
