#include "tests/faults/fault_expectations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

namespace faults {

namespace {

struct Override {
    std::string_view function;
    int32_t status;
};

struct ExportFailure {
    std::string_view exported;
    int32_t status;
    std::vector<Override> overrides = {};
    std::optional<double> answer = std::nullopt;
};

// Selecting a device fails as a device does, whatever the function addresses.
const Override kDeviceSwitch{"cudaSetDevice", ORV_InvalidDevice};

const std::vector<ExportFailure>& exportFailures() {
    static const std::vector<ExportFailure> table{
        {"orvGetRuntimeProperty", ORV_InvalidRuntime},
        {"orvGetDeviceProperty", ORV_InvalidDevice},
        {"orvCreateBuffer", ORV_InvalidBuffer},
        {"orvCopyBuffer", ORV_InvalidBuffer},
        // A refused memset is reported like a failed copy, never as a fill that was done.
        {"orvFillBuffer", ORV_InvalidBuffer},
        {"orvReleaseBuffer", ORV_InvalidBuffer},
        {"orvCreateLibrary", ORV_InvalidLibrary},
        {"orvCreateLibraryFromFile", ORV_InvalidLibrary},
        {"orvGetKernel", ORV_InvalidKernel},
        {"orvGetKernelProperty", ORV_InvalidKernel},
        {"orvCreateEvent", ORV_InvalidEvent},
        {"orvSignalEvent", ORV_InvalidEvent},
        {"orvWaitEvent", ORV_InvalidEvent},
        {"orvReleaseEvent", ORV_InvalidEvent},
        {"orvCreateStream", ORV_InvalidStream},
        {"orvReleaseStream", ORV_InvalidStream},
        {"orvCreateSchedule", ORV_InvalidSchedule},
        // Commands and timing fail as commands; the capture and the graph as the schedule;
        // the final wait as the stream.
        {"orvRunSchedule",
         ORV_InvalidCommand,
         {{"cudaStreamBeginCapture", ORV_InvalidSchedule},
          {"cudaStreamEndCapture", ORV_InvalidSchedule},
          {"cudaGraphInstantiate", ORV_InvalidSchedule},
          {"cudaGraphLaunch", ORV_InvalidSchedule},
          {"cudaStreamSynchronize", ORV_InvalidStream},
          {"cudaDeviceSynchronize", ORV_InvalidStream}}},
        // The query succeeds with ORV_InvalidCommand as its value.
        {"orvGetScheduleProperty", ORV_Success, {}, double(ORV_InvalidCommand)},
        // A failed clean-up is logged and does not stop the release.
        {"orvReleaseSchedule", ORV_Success},
        // Only its own event is made on the platform.
        {"orvCreateSignalCommand", ORV_InvalidEvent},
    };
    return table;
}

}  // namespace

Expected expectedFailure(const Scenario& scenario, const PlatformFunction& failed) {
    const std::string_view name = failed.name;
    if (name == kDeviceSwitch.function) return {kDeviceSwitch.status};
    for (const ExportFailure& row : exportFailures()) {
        if (row.exported != scenario.exported) continue;
        for (const Override& o : row.overrides)
            if (o.function == name) return {o.status};
        return {row.status, row.answer};
    }
    ADD_FAILURE() << scenario.exported << " makes platform calls but has no failure status";
    return {ORV_Success};
}

std::vector<std::string> expectedErrorLines(const Scenario& scenario,
                                            const PlatformFunction& failed) {
    using namespace gpu_test;
    const std::string_view name = failed.name;
    // NVML failures are not logged, nor are the graph destructions whose results go unread.
    if (failed.library == Library::nvml || name == "cudaGraphExecDestroy" ||
        name == "cudaGraphDestroy")
        return {};
    if (name == "cudaSetDevice") return {gpuLogLine("erro", "Failed to set CUDA device 0")};
    if (name == "cuModuleGetFunction") {
        const char* text = nullptr;
        cuGetErrorString(static_cast<CUresult>(kInjected), &text);
        return {gpuLogLine("erro", std::string("GetKernel ") + kKernelName + " " + text)};
    }
    std::vector<std::string> lines{failed.library == Library::driver ? driverErrorLine(kInjected)
                                                                     : runtimeErrorLine(kInjected)};
    if (std::find(scenario.captured.begin(), scenario.captured.end(), name) !=
        scenario.captured.end())
        lines.push_back(runtimeErrorLine(cudaErrorStreamCaptureInvalidated));
    return lines;
}

}  // namespace faults
