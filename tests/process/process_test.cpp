// The process around a plugin, as a host program makes it: exit() while another thread is
// inside a call, fork after the host pool started, unload and reload, and a kernel library
// whose kernel symbol is not code. Each suite runs in a process of its own; a case that
// could hang or crash runs in a child and is judged by how the child ends.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/host/launch_kernels/unequal_waits.h"
#include "tests/process/process_support.h"
#include "tests/support/log_tail.h"

namespace process {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kBlocks = 4096;  // a launch over 4096 blocks of 256 work-items
constexpr int kExitRuns = 20;

int32_t hostKernel(const PluginTable& p) {
    const int32_t library = p.orvCreateLibraryFromFile(0, ORV_HOST_SAXPY);
    return library < 0 ? library : p.orvGetKernel(library, "saxpy");
}

// What the child of an exit run shares with its calling thread.
std::atomic<int> g_rounds{0};
std::atomic<bool> g_refused{false};
Refusal g_refusal;
std::thread g_caller;

// Registered before the plugin is loaded, so it runs after the plugin's runtime has ended:
// the calling thread's next call must have been refused at once, with that function's
// failure status. A wrong answer, or no answer, fails the child. The calling thread is joined
// then, so that the leak check at the very end of exit() sees one thread and what it holds,
// not another thread's rounds caught at whatever step they had reached.
void judgeLateCalls() {
    for (auto until = std::chrono::steady_clock::now() + 10s;
         !g_refused.load() && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(1ms);
    if (!g_refused.load()) _exit(4);
    g_caller.join();
    if (g_refusal.status != g_refusal.expected) _exit(3);
}

// The child of one exit run: a thread runs rounds until a call is refused, and main calls
// exit() after `delay` while that thread is inside a call.
template <class Round>
[[noreturn]] void exitDuringCalls(const char* plugin, std::chrono::microseconds delay,
                                  Round round) {
    std::atexit(judgeLateCalls);
    static PluginTable p = hardening::openPlugin(plugin);
    if (p.handle == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        _exit(5);
    }
    g_caller = std::thread([round] {
        for (;;) {
            Refusal refusal;
            if (!round(p, refusal)) {
                g_refusal = refusal;
                g_refused.store(true);
                return;
            }
            g_rounds.fetch_add(1);
        }
    });
    while (g_rounds.load() == 0 && !g_refused.load()) std::this_thread::sleep_for(100us);
    std::this_thread::sleep_for(delay);
    std::exit(0);
}

template <class Round>
void expectCleanExits(const char* plugin, Round round) {
    for (int run = 0; run < kExitRuns; ++run) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) exitDuringCalls(plugin, std::chrono::microseconds(run * 373 % 3000), round);
        const Ending ending = waitFor(child);
        EXPECT_TRUE(ending.exitedWith(0)) << "run " << run << ": " << ending.describe();
    }
}

TEST(ProcessExit, HostCallsInsideFinishAndLaterOnesAreRefused) {
    expectCleanExits(ORV_HOST_PLUGIN, [](const PluginTable& p, Refusal& refusal) {
        static const int32_t kernel = hostKernel(p);
        return hostRound(p, kernel, kBlocks, refusal);
    });
}

#ifdef ORV_GPU_PLUGIN
TEST(ProcessExit, GpuCallsInsideFinishAndLaterOnesAreRefused) {
    expectCleanExits(ORV_GPU_PLUGIN, [](const PluginTable& p, Refusal& refusal) {
        return gpuRound(p, 1 << 16, refusal);
    });
}
#endif

// Runs `body` in a child, which ends with the status body gives. The child leaves with _exit:
// the leak checker cannot stop the parent's threads there, which do not exist, and reports
// what they hold as lost. It leads a process group of its own, so that a child that hangs is
// killed with whatever it forked.
template <class Body>
Ending inChild(Body body, std::chrono::seconds limit = 30s) {
    const pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        _exit(body());
    }
    setpgid(child, child);
    return waitFor(child, limit);
}

class ProcessFork : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        host = hardening::openPlugin(ORV_HOST_PLUGIN);
        ASSERT_NE(host.handle, nullptr) << dlerror();
        kernel = hostKernel(host);
        ASSERT_GE(kernel, 0);
        Refusal refusal;
        ASSERT_TRUE(hostRound(host, kernel, 64, refusal)) << refusal.call;  // the pool has run
    }
    static int round() {
        Refusal refusal;
        return hostRound(host, kernel, 64, refusal) ? 0 : 1;
    }
    static inline PluginTable host;
    static inline int32_t kernel = -1;
};

TEST_F(ProcessFork, TheChildLaunchesOnAPoolOfItsOwnAndSoDoesItsChild) {
    const Ending child = inChild([] {
        if (round() != 0) return 1;
        const Ending grandchild = inChild(round);
        if (!grandchild.exitedWith(0)) return 2;
        return round() == 0 ? 0 : 3;
    });
    EXPECT_TRUE(child.exitedWith(0)) << child.describe();
    EXPECT_EQ(round(), 0) << "the parent after the fork";
}

// A thread launches without pause while the process forks: each child launches too, and the
// parent's launches all succeed.
TEST_F(ProcessFork, WhileAnotherThreadLaunches) {
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0}, rounds{0};
    std::thread launcher([&] {
        while (!stop.load()) {
            failures += round();
            ++rounds;
        }
    });
    while (rounds.load() == 0) std::this_thread::sleep_for(100us);
    for (int i = 0; i < 5; ++i) {
        const Ending child = inChild(round);
        EXPECT_TRUE(child.exitedWith(0)) << "fork " << i << ": " << child.describe();
        std::this_thread::sleep_for(std::chrono::microseconds(i * 700));
    }
    stop = true;
    launcher.join();
    EXPECT_EQ(failures.load(), 0);
}

#ifdef ORV_GPU_PLUGIN
// The platform does not survive fork: in the child every call that needs the device is refused
// with its status at once, and the parent goes on.
TEST_F(ProcessFork, TheGpuPluginInAChildIsRefusedByThePlatform) {
    PluginTable gpu = hardening::openPlugin(ORV_GPU_PLUGIN);
    ASSERT_NE(gpu.handle, nullptr) << dlerror();
    Refusal refusal;
    ASSERT_TRUE(gpuRound(gpu, 256, refusal)) << refusal.call;
    const int32_t kept = gpu.orvCreateBuffer(0, nullptr, 0, floats(256));
    ASSERT_GE(kept, 0);
    const Ending child = inChild(
        [&] {
            std::vector<float> host(256);
            Refusal inChild;
            if (gpuRound(gpu, 256, inChild)) return 1;
            if (std::string(inChild.call) != "orvCreateBuffer" ||
                inChild.status != ORV_InvalidBuffer)
                return 2;
            return gpu.orvCopyBuffer(kept, host.data(), 0) == ORV_InvalidBuffer ? 0 : 3;
        },
        20s);
    EXPECT_TRUE(child.exitedWith(0)) << child.describe();
    EXPECT_TRUE(gpuRound(gpu, 256, refusal)) << "the parent after the fork: " << refusal.call;
    EXPECT_EQ(gpu.orvReleaseBuffer(kept), ORV_Success);
}
#endif

// Loaded, used and unloaded 30 times, with a log file: threads and descriptors stay flat. The
// GPU plugin is unmapped each time, its fork handlers with it (a fork afterwards must not run
// code that is gone), and each load builds a fresh runtime: its first buffer takes the first
// identifier after the device; the process is left as it was before the first load. The host
// plugin stays mapped once a kernel ran (its workers' thread-local objects hold it): the loader
// keeps it whole, runtime and workers included, as the first load left them.
void reloadThirtyTimes() {
    struct Plugin {
        const char* path;
        bool gpu;
    };
    const Plugin plugins[] = {
        {ORV_HOST_PLUGIN, false},
#ifdef ORV_GPU_PLUGIN
        {ORV_GPU_PLUGIN, true},
#endif
    };
    for (const Plugin& plugin : plugins) {
        SCOPED_TRACE(plugin.path);
        std::size_t threads = threadCount();
        std::size_t others = descriptors().others;
        for (int load = 0; load < 30; ++load) {
            PluginTable p = hardening::openPlugin(plugin.path);
            ASSERT_NE(p.handle, nullptr) << dlerror();
            const int32_t first = p.orvCreateBuffer(0, nullptr, 0, floats(16));
            if (plugin.gpu) {
                EXPECT_EQ(first, 1) << "load " << load;
            }
            EXPECT_EQ(p.orvReleaseBuffer(first), ORV_Success);
            Refusal refusal;
            if (plugin.gpu) {
                EXPECT_TRUE(gpuRound(p, 256, refusal)) << "load " << load << ": " << refusal.call;
            } else {
                const int32_t library = p.orvCreateLibraryFromFile(0, ORV_HOST_SAXPY);
                const int32_t kernel = p.orvGetKernel(library, "saxpy");
                ASSERT_GE(kernel, 0);
                EXPECT_TRUE(hostRound(p, kernel, 64, refusal))
                    << "load " << load << ": " << refusal.call;
                EXPECT_EQ(p.orvReleaseKernel(kernel), ORV_Success);
                EXPECT_EQ(p.orvReleaseLibrary(library), ORV_Success);
            }
            ASSERT_EQ(dlclose(p.handle), 0);
            if (plugin.gpu) {
                EXPECT_FALSE(hardening::isMapped(plugin.path)) << "load " << load;
            } else if (load == 0) {
                // No thread of the host plugin ends: its workers are all there once a launch ran.
                threads = threadCount();
                others = descriptors().others;
            }
            // A joined thread leaves the process's list a moment after its join returns.
            for (auto until = std::chrono::steady_clock::now() + 10s;
                 threadCount() != threads && std::chrono::steady_clock::now() < until;)
                std::this_thread::sleep_for(1ms);
            EXPECT_EQ(threadCount(), threads) << "load " << load;
            const Descriptors now = descriptors();
            EXPECT_EQ(now.others, others) << "load " << load;
            EXPECT_LE(now.processes, 1u) << "load " << load;
        }
    }
}

// The loads run in a child that leaves with _exit: the leak checker of this compiler can crash
// at the exit of a process that has unloaded libraries with thread-local storage.
TEST(ProcessReload, ThirtyLoadsLeaveThreadsAndDescriptorsFlat) {
    const Ending loads = inChild(
        [] {
            reloadThirtyTimes();
            if (::testing::Test::HasFailure()) return 1;
            // A fork handler of an unloaded plugin would run code that is gone.
            return inChild([] { return 0; }).exitedWith(0) ? 0 : 2;
        },
        120s);
    EXPECT_TRUE(loads.exitedWith(0)) << loads.describe();
}

// A kernel whose work-items wait at the barrier unequally often: the run answers
// ORV_InvalidCommand and stops at that command, a correct launch then runs on the same pool,
// and the process leaves through exit() (its workers were not left waiting).
TEST(ProcessStall, UnequalBarrierWaitsFailTheRunAndTheProcessExits) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setpgid(0, 0);
        static PluginTable p = hardening::openPlugin(ORV_HOST_PLUGIN);
        if (p.handle == nullptr) _exit(10);
        const int32_t stalling = p.orvCreateLibraryFromFile(0, ORV_LAUNCH_KERNELS);
        const int32_t counting = p.orvCreateLibraryFromFile(0, ORV_FIXTURE_SYMBOL_KINDS);
        const int32_t unequal = p.orvGetKernel(stalling, "unequal_waits");
        const int32_t increment = p.orvGetKernel(counting, "plain_increment");
        const int32_t schedule = p.orvCreateSchedule(0, 0);
        const int32_t first = p.orvCreateCommand(schedule, unequal, 0);
        const int32_t second = p.orvCreateCommand(schedule, increment, 0);
        if (first < 0 || second < 0) _exit(11);
        static launch_kernels::UnequalLog log;
        static uint32_t shape = launch_kernels::kBranch;
        static int counter = 0;
        p.orvSetCommandScalar(first, 0, &log, 0, 0);
        p.orvSetCommandScalar(first, 1, &shape, 0, 0);
        p.orvSetCommandScalar(second, 0, &counter, 0, 0);
        p.orvFinalizeCommand(first, {16, 1, 1}, {257, 1, 1}, 0);
        p.orvFinalizeCommand(second, {1, 1, 1}, {1, 1, 1}, 0);
        if (p.orvRunSchedule(schedule, 0, 0) != ORV_InvalidCommand) _exit(12);
        if (log.waits.load() != 16 * 129) _exit(13);  // a wait that never returned
        if (counter != 0) _exit(14);  // the schedule went on past the refused command
        Refusal refusal;
        if (!hostRound(p, hostKernel(p), 64, refusal)) _exit(15);
        std::exit(0);
    }
    setpgid(child, child);
    const Ending ending = waitFor(child);
    EXPECT_TRUE(ending.exitedWith(0)) << ending.describe();
}

// The host plugin calls a kernel symbol only when it is code: a GPU module's kernel is a data
// descriptor, and a data object is no kernel either; an indirect function is.
TEST(KernelSymbols, OnlyCodeIsAKernel) {
    const char* logFile = std::getenv("ORVANE_LOG_FILE");
    ASSERT_NE(logFile, nullptr) << "this suite runs with a log file";
    PluginTable p = hardening::openPlugin(ORV_HOST_PLUGIN);
    ASSERT_NE(p.handle, nullptr) << dlerror();
    struct Case {
        const char* library;
        const char* symbol;
        bool code;
    };
    const Case cases[] = {
#ifdef ORV_SIM_KERNEL_DIR
        {ORV_SIM_KERNEL_DIR "/saxpy.so", "saxpy", false},
#endif
        {ORV_FIXTURE_SYMBOL_KINDS, "not_code", false},
        {ORV_FIXTURE_SYMBOL_KINDS, "picked_increment", true},
        {ORV_FIXTURE_SYMBOL_KINDS, "plain_increment", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.library) + " " + c.symbol);
        const int32_t library = p.orvCreateLibraryFromFile(0, c.library);
        ASSERT_GE(library, 0);
        LogTail log(logFile);
        const int32_t kernel = p.orvGetKernel(library, c.symbol);
        const auto lines = log.lines();
        if (!c.code) {
            EXPECT_EQ(kernel, ORV_InvalidKernel);
            ASSERT_EQ(lines.size(), 2u);  // the call's info line, then one error line
            EXPECT_NE(lines[1].find(" erro | orv-api:cpu_rt "), std::string::npos) << lines[1];
            EXPECT_NE(lines[1].find(c.symbol), std::string::npos) << lines[1];
        } else {
            ASSERT_GE(kernel, 0);
            int counter = 41;
            const int32_t schedule = p.orvCreateSchedule(0, 0);
            const int32_t command = p.orvCreateCommand(schedule, kernel, 0);
            ASSERT_GE(command, 0);
            ASSERT_EQ(p.orvSetCommandScalar(command, 0, &counter, 0, 0), ORV_Success);
            ASSERT_EQ(p.orvFinalizeCommand(command, {1, 1, 1}, {1, 1, 1}, 0), ORV_Success);
            ASSERT_EQ(p.orvRunSchedule(schedule, 0, 0), ORV_Success);
            EXPECT_EQ(counter, 42);
            EXPECT_EQ(p.orvReleaseSchedule(schedule), ORV_Success);
            EXPECT_EQ(p.orvReleaseKernel(kernel), ORV_Success);
        }
        EXPECT_EQ(p.orvReleaseLibrary(library), ORV_Success);
    }
}

}  // namespace
}  // namespace process
