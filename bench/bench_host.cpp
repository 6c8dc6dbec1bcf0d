// bench_host: the host backend against OpenMP and PoCL, on the same data, each peer measured in
// a process of its own (the benchmark runs itself again per peer and measurement). Prints the
// medians, 10th and 90th percentiles and ratios of every case, with the steal time of each
// phase, and, with --json, writes them to a file. Every result of
// every case is checked against a CPU reference; a mismatch ends the run with status 1.
//
//   bench_host [--json <file>] [--plugin <libhost_backend.so>] [--kernels <folder>]
//              [--case memory|launch|cputime|mappings|real|triad|reduce]   (one case only)
#include <omp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/cases.h"
#include "bench/machine_load.h"
#include "bench/opencl_peer.h"
#include "bench/report.h"
#include "bench/sampling.h"
#include "tools/plugin.h"

namespace {

// Other processes' load over one second while the benchmark is idle: ratios measured while
// other work competes for processors say little.
std::string sampleLoad(bench::Report& report, const char* when) {
    const double busy = bench::busyProcessors(std::chrono::seconds(1));
    char text[160];
    std::snprintf(text, sizeof text, "%.1f of %u processors busy with other work %s", busy,
                  std::thread::hardware_concurrency(), when);
    report.fact(std::string("busy_processors_") + when, busy);
    if (busy >= 1.0)
        report.note(std::string("WARNING: ") + text + "; the figures are not reliable");
    return text;
}

struct Options {
    std::string json;
    std::string plugin = ORV_BENCH_PLUGIN;
    std::string kernels = ORV_BENCH_KERNELS;
    std::string only;
};

struct Case {
    const char* name;
    void (*run)(bench::Context&);
};
// In this order: the memory case must see the first wide launch of the process.
constexpr Case kCases[] = {
    {"memory", bench::runMemoryCase},         {"launch", bench::runLaunchCase},
    {"cputime", bench::runProcessorTimeCase}, {"mappings", bench::runMappingsCase},
    {"real", bench::runRealKernelsCase},      {"triad", bench::runTriadCase},
    {"reduce", bench::runReduceCase}};

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        std::string* target = std::strcmp(argv[i], "--json") == 0      ? &options.json
                              : std::strcmp(argv[i], "--plugin") == 0  ? &options.plugin
                              : std::strcmp(argv[i], "--kernels") == 0 ? &options.kernels
                              : std::strcmp(argv[i], "--case") == 0    ? &options.only
                                                                       : nullptr;
        if (target == nullptr || i + 1 == argc) return false;
        *target = argv[++i];
    }
    if (options.only.empty()) return true;
    for (const Case& c : kCases)
        if (options.only == c.name) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(
            stderr,
            "usage: %s [--json <file>] [--plugin <libhost_backend.so>] [--kernels <folder>] "
            "[--case memory|launch|cputime|mappings|real|triad|reduce]\n",
            argv[0]);
        return 2;
    }
    // A child measuring another build of the plugin (sampling.h, kChildPluginVariable).
    const char* own = std::getenv(bench::kChildPluginVariable);
    if (own && bench::isMeasuringChild()) options.plugin = own;
    try {
        const Plugin plugin(options.plugin);
        std::string whyNot;
        const std::unique_ptr<bench::OpenClPeer> pocl = bench::OpenClPeer::open(whyNot);
        const unsigned processors = std::thread::hardware_concurrency();
        const std::string poclText =
            pocl ? pocl->description() + ", pinned (POCL_AFFINITY=1)" : "unavailable: " + whyNot;

        const std::vector<std::string> command{argv[0], "--plugin", options.plugin, "--kernels",
                                               options.kernels};
        bench::Report report(
            {{"openmp", "OpenMP"}, {"pocl", "PoCL"}, {"sequential", "sequential"}});
        bench::Context context{plugin, options.kernels, pocl.get(), processors, report};
        if (bench::isMeasuringChild()) {
            // Started by measure() for one runner of the case: it ends the process itself.
            for (const Case& c : kCases)
                if (options.only == c.name) {
                    bench::beginCase(command, c.name);
                    c.run(context);
                }
            return 1;
        }
        report.fact("processors", processors);
        report.fact("openmp_threads", omp_get_max_threads());
        report.fact("pocl", poclText);
        std::printf(
            "bench_host: %u logical processors; plugin %s\n  OpenMP: %d threads, pinned "
            "(OMP_PROC_BIND=true)\n  PoCL: %s\n",
            processors, options.plugin.c_str(), omp_get_max_threads(), poclText.c_str());
        std::printf("  %s\n\n", sampleLoad(report, "before").c_str());

        for (const Case& c : kCases) {
            if (!options.only.empty() && options.only != c.name) continue;
            bench::beginCase(command, c.name);
            c.run(context);
        }

        std::printf("\n  %s\n", sampleLoad(report, "after").c_str());
        report.finish(options.json,
                      "bench_host: the host plugin against OpenMP, PoCL and sequential loops");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_host: %s\n", e.what());
        return 1;
    }
}
