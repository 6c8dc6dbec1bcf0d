// Resident memory of a wide launch with deep stacks: P blocks x 1024 work-items of stack_touch,
// each of which writes 96 KiB of its own stack and waits once with it in use, so that all 1024
// work-items of a task hold their pages at the same time. The figures are the resident size
// before the launch, its peak over the launch (VmHWM, reset to VmRSS first) and the resident
// size after kIdle of idleness, by which time the workers must have given the stacks' pages
// back: the growth over the figure before the launch is at most kGrowthBound.
//
// It runs before any other case, so the first 1024-wide launch maps its stacks; a warm-up
// launch with one work-item per block first does each worker's one-time set-up, and the
// figure before is taken after the same idle time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "bench/cases.h"
#include "bench/host_launch.h"
#include "bench/page_array.h"
#include "bench/resident_memory.h"

namespace bench {

namespace {

constexpr uint32_t kBlockX = 1024;
constexpr uint32_t kStackBytes = 96 * 1024;
constexpr auto kIdle = std::chrono::milliseconds(100);
constexpr double kGrowthBound = 64;  // MiB
constexpr double kMiB = 1024.0 * 1024.0;

double mib(uint64_t bytes) { return static_cast<double>(bytes) / kMiB; }

// The resident size before `launch`, at its peak and after kIdle, in MiB.
struct Residency {
    double before;
    double peak;
    double after;
    double growth() const { return after - before; }
};

template <class Launch>
Residency residencyOver(Launch&& launch) {
    resetPeak();
    const ResidentMemory before = residentMemory();
    launch();
    const ResidentMemory during = residentMemory();
    std::this_thread::sleep_for(kIdle);
    const ResidentMemory after = residentMemory();
    return {mib(before.current), mib(std::max(during.peak, before.current)), mib(after.current)};
}

}  // namespace

void runMemoryCase(Context& context) {
    const uint32_t blocks = context.processors;
    const std::size_t items = std::size_t{blocks} * kBlockX;
    const std::string shape = "P x " + std::to_string(kBlockX);
    std::printf(
        "resident memory: %u blocks x %u work-items (stack_touch: %u KiB of stack each, one "
        "wait), then %lld ms idle\n",
        blocks, kBlockX, kStackBytes / 1024, static_cast<long long>(kIdle.count()));
    if (!resetPeak())
        context.report.note("memory: the peak could not be reset; peaks include earlier ones");

    PageArray<int32_t> calls(items);
    std::fill(calls.begin(), calls.end(), 0);
    uint32_t rounds = 1;
    HostLaunch warmUp(context.plugin, context.library("bench_kernels"), "barrier_loop");
    warmUp.buffer(0, calls.data(), blocks);
    warmUp.scalar(1, &rounds);
    warmUp.finalize({blocks, 1, 1}, {1, 1, 1}, 0);
    warmUp.run();
    checkCounts("barrier_loop warm-up", calls.data(), blocks, 1);
    std::fill(calls.begin(), calls.end(), 0);
    std::this_thread::sleep_for(kIdle);

    int32_t launches = 0;
    uint32_t bytes = kStackBytes;
    HostLaunch launch(context.plugin, context.library("bench_kernels"), "stack_touch");
    launch.buffer(0, calls.data(), items);
    launch.scalar(1, &bytes);
    launch.finalize({blocks, 1, 1}, {kBlockX, 1, 1}, 0);
    const auto run = [&] {
        launch.run();
        checkCounts("stack_touch, blockX 1024", calls.data(), items, ++launches);
    };
    const Residency first = residencyOver(run);
    const Residency again = residencyOver(run);

    const bool met = first.growth() <= kGrowthBound && again.growth() <= kGrowthBound;
    for (const auto& [name, r] : {std::pair{"first", first}, std::pair{"repeated", again}})
        std::printf(
            "  ours, %s launch: %.1f MiB before, peak %.1f MiB, %.1f MiB after %lld ms idle: "
            "growth %+.1f MiB\n",
            name, r.before, r.peak, r.after, static_cast<long long>(kIdle.count()), r.growth());
    std::fflush(stdout);

    Report& report = context.report;
    report.fact("memory_before_mib", first.before);
    report.fact("memory_peak_mib", first.peak);
    report.fact("memory_after_idle_mib", first.after);
    report.fact("memory_growth_after_idle_mib", first.growth());
    report.fact("memory_repeated_before_mib", again.before);
    report.fact("memory_repeated_after_idle_mib", again.after);
    report.fact("memory_growth_bound_mib", kGrowthBound);
    report.fact("memory_growth_target", met ? "met" : "MISSED");
    char text[320];
    std::snprintf(text, sizeof text,
                  "memory: %s %s resident growth %lld ms after a launch of %zu work-items with "
                  "%u KiB of stack each: %+.1f MiB (%.1f MiB before, peak %.1f, %.1f after; "
                  "repeated launch %+.1f MiB), at most %.0f MiB wanted",
                  met ? "met" : "MISSED", met ? "" : "(!)", static_cast<long long>(kIdle.count()),
                  items, kStackBytes / 1024, first.growth(), first.before, first.peak, first.after,
                  again.growth(), kGrowthBound);
    report.note(text);

    const std::string what = ", " + shape + " x " + std::to_string(kStackBytes / 1024) + " KiB";
    report.add(CaseResult{"resident growth after idle, first launch" + what, "MiB", Better::Lower,
                          first.growth()});
    report.add(CaseResult{"peak resident growth, first launch" + what, "MiB", Better::Lower,
                          first.peak - first.before});
    report.add(CaseResult{"resident growth after idle, repeated launch" + what, "MiB",
                          Better::Lower, again.growth()});
}

}  // namespace bench
