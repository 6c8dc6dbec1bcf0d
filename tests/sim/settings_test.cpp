// ORV_SIM_* settings that the simulator refuses: a value that does not parse, one outside the
// simulator's bounds, a failure plan it cannot carry. Each is reported in one line on standard
// error and the default is kept; a value at a bound is taken as given, silently. The simulator
// reads its environment once, at the first platform call, so each case runs in a child process
// of its own (a death-test child) that sets the variables, makes that call and exits with 0
// when it sees what the case expects.
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "nvml.h"
#include "sim_support.h"

namespace {

long long deviceCount() {
    int count = -1;
    cudaGetDeviceCount(&count);
    return count;
}

cudaDeviceProp device0() {
    cudaDeviceProp p{};
    cudaGetDeviceProperties(&p, 0);
    return p;
}

long long memory() { return static_cast<long long>(device0().totalGlobalMem); }

long long capability() {
    const cudaDeviceProp p = device0();
    return 10ll * p.major + p.minor;
}

long long smCount() { return device0().multiProcessorCount; }

long long gpuUtilization() {
    nvmlDevice_t device = nullptr;
    nvmlUtilization_t rates{};
    if (nvmlInit() != NVML_SUCCESS || nvmlDeviceGetHandleByIndex(0, &device) != NVML_SUCCESS ||
        nvmlDeviceGetUtilizationRates(device, &rates) != NVML_SUCCESS)
        return -1;
    return rates.gpu;
}

long long driverInit() { return int(cuInit(0)); }

long long mallocResult() {
    void* p = nullptr;
    const cudaError_t result = cudaMalloc(&p, 16);
    cudaFree(p);
    return int(result);
}

// In the child: `observe` gives what the case expects, or the child says what it saw instead.
[[noreturn]] void check(const std::vector<std::pair<const char*, const char*>>& settings,
                        const std::function<long long()>& observe, long long expected) {
    for (const auto& [name, value] : settings) setenv(name, value, 1);
    const long long seen = observe();
    if (seen != expected) std::fprintf(stderr, "saw %lld, not %lld\n", seen, expected);
    std::fflush(stderr);
    std::_Exit(seen == expected ? 0 : 1);
}

TEST(Settings, ARefusedValueIsReportedAndTheDefaultKept) {
    const std::string plan =
        " (an entry is function:code, a platform function and a code from 0 to 1023)\n";
    const struct {
        std::vector<std::pair<const char*, const char*>> settings;
        std::function<long long()> observe;
        long long expected;
        std::string report;  // the one line on standard error, empty when there is none
    } cases[] = {
        // Values that do not parse.
        {{{"ORV_SIM_DEVICES", "two"}}, deviceCount, 1, "ORV_SIM_DEVICES=two"},
        {{{"ORV_SIM_DEVICES", "2x"}}, deviceCount, 1, "ORV_SIM_DEVICES=2x"},
        {{{"ORV_SIM_MEMORY", "1T"}}, memory, 8ll << 30, "ORV_SIM_MEMORY=1T"},
        {{{"ORV_SIM_CC", "9"}}, capability, 86, "ORV_SIM_CC=9"},
        {{{"ORV_SIM_0_SM_COUNT", ""}}, smCount, 28, "ORV_SIM_0_SM_COUNT="},
        // Outside the bounds: 0 to 64 devices, memory above 0 and within 64 bits, a minor
        // version below 10, a percentage.
        {{{"ORV_SIM_DEVICES", "65"}}, deviceCount, 1, "ORV_SIM_DEVICES=65"},
        {{{"ORV_SIM_DEVICES", "-1"}}, deviceCount, 1, "ORV_SIM_DEVICES=-1"},
        {{{"ORV_SIM_MEMORY", "0"}}, memory, 8ll << 30, "ORV_SIM_MEMORY=0"},
        {{{"ORV_SIM_MEMORY", "17179869184G"}}, memory, 8ll << 30, "ORV_SIM_MEMORY=17179869184G"},
        {{{"ORV_SIM_CC", "8.10"}}, capability, 86, "ORV_SIM_CC=8.10"},
        {{{"ORV_SIM_GPU_UTILIZATION", "101"}}, gpuUtilization, 0, "ORV_SIM_GPU_UTILIZATION=101"},
        {{{"ORV_SIM_DEVICES", "0"}, {"ORV_SIM_EMPTY_OK", "2"}},
         driverInit,
         CUDA_ERROR_NO_DEVICE,
         "ORV_SIM_EMPTY_OK=2"},
        // At the bounds: taken.
        {{{"ORV_SIM_DEVICES", "64"}}, deviceCount, 64, ""},
        {{{"ORV_SIM_GPU_UTILIZATION", "100"}}, gpuUtilization, 100, ""},
        // Failure plans: a code the result types cannot hold, a code that does not parse, no
        // code, no platform function. The other entries of the list stay planned.
        {{{"ORV_SIM_FAIL", "cuInit:12345"}},
         driverInit,
         CUDA_SUCCESS,
         "ORV_SIM_FAIL entry 'cuInit:12345'" + plan},
        {{{"ORV_SIM_FAIL", "cuInit:-1,cudaMalloc:2"}},
         driverInit,
         CUDA_SUCCESS,
         "ORV_SIM_FAIL entry 'cuInit:-1'" + plan},
        {{{"ORV_SIM_FAIL", "cuInit:-1,cudaMalloc:2"}},
         mallocResult,
         cudaErrorMemoryAllocation,
         "ORV_SIM_FAIL entry 'cuInit:-1'" + plan},
        {{{"ORV_SIM_FAIL", "cuInit:4294967297"}},
         driverInit,
         CUDA_SUCCESS,
         "ORV_SIM_FAIL entry 'cuInit:4294967297'" + plan},
        {{{"ORV_SIM_FAIL", "cuInit:1e3"}},
         driverInit,
         CUDA_SUCCESS,
         "ORV_SIM_FAIL entry 'cuInit:1e3'" + plan},
        {{{"ORV_SIM_FAIL", "cuInit"}},
         driverInit,
         CUDA_SUCCESS,
         "ORV_SIM_FAIL entry 'cuInit'" + plan},
        {{{"ORV_SIM_FAIL", "cuinit:1"}},
         driverInit,
         CUDA_SUCCESS,
         "ORV_SIM_FAIL entry 'cuinit:1'" + plan},
        {{{"ORV_SIM_FAIL", "cuInit:1023"}}, driverInit, 1023, ""},
    };
    for (const auto& c : cases) {
        std::string what;
        for (const auto& [name, value] : c.settings) what += std::string(name) + "=" + value + " ";
        SCOPED_TRACE(what);
        const std::string report = c.report.empty() ? "" : "orv-sim: ignoring " + c.report;
        const std::string line = report.empty() || report.back() == '\n' ? report : report + "\n";
        // The report must be the child's whole standard error.
        std::string pattern = "^";
        for (char ch : line) {
            if (std::string("\\^$.|?*+()[]{}").find(ch) != std::string::npos) pattern += '\\';
            pattern += ch;
        }
        EXPECT_EXIT(check(c.settings, c.observe, c.expected), testing::ExitedWithCode(0),
                    pattern + "$");
    }
}

}  // namespace
