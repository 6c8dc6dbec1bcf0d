// bench_gpu: what the GPU plugin adds to the platform calls it makes, on the simulated GPU.
// Schedules of 1, 16 and 256 empty-kernel commands run with the no-wait bit, replayed from
// their captured graph, and timed, each against the same launches made straight on the
// platform; every competitor is measured in a process of its own (the benchmark runs itself
// again per competitor and measurement). Figures are the calling thread's time; every launch
// is counted by the kernel and checked, and a miscount ends the run with status 1.
//
//   bench_gpu [--json <file>] [--plugin <libgpu_backend.so>] [--module <count_runs.so>]
//             [--gate <wait_flag.so>] [--case direct|captured|timed]   (--case: one case only)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "bench/gpu/gpu_cases.h"
#include "bench/machine_load.h"
#include "bench/report.h"
#include "bench/sampling.h"
#include "tools/plugin.h"

namespace {

struct Options {
    std::string json;
    std::string plugin = ORV_BENCH_GPU_PLUGIN;
    bench::gpu::Modules modules{ORV_BENCH_GPU_MODULE, ORV_BENCH_GPU_GATE};
    std::string only;
};

struct Case {
    const char* name;
    void (*run)(bench::gpu::Context&);
};
constexpr Case kCases[] = {{"direct", bench::gpu::runDirectCase},
                           {"captured", bench::gpu::runCapturedCase},
                           {"timed", bench::gpu::runTimedCase}};

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string* target = std::strcmp(argv[i], "--json") == 0     ? &options.json
                              : std::strcmp(argv[i], "--plugin") == 0 ? &options.plugin
                              : std::strcmp(argv[i], "--module") == 0 ? &options.modules.countRuns
                              : std::strcmp(argv[i], "--gate") == 0   ? &options.modules.waitFlag
                              : std::strcmp(argv[i], "--case") == 0   ? &options.only
                                                                      : nullptr;
        if (target == nullptr) return false;
        *target = argv[i + 1];
    }
    if (argc % 2 == 0) return false;
    for (const Case& c : kCases)
        if (options.only.empty() || options.only == c.name) return true;
    return false;
}

// Other processes' load, over one second while the benchmark is idle, as a fact.
void noteLoad(bench::Report& report, const std::string& when) {
    const double busy = bench::busyProcessors(std::chrono::seconds(1));
    report.fact("busy_processors_" + when, busy);
    std::printf("  %.1f of %u processors busy with other work %s\n", busy,
                std::thread::hardware_concurrency(), when.c_str());
    if (busy >= 1.0) report.note("WARNING: other work kept processors busy " + when);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: %s [--json <file>] [--plugin <libgpu_backend.so>] [--module "
                     "<count_runs.so>] [--gate <wait_flag.so>] [--case direct|captured|timed]\n",
                     argv[0]);
        return 2;
    }
    // A child measuring another build of the plugin (sampling.h, kChildPluginVariable).
    const char* own = std::getenv(bench::kChildPluginVariable);
    if (own && bench::isMeasuringChild()) options.plugin = own;
    try {
        const Plugin plugin(options.plugin);
        const std::vector<std::string> command{argv[0],
                                               "--plugin",
                                               options.plugin,
                                               "--module",
                                               options.modules.countRuns,
                                               "--gate",
                                               options.modules.waitFlag};
        bench::Report report({{"direct", "direct"}, {"graph", "graph"}});
        bench::gpu::Context context{plugin, options.modules, report};
        const bool child = bench::isMeasuringChild();
        if (!child) {
            report.fact("processors", std::thread::hardware_concurrency());
            report.fact("platform", "simulated GPU");
            std::printf("bench_gpu: plugin %s on the simulated GPU, modules %s and %s\n",
                        options.plugin.c_str(), options.modules.countRuns.c_str(),
                        options.modules.waitFlag.c_str());
            noteLoad(report, "before");
        }
        for (const Case& c : kCases) {
            if (!options.only.empty() && options.only != c.name) continue;
            bench::beginCase(command, c.name);
            c.run(context);
        }
        // A child started by measure() ends the process itself once it has its samples.
        if (child) return 1;
        noteLoad(report, "after");
        report.finish(options.json,
                      "bench_gpu: the GPU plugin against direct platform launches and graphs");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_gpu: %s\n", e.what());
        return 1;
    }
}
