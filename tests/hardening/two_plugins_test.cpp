// Both plugins in one host process, logging to one file and used from two threads at once;
// then each is unloaded while the other goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/hardening/documented_log_lines.h"
#include "tests/hardening/plugin_table.h"
#include "tests/support/log_tail.h"

namespace hardening {
namespace {

constexpr uint32_t kCount = 256;
constexpr int kRounds = 200;

orv_shape floats(uint64_t count) { return orv_shape{ORV_DataType_F32, 1, {count}, {}}; }

// y = a * x + y through `plugin`, with the host plugin's increment kernel or the simulated
// GPU's saxpy: one schedule, run once, the result read back and checked.
struct Workload {
    const PluginTable& plugin;
    bool gpu;
    int32_t kernel = -1;

    void load() {
        const int32_t library =
            gpu ? plugin.orvCreateLibraryFromFile(0, ORV_SIM_KERNEL_DIR "/saxpy.so")
                : plugin.orvCreateLibraryFromFile(0, ORV_FIXTURE_GOOD);
        ASSERT_GE(library, 0);
        kernel = plugin.orvGetKernel(library, gpu ? "saxpy" : "increment");
        ASSERT_GE(kernel, 0);
    }

    void round(int r) {
        const int32_t schedule = plugin.orvCreateSchedule(0, 0);  // selects the GPU's device
        ASSERT_GE(schedule, 0);
        const int32_t command = plugin.orvCreateCommand(schedule, kernel, 0);
        ASSERT_GE(command, 0);
        std::vector<float> x(kCount, 2.0f), y(kCount, float(r));
        const int32_t bx = plugin.orvCreateBuffer(0, x.data(), 0, floats(kCount));
        const int32_t by = plugin.orvCreateBuffer(0, y.data(), 0, floats(kCount));
        ASSERT_GE(bx, 0);
        ASSERT_GE(by, 0);
        int n = kCount, counter = r;
        float a = 3.0f;
        if (gpu) {
            ASSERT_EQ(plugin.orvSetCommandArgument(command, 0, bx, 0, 0), ORV_Success);
            ASSERT_EQ(plugin.orvSetCommandArgument(command, 1, by, 0, 0), ORV_Success);
            ASSERT_EQ(plugin.orvSetCommandScalar(command, 2, &a, 0, 0), ORV_Success);
            ASSERT_EQ(plugin.orvSetCommandScalar(command, 3, &n, 0, 0), ORV_Success);
            ASSERT_EQ(plugin.orvFinalizeCommand(command, {kCount / 64, 1, 1}, {64, 1, 1}, 0),
                      ORV_Success);
        } else {
            ASSERT_EQ(plugin.orvSetCommandScalar(command, 0, &counter, 0, 0), ORV_Success);
            ASSERT_EQ(plugin.orvFinalizeCommand(command, {1, 1, 1}, {1, 1, 1}, 0), ORV_Success);
        }
        ASSERT_EQ(plugin.orvRunSchedule(schedule, gpu ? -1 : 0, 0), ORV_Success);
        if (gpu) {
            ASSERT_EQ(plugin.orvCopyBuffer(by, y.data(), 0), ORV_Success);
            for (float value : y) ASSERT_FLOAT_EQ(value, 3.0f * 2.0f + float(r));
        } else {
            ASSERT_EQ(counter, r + 1);
        }
        ASSERT_EQ(plugin.orvReleaseSchedule(schedule), ORV_Success);
        ASSERT_EQ(plugin.orvReleaseBuffer(bx), ORV_Success);
        ASSERT_EQ(plugin.orvReleaseBuffer(by), ORV_Success);
    }
};

TEST(TwoPlugins, EachKeepsItsOwnRuntimeIdentifiersAndLoggerAndOutlivesTheOther) {
    const char* logFile = std::getenv("ORVANE_LOG_FILE");
    ASSERT_NE(logFile, nullptr) << "this suite runs with a log file";
    LogTail log(logFile);
    PluginTable host = openPlugin(ORV_HOST_PLUGIN);
    PluginTable gpu = openPlugin(ORV_GPU_PLUGIN);
    ASSERT_NE(host.handle, nullptr) << dlerror();
    ASSERT_NE(gpu.handle, nullptr) << dlerror();

    // One identifier space each: both hand out the same first number for different objects,
    // and releasing it in one leaves the other's.
    std::vector<float> values(kCount, 5.0f), got(kCount, 0.0f);
    const int32_t hostBuffer = host.orvCreateBuffer(0, values.data(), 0, floats(kCount));
    ASSERT_EQ(gpu.orvCreateSchedule(0, 0), 1);  // selects the device; its identifier is 1
    const int32_t gpuBuffer = gpu.orvCreateBuffer(0, values.data(), 0, floats(kCount));
    EXPECT_EQ(hostBuffer, 1);
    EXPECT_EQ(gpuBuffer, 2);
    ASSERT_EQ(host.orvReleaseBuffer(hostBuffer), ORV_Success);
    EXPECT_EQ(host.orvReleaseBuffer(1), ORV_InvalidBuffer);
    EXPECT_EQ(gpu.orvReleaseSchedule(1), ORV_Success);
    ASSERT_EQ(gpu.orvCopyBuffer(gpuBuffer, got.data(), 0), ORV_Success);
    EXPECT_EQ(got, values);
    ASSERT_EQ(gpu.orvReleaseBuffer(gpuBuffer), ORV_Success);

    Workload onHost{host, false}, onGpu{gpu, true};
    onHost.load();
    onGpu.load();
    ASSERT_FALSE(HasFailure());
    std::thread hostThread([&] {
        for (int r = 0; r < kRounds && !HasFailure(); ++r) onHost.round(r);
    });
    for (int r = 0; r < kRounds && !HasFailure(); ++r) onGpu.round(r);
    hostThread.join();

    // Both loggers wrote whole lines into the one file: the lines the environment page lists
    // for each plugin and no others, and no error for the calls refused above.
    const std::vector<std::string> lines = log.lines();
    for (const std::string& line : lines) {
        EXPECT_EQ(line.rfind("\033[38;5;19m[", 0), 0u) << line;
        EXPECT_TRUE(endsWith(line, "\033[0m")) << line;
    }
    const DocumentedLines documented = documentedLines(ORV_ENVIRONMENT_PAGE);
    ASSERT_FALSE(documented.host.empty()) << "no log lines found on the environment page";
    ASSERT_FALSE(documented.gpu.empty()) << "no log lines found on the environment page";
    for (bool gpuPlugin : {false, true}) {
        SCOPED_TRACE(gpuPlugin ? "GPU plugin" : "host plugin");
        const std::string column = gpuPlugin ? "orv-api:cuda_rt" : "orv-api:cpu_rt";
        const std::vector<std::string> bodies = bodiesOf(lines, column);
        const std::vector<std::string>& starts = gpuPlugin ? documented.gpu : documented.host;
        for (const std::string& body : bodies)
            EXPECT_TRUE(std::any_of(starts.begin(), starts.end(),
                                    [&](const std::string& s) { return body.rfind(s, 0) == 0; }))
                << "not on the environment page: " << body;
        // What one round of the workload logs, by its text.
        const std::vector<std::string> expected =
            gpuPlugin ? std::vector<std::string>{"createBuffer: 1024",
                                                 "Set scalar value: 2 = 1077936128",
                                                 "Set scalar value: 3 = 256",
                                                 "runSchedule ",
                                                 "runCommand 0x",
                                                 "releaseSchedule "}
                      : std::vector<std::string>{"getKernel ", "Set scalar value: 0 = 0",
                                                 "finalizeCommand ", "runCommand - 0",
                                                 "global_size: 1, thread_count: "};
        for (const std::string& text : expected)
            EXPECT_TRUE(std::any_of(bodies.begin(), bodies.end(),
                                    [&](const std::string& b) { return b.rfind(text, 0) == 0; }))
                << "no line " << text;
    }
    for (const std::string& line : lines)
        EXPECT_EQ(line.find(" erro | "), std::string::npos) << line;

    // Unloading one leaves the other working. The dynamic loader keeps a library mapped while
    // threads hold its thread_local objects with destructors (the host plugin's workers hold
    // their fiber stacks once a kernel ran): then the plugin lives on whole, runtime and
    // workers included, and opening it again finds its objects. Unmapped, it starts afresh.
    for (bool unloadHost : {true, false}) {
        SCOPED_TRACE(unloadHost ? "host plugin unloaded" : "GPU plugin unloaded");
        PluginTable& gone = unloadHost ? host : gpu;
        const char* path = unloadHost ? ORV_HOST_PLUGIN : ORV_GPU_PLUGIN;
        gone.orvCreateSchedule(0, 0);
        const int32_t kept = gone.orvCreateBuffer(0, values.data(), 0, floats(kCount));
        ASSERT_GE(kept, 0);
        ASSERT_EQ(dlclose(gone.handle), 0) << dlerror();
        const bool mapped = isMapped(path);
        std::printf("%s after dlclose: %s\n", path, mapped ? "kept mapped" : "unmapped");
        (unloadHost ? onGpu : onHost).round(1);
        gone = openPlugin(path);
        ASSERT_NE(gone.handle, nullptr) << dlerror();
        EXPECT_EQ(gone.orvCopyBuffer(kept, got.data(), 0),
                  mapped ? ORV_Success : ORV_InvalidBuffer);
        if (mapped) {
            EXPECT_EQ(gone.orvReleaseBuffer(kept), ORV_Success);
        }
        Workload again{gone, !unloadHost};
        again.load();
        if (!HasFailure()) again.round(2);
    }
    EXPECT_EQ(dlclose(host.handle), 0);
    EXPECT_EQ(dlclose(gpu.handle), 0);
}

}  // namespace
}  // namespace hardening
