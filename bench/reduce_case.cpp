// Block reduction of 16 Mi floats with blockSize x = 64 and 256, and what a barrier wait costs.
// The inputs are integers in [-8, 7], so every block sum is exact in any order of addition and
// each result is compared for equality; `out` is filled with NaN before every sample.
//
// reduce_sum_slices, beside it, waits 1 + log2(blockX) times per slice: each work-item first
// sums a contiguous share of its task's slice, and out[] holds one sum per slice at the
// slice's first block (the others 0, so the host's total is the same); its targets are at most
// 1.2 x OpenMP and 0.5 x PoCL.
//
// Our reduce_sum waits 2 + log2(blockX) times per block in every work-item. A task runs a
// slice of C = ceil(blocks / P) blocks, so each worker makes C x blockX x (2 + log2 blockX)
// waits: the elapsed time over that count is the cost per wait, the work between two waits
// included. barrier_loop measures a bare wait (no work between waits) with every worker busy,
// and with one worker busy while the others idle.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "bench/cases.h"
#include "bench/host_launch.h"
#include "bench/openmp_loops.h"
#include "bench/page_array.h"

namespace bench {

namespace {

constexpr uint32_t kElements = 16u << 20;
constexpr Sampling kReduceSampling{3, 9, 4.0};
constexpr Sampling kBarrierSampling{3, 9, 1.0};
// Waits per worker in one barrier_loop launch.
constexpr uint32_t kBareWaits = 1u << 20;

struct Reduction {
    Reduction(const PageArray<float>& in, uint32_t blockX)
        : blockX(blockX), blocks(kElements / blockX), out(blocks), want(blocks, 0.0f) {
        for (uint32_t i = 0; i < kElements; ++i) want[i / blockX] += in[i];
    }
    void spoil() { std::fill(out.begin(), out.end(), std::numeric_limits<float>::quiet_NaN()); }
    void check(const std::string& who) const {
        for (uint32_t b = 0; b < blocks; ++b)
            if (!(out[b] == want[b])) mismatch(who, b, out[b], want[b]);
    }
    // A sample in milliseconds.
    template <class Run>
    double sample(const HostAccess& access, const std::string& who, Run&& run) {
        access([&] { spoil(); });
        const double seconds = secondsOf(run);
        access([&] { check(who); });
        return seconds * 1e3;
    }

    // reduce_sum_slices: out[first block of each slice] is the slice's sum, every other entry 0,
    // and the host's total over all entries is the same as over the block sums.
    void checkSlices(const std::string& who, uint32_t processors) const {
        const uint32_t tasks = std::min(blocks, processors);
        const uint32_t slice = (blocks + tasks - 1) / tasks;
        double total = 0, wantTotal = 0;
        for (uint32_t b = 0; b < blocks; ++b) {
            total += out[b];
            wantTotal += want[b];
        }
        for (uint32_t first = 0; first < blocks; first += slice) {
            double sum = 0;
            for (uint32_t b = first; b < std::min(blocks, first + slice); ++b) sum += want[b];
            if (!(out[first] == sum)) mismatch(who + " (slice sum)", first, out[first], sum);
            for (uint32_t b = first + 1; b < std::min(blocks, first + slice); ++b)
                if (!(out[b] == 0.0f)) mismatch(who + " (not a slice's first block)", b, out[b], 0);
        }
        if (!(total == wantTotal)) mismatch(who + " (host's total)", 0, total, wantTotal);
    }

    uint32_t blockX;
    uint32_t blocks;
    PageArray<float> out;
    std::vector<float> want;
};

PageArray<float> reductionInput() {
    PageArray<float> in(kElements);
    for (uint32_t i = 0; i < kElements; ++i)
        in[i] = static_cast<float>(static_cast<int>((i * 2654435761u) >> 28) - 8);
    return in;
}

std::string blockName(uint32_t blockX) { return "blockX " + std::to_string(blockX); }

// The reduction side by side; returns our cost per barrier wait in ns.
double measureReduction(Context& context, PageArray<float>& in, uint32_t blockX) {
    Reduction r(in, blockX);
    uint32_t n = kElements;
    const std::string name = blockName(blockX);
    std::vector<Runner> runners;

    HostLaunch launch(context.plugin, context.library("reduce_sum"), "reduce_sum");
    launch.buffer(0, in.data(), kElements);
    launch.buffer(1, r.out.data(), r.blocks);
    launch.scalar(2, &n);
    launch.finalize({r.blocks, 1, 1}, {blockX, 1, 1},
                    blockX * static_cast<uint32_t>(sizeof(float)));
    runners.push_back({"ours", [&] {
                           return r.sample(directAccess(), "ours, reduce_sum " + name,
                                           [&] { launch.run(); });
                       }});
    // The same reduction, waiting per slice instead of per block.
    HostLaunch slices(context.plugin, context.library("reduce_sum"), "reduce_sum_slices");
    slices.buffer(0, in.data(), kElements);
    slices.buffer(1, r.out.data(), r.blocks);
    slices.scalar(2, &n);
    slices.finalize({r.blocks, 1, 1}, {blockX, 1, 1},
                    blockX * static_cast<uint32_t>(sizeof(float)));
    runners.push_back({"ours_slices", [&] {
                           r.spoil();
                           const double seconds = secondsOf([&] { slices.run(); });
                           r.checkSlices("ours, reduce_sum_slices " + name, context.processors);
                           return seconds * 1e3;
                       }});
    runners.push_back(openmpRunner([&] {
        return r.sample(directAccess(), "OpenMP, block sums " + name,
                        [&] { ompBlockSums(in.data(), r.out.data(), kElements, blockX); });
    }));
    if (OpenClPeer* pocl = context.pocl) {
        cl_kernel kernel = pocl->kernel("reduce_sum");
        cl_mem out = pocl->wrap(r.out.data(), r.out.bytes());
        pocl->arg(kernel, 0, pocl->wrap(in.data(), in.bytes()));
        pocl->arg(kernel, 1, out);
        pocl->arg(kernel, 2, n);
        pocl->localArg(kernel, 3, blockX * sizeof(float));
        const HostAccess mapped = mappedAccess(*pocl, out, r.out.data(), r.out.bytes());
        runners.push_back(poclRunner([&, pocl, kernel, mapped] {
            return r.sample(mapped, "PoCL, reduce_sum " + name,
                            [&] { pocl->run(kernel, kElements, blockX); });
        }));
    }

    const std::vector<Summary> s = measure(runners, kReduceSampling);
    CaseResult result{"block reduction 16 Mi floats, " + name, "ms", Better::Lower, std::nullopt};
    CaseResult sliceWise{"slice-wise reduction 16 Mi floats (reduce_sum_slices), " + name, "ms",
                         Better::Lower, std::nullopt};
    result.setOurs(s[0]);
    sliceWise.setOurs(s[1]);
    for (std::size_t i = 0; i < runners.size(); ++i) {
        printSummary(runners[i].name + ", " + name, s[i], "ms");
        if (i > 1) {
            result.setPeer(runners[i].name, s[i]);
            sliceWise.setPeer(runners[i].name, s[i]);
        }
    }
    sliceWise.targets.push_back({"openmp", 1.2});
    sliceWise.targets.push_back({"pocl", 0.5});

    const uint64_t tasks = std::min(r.blocks, context.processors);
    const uint64_t slice = (r.blocks + tasks - 1) / tasks;
    const uint64_t waitsPerBlock =
        uint64_t{blockX} * (2 + static_cast<uint64_t>(std::countr_zero(blockX)));
    const double waitsPerWorker = static_cast<double>(slice * waitsPerBlock);
    CaseResult perWait{"reduction, per barrier wait, " + name, "ns/wait", Better::Lower,
                       s[0].median * 1e6 / waitsPerWorker};
    if (context.pocl) perWait.setPeer("pocl", s.back().median * 1e6 / waitsPerWorker);
    std::printf(
        "  ours: %llu blocks per worker x %llu waits per block = %.0f waits per worker -> %.1f ns "
        "per wait\n",
        static_cast<unsigned long long>(slice), static_cast<unsigned long long>(waitsPerBlock),
        waitsPerWorker, *perWait.ours);
    const double oursPerWait = *perWait.ours;
    context.report.add(std::move(result));
    context.report.add(std::move(sliceWise));
    context.report.add(std::move(perWait));
    return oursPerWait;
}

// A bare wait on `blocks` tasks (one block each): ns per wait.
double measureBareWait(Context& context, uint32_t blockX, uint32_t blocks) {
    const std::size_t items = std::size_t{blocks} * blockX;
    PageArray<int32_t> calls(items);
    std::fill(calls.begin(), calls.end(), 0);
    int32_t launches = 0;
    uint32_t rounds = kBareWaits / blockX;
    HostLaunch launch(context.plugin, context.library("bench_kernels"), "barrier_loop");
    launch.buffer(0, calls.data(), items);
    launch.scalar(1, &rounds);
    launch.finalize({blocks, 1, 1}, {blockX, 1, 1}, 0);
    const std::string who = blocks == 1 ? "one worker busy" : "every worker busy";
    const std::vector<Runner> runners{{"ours", [&] {
                                           const double seconds = secondsOf([&] { launch.run(); });
                                           checkCounts("barrier_loop, " + who, calls.data(), items,
                                                       ++launches);
                                           return seconds * 1e9 / kBareWaits;
                                       }}};
    const Summary s = measure(runners, kBarrierSampling)[0];
    printSummary("bare wait, " + blockName(blockX) + ", " + who, s, "ns");
    CaseResult result{"bare barrier wait, " + blockName(blockX) + ", " + who, "ns/wait",
                      Better::Lower, std::nullopt};
    result.setOurs(s);
    context.report.add(std::move(result));
    return s.median;
}

}  // namespace

void runReduceCase(Context& context) {
    std::printf(
        "block reduction: %u Mi floats, one sum per block (ours and PoCL: tree in shared memory "
        "with barriers;\n"
        "  OpenMP: a sequential sum per block)\n",
        kElements >> 20);
    PageArray<float> in = reductionInput();
    context.report.note(
        "reduction, per barrier wait: our elapsed time over the waits each worker makes (C blocks "
        "x blockX x "
        "(2 + log2 blockX), C = ceil(blocks / P)); PoCL's figure is its elapsed time over the same "
        "count, but its "
        "kernel compiler turns a barrier into the end of a loop over the work-items, so no wait "
        "takes place");
    for (uint32_t blockX : {64u, 256u}) {
        const double inReduction = measureReduction(context, in, blockX);
        const double busy = measureBareWait(context, blockX, context.processors);
        const double alone = measureBareWait(context, blockX, 1);
        char text[320];
        std::snprintf(
            text, sizeof text,
            "barrier, %s: %.0f ns per wait in the reduction, work between waits included; a bare "
            "wait costs %.0f ns with every worker busy, %.0f ns with one worker busy",
            blockName(blockX).c_str(), inReduction, busy, alone);
        context.report.note(text);
    }
}

}  // namespace bench
