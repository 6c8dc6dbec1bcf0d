// Memory mappings: the lines of /proc/self/maps of a fresh process once its workers are up
// (after a launch over P blocks of one work-item and kIdle), against the same after a barrier
// launch over P blocks of kWide work-items and kIdle: a pool that keeps every fiber stack it
// ever mapped leaves a host too few mappings for its own. And whether a barrier launch over P
// blocks of kWidest work-items succeeds at all. Each figure is one measurement in a process of
// its own.
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/cases.h"
#include "bench/host_launch.h"
#include "bench/page_array.h"
#include "bench/process_usage.h"

namespace bench {

namespace {

constexpr uint32_t kWide = 2000;
constexpr uint32_t kWidest = 4096;
constexpr double kGrowthBound = 1000;
constexpr auto kIdle = std::chrono::milliseconds(100);
constexpr Sampling kFreshProcess{1, 1, 0.0, false};

// barrier_loop over P blocks of `blockX`, waiting once: true when the launch succeeded, and
// then every work-item must have counted its call.
bool barrierLaunch(Context& context, uint32_t blockX) {
    const uint32_t blocks = context.processors;
    const std::size_t items = std::size_t{blocks} * blockX;
    PageArray<int32_t> calls(items);
    std::fill(calls.begin(), calls.end(), 0);
    uint32_t rounds = 1;
    HostLaunch launch(context.plugin, context.library("bench_kernels"), "barrier_loop");
    launch.buffer(0, calls.data(), items);
    launch.scalar(1, &rounds);
    launch.finalize({blocks, 1, 1}, {blockX, 1, 1}, 0);
    try {
        launch.run();
    } catch (const std::runtime_error& refused) {
        std::fprintf(stderr, "barrier launch P x %u: %s\n", blockX, refused.what());
        return false;
    }
    checkCounts("barrier_loop, P x " + std::to_string(blockX), calls.data(), items, 1);
    return true;
}

// The mappings once the workers are up, and idle; after a launch over P x `blockX` when it is
// not 0.
double mappingsAfter(Context& context, uint32_t blockX) {
    if (!barrierLaunch(context, 1)) throw std::runtime_error("a launch over P x 1 failed");
    std::this_thread::sleep_for(kIdle);
    if (blockX == 0) return static_cast<double>(mappingCount());
    if (!barrierLaunch(context, blockX))
        throw std::runtime_error("a barrier launch over P x " + std::to_string(blockX) + " failed");
    std::this_thread::sleep_for(kIdle);
    return static_cast<double>(mappingCount());
}

}  // namespace

void runMappingsCase(Context& context) {
    std::printf(
        "mappings: lines of /proc/self/maps %lld ms after a barrier launch over P x %u, against "
        "the same process before it; then a barrier launch over P x %u\n",
        static_cast<long long>(kIdle.count()), kWide, kWidest);
    const std::vector<Runner> mappings{{"baseline", [&] { return mappingsAfter(context, 0); }},
                                       {"ours", [&] { return mappingsAfter(context, kWide); }}};
    const std::vector<Summary> m = measure(mappings, kFreshProcess);
    const double widestItems = static_cast<double>(context.processors) * kWidest;
    const std::vector<Runner> widest{
        {"ours", [&] { return barrierLaunch(context, kWidest) ? widestItems : 0.0; }}};
    const bool widestSucceeded = measure(widest, kFreshProcess)[0].median == widestItems;

    const double growth = m[1].median - m[0].median;
    const bool met = growth <= kGrowthBound;
    std::printf("  %.0f mappings with the workers up, %.0f after P x %u and %lld ms idle (%+.0f)\n",
                m[0].median, m[1].median, kWide, static_cast<long long>(kIdle.count()), growth);
    std::printf("  barrier launch over P x %u: %s\n", kWidest,
                widestSucceeded ? "succeeded" : "FAILED");
    Report& report = context.report;
    report.fact("mappings_baseline", m[0].median);
    report.fact("mappings_after_wide_launch", m[1].median);
    report.fact("mappings_growth_target", met ? "met" : "MISSED");
    report.fact("widest_barrier_launch", widestSucceeded ? "succeeded" : "FAILED");
    char text[320];
    std::snprintf(text, sizeof text,
                  "mappings: %s: %+.0f mappings %lld ms after a barrier launch over P x %u (%.0f "
                  "before, %.0f after), at most %+.0f wanted; a barrier launch over P x %u %s",
                  met ? "met" : "MISSED", growth, static_cast<long long>(kIdle.count()), kWide,
                  m[0].median, m[1].median, kGrowthBound, kWidest,
                  widestSucceeded ? "succeeded" : "FAILED (wanted to succeed)");
    report.note(text);
    report.add(CaseResult{"mappings added, 100 ms after a barrier launch over P x 2000", "mappings",
                          Better::Lower, growth});
    report.add(CaseResult{"barrier launch over P x 4096, work-items run (0: refused)", "work-items",
                          Better::Higher, widestSucceeded ? widestItems : 0.0});
}

}  // namespace bench
