// Peak resident memory of a launch of P blocks with blockSize x = 1024: the barrier_loop kernel
// waits once, so all 1024 work-items of a task are alive at the same time. The peak is reset
// before each launch (VmHWM back to VmRSS) and read after it, so the growth is the launch's.
// It runs before any other case, so the first 1024-wide launch maps its stacks; a warm-up
// launch with one work-item per block first does each worker's one-time set-up.
#include <algorithm>
#include <cstdio>
#include <string>

#include "bench/cases.h"
#include "bench/host_launch.h"
#include "bench/page_array.h"
#include "bench/resident_memory.h"

namespace bench {

namespace {

constexpr uint32_t kBlockX = 1024;
constexpr double kMiB = 1024.0 * 1024.0;

// How far the resident size rose over `launch` at its peak, and how much of that it kept, in
// bytes.
struct Growth {
    double peak;
    double kept;
};

template <class Launch>
Growth growthOver(Launch&& launch) {
    resetPeak();
    const ResidentMemory before = residentMemory();
    launch();
    const ResidentMemory after = residentMemory();
    const auto rise = [&](uint64_t to) {
        return static_cast<double>(to - std::min(to, before.current));
    };
    return {rise(after.peak), rise(after.current)};
}

}  // namespace

void runMemoryCase(Context& context) {
    const uint32_t blocks = context.processors;
    const std::size_t items = std::size_t{blocks} * kBlockX;
    std::printf(
        "resident memory: %u blocks x %u work-items (barrier_loop, one wait), peak over the "
        "launch\n",
        blocks, kBlockX);
    const bool peakResets = resetPeak();
    if (!peakResets)
        context.report.note("memory: the peak could not be reset; figures include earlier peaks");

    PageArray<int32_t> calls(items);
    std::fill(calls.begin(), calls.end(), 0);
    int32_t launches = 0;
    uint32_t rounds = 1;
    HostLaunch warmUp(context.plugin, context.library("bench_kernels"), "barrier_loop");
    warmUp.buffer(0, calls.data(), blocks);
    warmUp.scalar(1, &rounds);
    warmUp.finalize({blocks, 1, 1}, {1, 1, 1}, 0);
    warmUp.run();
    checkCounts("barrier_loop warm-up", calls.data(), blocks, 1);
    std::fill(calls.begin(), calls.end(), 0);

    HostLaunch launch(context.plugin, context.library("bench_kernels"), "barrier_loop");
    launch.buffer(0, calls.data(), items);
    launch.scalar(1, &rounds);
    launch.finalize({blocks, 1, 1}, {kBlockX, 1, 1}, 0);
    const auto run = [&] {
        launch.run();
        checkCounts("barrier_loop, blockX 1024", calls.data(), items, ++launches);
    };
    const Growth first = growthOver(run);
    const Growth again = growthOver(run);

    Growth pocl{0, 0};
    if (OpenClPeer* peer = context.pocl) {
        PageArray<int32_t> oclCalls(items);
        std::fill(oclCalls.begin(), oclCalls.end(), 0);
        cl_kernel kernel = peer->kernel("barrier_loop");
        cl_mem buffer = peer->wrap(oclCalls.data(), oclCalls.bytes());
        peer->arg(kernel, 0, buffer);
        peer->arg(kernel, 1, rounds);
        peer->run(kernel, items, kBlockX);  // builds the work-group function for this size
        pocl = growthOver([&] { peer->run(kernel, items, kBlockX); });
        peer->onHost(buffer, oclCalls.data(), oclCalls.bytes(), [&] {
            checkCounts("PoCL barrier_loop, blockX 1024", oclCalls.data(), items, 2);
        });
    }

    const double perItem = first.peak / 1024 / static_cast<double>(items);
    std::printf(
        "  ours, first launch: peak +%.1f MiB = %.2f KiB per work-item (%zu work-items), %.1f MiB "
        "kept\n",
        first.peak / kMiB, perItem, items, first.kept / kMiB);
    std::printf("  ours, second launch: peak +%.1f MiB\n", again.peak / kMiB);
    if (context.pocl) std::printf("  PoCL, same launch: peak +%.1f MiB\n", pocl.peak / kMiB);
    char text[240];
    std::snprintf(text, sizeof text,
                  "memory: a first launch of %zu work-items makes %.2f KiB resident per work-item "
                  "and keeps %.1f MiB "
                  "for the next (a repeated launch adds %.1f MiB)",
                  items, perItem, first.kept / kMiB, again.peak / kMiB);
    context.report.note(text);

    const std::string shape = std::to_string(blocks) + " x " + std::to_string(kBlockX);
    CaseResult total{"peak resident growth, first launch " + shape, "MiB", Better::Lower,
                     first.peak / kMiB};
    CaseResult item{"peak resident growth per work-item, first launch", "KiB", Better::Lower,
                    perItem};
    CaseResult repeat{"peak resident growth, repeated launch " + shape, "MiB", Better::Lower,
                      again.peak / kMiB};
    if (context.pocl) {
        total.setPeer("pocl", pocl.peak / kMiB);
        item.setPeer("pocl", pocl.peak / 1024 / static_cast<double>(items));
    }
    context.report.add(std::move(total));
    context.report.add(std::move(item));
    context.report.add(std::move(repeat));
}

}  // namespace bench
