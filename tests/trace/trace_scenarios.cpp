// trace_scenarios <scenario> <host plugin> <kernel library> <gpu plugin> <gpu module>
//
// Programs that drive the plugins while ORVANE_TRACE_FILE is set, each ending the way its name
// says; the trace suite reads the files they leave. Exits 3 when a call fails.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/hardening/plugin_table.h"
#include "tests/support/thread_state.h"
#include "tests/trace/hold_launch.h"

namespace {

using hardening::PluginTable;

char** g_argv = nullptr;
const char* g_kernels = nullptr;
const char* g_module = nullptr;

void check(int32_t status, const char* call) {
    if (status >= 0) return;
    std::fprintf(stderr, "%s failed: %s\n", call, orvGetStatusName(status));
    std::exit(3);
}

PluginTable open(const char* path) {
    PluginTable plugin = hardening::openPlugin(path);
    if (plugin.handle == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        std::exit(3);
    }
    return plugin;
}

// Returns once every thread of the process but this one (the host pool's workers) is asleep
// until woken: past its spin, and past its give-back. Exits 3 when that takes more than 30 s.
void waitUntilWorkersAsleep() {
    const pid_t self = gettid();
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);;) {
        const std::vector<pid_t> threads = processThreads();
        if (std::all_of(threads.begin(), threads.end(),
                        [self](pid_t t) { return t == self || asleepUntilWoken(t); }))
            return;
        if (std::chrono::steady_clock::now() >= until) {
            std::fprintf(stderr, "the workers did not fall asleep\n");
            std::exit(3);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// One schedule with one launch of a kernel of the trace suite; the command's scalars are read at
// every run.
struct HostLaunch {
    // pause_block over `blocks` blocks of 4 work-items.
    HostLaunch(const PluginTable& p, uint32_t blocks, uint32_t slow, uint32_t ms)
        : plugin(p), slow(slow), ms(ms) {
        prepare("pause_block", blocks,
                {{&this->slow, sizeof this->slow}, {&this->ms, sizeof this->ms}});
    }
    // hold_launch over one block: in flight until `hold` is Released.
    HostLaunch(const PluginTable& p, std::atomic<uint32_t>& hold)
        : plugin(p), hold(reinterpret_cast<uintptr_t>(&hold)) {
        prepare("hold_launch", 1, {{&this->hold, sizeof this->hold}});
    }
    void run() const { check(plugin.orvRunSchedule(schedule, 0, 0), "orvRunSchedule"); }

    const PluginTable& plugin;
    uint32_t slow = 0;
    uint32_t ms = 0;
    uint64_t hold = 0;
    int32_t library = -1, kernel = -1, schedule = -1;

private:
    struct Scalar {
        const void* value;
        uint64_t size;
    };
    void prepare(const char* name, uint32_t blocks, std::initializer_list<Scalar> scalars) {
        library = plugin.orvCreateLibraryFromFile(0, g_kernels);
        check(library, "orvCreateLibraryFromFile");
        kernel = plugin.orvGetKernel(library, name);
        check(kernel, "orvGetKernel");
        schedule = plugin.orvCreateSchedule(0, 0);
        check(schedule, "orvCreateSchedule");
        const int32_t command = plugin.orvCreateCommand(schedule, kernel, 0);
        check(command, "orvCreateCommand");
        int32_t index = 0;
        for (const Scalar& scalar : scalars)
            check(plugin.orvSetCommandScalar(command, index++, scalar.value, scalar.size, 0),
                  "orvSetCommandScalar");
        check(plugin.orvFinalizeCommand(command, orv_dim3{blocks, 1, 1}, orv_dim3{4, 1, 1}, 0),
              "orvFinalizeCommand");
    }
};

// saxpy on the simulated GPU: a timed direct run, a capturing run and a run of the graph.
void gpuRuns(const PluginTable& p) {
    constexpr int n = 1000;
    std::vector<float> x(n, 1.0f), y(n, 2.0f);
    const orv_shape shape{ORV_DataType_F32, 1, {n}, {}};
    const int32_t bx = p.orvCreateBuffer(0, x.data(), 0, shape);
    check(bx, "orvCreateBuffer");
    const int32_t by = p.orvCreateBuffer(0, y.data(), 0, shape);
    check(by, "orvCreateBuffer");
    const int32_t library = p.orvCreateLibraryFromFile(0, g_module);
    check(library, "orvCreateLibraryFromFile");
    const int32_t kernel = p.orvGetKernel(library, "saxpy");
    check(kernel, "orvGetKernel");
    const int32_t stream = p.orvCreateStream(0);
    check(stream, "orvCreateStream");
    for (uint32_t settings : {ORV_SETTINGS_TIMED, ORV_SETTINGS_CAPTURE}) {
        const int32_t schedule = p.orvCreateSchedule(0, 0);
        check(schedule, "orvCreateSchedule");
        const int32_t command = p.orvCreateCommand(schedule, kernel, 0);
        check(command, "orvCreateCommand");
        const int count = n;
        const float a = 3.0f;
        check(p.orvSetCommandArgument(command, 0, bx, 0, 0), "orvSetCommandArgument");
        check(p.orvSetCommandArgument(command, 1, by, 0, 0), "orvSetCommandArgument");
        check(p.orvSetCommandScalar(command, 2, &a, sizeof a, 0), "orvSetCommandScalar");
        check(p.orvSetCommandScalar(command, 3, &count, sizeof count, 0), "orvSetCommandScalar");
        check(p.orvFinalizeCommand(command, orv_dim3{8, 1, 1}, orv_dim3{128, 1, 1}, 256),
              "orvFinalizeCommand");
        check(p.orvRunSchedule(schedule, stream, settings), "orvRunSchedule");
        check(p.orvRunSchedule(schedule, stream, settings), "orvRunSchedule");
    }
}

int scenario(const char* name, const char* hostPath, const char* gpuPath) {
    const std::string_view s(name);
    if (s == "host") {
        // Launches on a pool that sleeps between them; the third has a planted delay in its
        // last block. Ends without releasing anything.
        const PluginTable host = open(hostPath);
        HostLaunch quick(host, 64, 1000, 0);
        HostLaunch slow(host, 64, 63, 250);
        quick.run();
        waitUntilWorkersAsleep();
        quick.run();
        slow.run();
        return 0;
    }
    if (s == "exit-in-flight") {
        // The launch is in flight when exit() begins, and ends only once exit() has begun: the
        // handler that releases it is registered after the plugin's runtime was built, so it
        // runs before the runtime ends, and the runtime's end waits for the launch.
        const PluginTable host = open(hostPath);
        static std::atomic<uint32_t> hold{Idle};
        const HostLaunch held(host, hold);
        std::atexit([] { holdSet(hold, Released); });
        std::thread([&held] { held.run(); }).detach();
        holdWhile(hold, Idle);
        std::exit(0);
    }
    if (s == "threads") {
        const PluginTable host = open(hostPath);
        std::vector<std::thread> threads;
        for (int t = 0; t < 16; ++t)
            threads.emplace_back([&] {
                HostLaunch launch(host, 32, 1000, 0);
                for (int i = 0; i < 20; ++i) launch.run();
                check(host.orvReleaseSchedule(launch.schedule), "orvReleaseSchedule");
            });
        for (std::thread& t : threads) t.join();
        return 0;
    }
    if (s == "gpu") {
        gpuRuns(open(gpuPath));
        return 0;
    }
    if (s == "both") {
        const PluginTable host = open(hostPath);
        const PluginTable gpu = open(gpuPath);
        HostLaunch(host, 8, 1000, 0).run();
        gpuRuns(gpu);
        HostLaunch(host, 8, 1000, 0).run();
        return 0;
    }
    if (s == "reload") {
        // The GPU plugin, which unloads: its file is complete once dlclose returns, and the
        // next load writes it anew.
        const std::string pattern = std::getenv("ORVANE_TRACE_FILE");
        const std::string file = pattern.substr(0, pattern.rfind('.')) + ".gpu.json";
        for (int load = 0; load < 2; ++load) {
            const PluginTable gpu = open(gpuPath);
            gpuRuns(gpu);
            dlclose(gpu.handle);
            if (hardening::isMapped(gpuPath)) return 5;
            std::ifstream in(file, std::ios::binary);
            const std::string text{std::istreambuf_iterator<char>(in), {}};
            if (text.size() < 4 || text.substr(text.size() - 4) != "\n]}\n") return 6;
        }
        return 0;
    }
    if (s == "fork") {
        // The child calls and exits; the parent goes on after it.
        const PluginTable gpu = open(gpuPath);
        gpuRuns(gpu);
        const pid_t child = fork();
        if (child == 0) {
            int64_t count = 0;
            size_t size = sizeof count;
            gpu.orvGetDeviceProperty(0, OP_Count, &count, &size);
            std::exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        gpuRuns(gpu);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 4;
    }
    if (s == "reexec") {
        // A launch, then this program again in a child process, with the same environment, and
        // a launch after the child has ended: two processes that trace to the same name.
        const PluginTable host = open(hostPath);
        HostLaunch quick(host, 8, 1000, 0);
        quick.run();
        const pid_t child = fork();
        if (child == 0) {
            char* const argv[] = {g_argv[0], const_cast<char*>("ten-launches"),
                                  g_argv[2], g_argv[3],
                                  g_argv[4], g_argv[5],
                                  nullptr};
            execv("/proc/self/exe", argv);
            _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
        quick.run();
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 4;
    }
    if (s == "ten-launches") {
        const PluginTable host = open(hostPath);
        HostLaunch quick(host, 8, 1000, 0);
        for (int i = 0; i < 10; ++i) quick.run();
        return 0;
    }
    if (s == "until-killed") {
        // Launches until killed, each from a thread of its own, whose end writes its events
        // out; after each, a line on standard output says how many are in the file.
        const PluginTable host = open(hostPath);
        HostLaunch quick(host, 64, 1000, 0);
        for (long n = 1;; ++n) {
            std::thread([&] { quick.run(); }).join();
            std::printf("process %d: %ld launches\n", static_cast<int>(getpid()), n);
            std::fflush(stdout);
        }
    }
    std::fprintf(stderr, "unknown scenario %s\n", name);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr,
                     "usage: trace_scenarios <scenario> <host plugin> <kernel library> "
                     "<gpu plugin> <gpu module>\n");
        return 2;
    }
    g_argv = argv;
    g_kernels = argv[3];
    g_module = argv[5];
    return scenario(argv[1], argv[2], argv[4]);
}
