// STREAM triad a[i] = b[i] + s * c[i] over three arrays of 32 Mi floats, in GB/s counted as
// STREAM counts them (12 bytes per element: two reads and one write). Before every sample `a`
// is filled with NaN, so a run that wrote nothing cannot pass the check that follows it. The
// inputs are small integers and s = 3, so every correct result is exact, whatever the peer's
// compiler contracts into a fused multiply-add.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "bench/cases.h"
#include "bench/host_launch.h"
#include "bench/openmp_loops.h"
#include "bench/page_array.h"

namespace bench {

namespace {

constexpr uint32_t kElements = 32u << 20;
constexpr uint32_t kGpuBlock = 256;
constexpr Sampling kSampling{5, 15, 5.0};

struct Arrays {
    Arrays() : a(kElements), b(kElements), c(kElements) {
        for (uint32_t i = 0; i < kElements; ++i) {
            b[i] = static_cast<float>(i % 1024);
            c[i] = static_cast<float>(i % 509) - 254.0f;
        }
    }
    void spoil() { std::fill(a.begin(), a.end(), std::numeric_limits<float>::quiet_NaN()); }
    void check(const std::string& who) const {
        for (uint32_t i = 0; i < kElements; ++i) {
            const float want = b[i] + s * c[i];
            if (!(a[i] == want)) mismatch(who, i, a[i], want);
        }
    }
    PageArray<float> a, b, c;
    float s = 3.0f;
    uint32_t n = kElements;
};

double gigabytesPerSecond(double bytes, double seconds) { return bytes / seconds / 1e9; }

// A sample: spoil `a`, time `run`, check `a`; in GB/s of triad traffic.
template <class Run>
double triadSample(Arrays& arrays, const HostAccess& access, const std::string& who, Run&& run) {
    access([&] { arrays.spoil(); });
    const double seconds = secondsOf(run);
    access([&] { arrays.check(who); });
    return gigabytesPerSecond(3.0 * sizeof(float) * kElements, seconds);
}

}  // namespace

void runTriadCase(Context& context) {
    std::printf(
        "STREAM triad: 3 arrays of %u Mi floats (%.0f MiB each), GB/s = 12 bytes per element / "
        "time\n",
        kElements >> 20, kElements * 4.0 / (1 << 20));
    Arrays arrays;
    std::vector<Runner> runners;

    HostLaunch contiguous(context.plugin, context.library("triad"), "triad_contiguous");
    HostLaunch gpuStyle(context.plugin, context.library("triad"), "triad");
    for (HostLaunch* launch : {&contiguous, &gpuStyle}) {
        launch->buffer(0, arrays.a.data(), kElements);
        launch->buffer(1, arrays.b.data(), kElements);
        launch->buffer(2, arrays.c.data(), kElements);
        launch->scalar(3, &arrays.s);
        launch->scalar(4, &arrays.n);
    }
    // One work-item per block streams through its task's whole slice; the GPU-style kernel
    // gives each of 256 work-items one element per block.
    contiguous.finalize({kElements, 1, 1}, {1, 1, 1}, 0);
    gpuStyle.finalize({kElements / kGpuBlock, 1, 1}, {kGpuBlock, 1, 1}, 0);
    runners.push_back({"ours, contiguous share (blockX 1)", [&] {
                           return triadSample(arrays, directAccess(), "ours, contiguous triad",
                                              [&] { contiguous.run(); });
                       }});
    runners.push_back({"ours, GPU-style (blockX 256)", [&] {
                           return triadSample(arrays, directAccess(), "ours, GPU-style triad",
                                              [&] { gpuStyle.run(); });
                       }});
    runners.push_back(openmpRunner([&] {
        return triadSample(arrays, directAccess(), "OpenMP triad", [&] {
            ompTriad(arrays.a.data(), arrays.b.data(), arrays.c.data(), arrays.s, kElements);
        });
    }));
    if (OpenClPeer* pocl = context.pocl) {
        cl_kernel kernel = pocl->kernel("triad");
        cl_mem a = pocl->wrap(arrays.a.data(), arrays.a.bytes());
        pocl->arg(kernel, 0, a);
        pocl->arg(kernel, 1, pocl->wrap(arrays.b.data(), arrays.b.bytes()));
        pocl->arg(kernel, 2, pocl->wrap(arrays.c.data(), arrays.c.bytes()));
        pocl->arg(kernel, 3, arrays.s);
        pocl->arg(kernel, 4, arrays.n);
        const HostAccess mapped = mappedAccess(*pocl, a, arrays.a.data(), arrays.a.bytes());
        runners.push_back(poclRunner([&arrays, pocl, kernel, mapped] {
            return triadSample(arrays, mapped, "PoCL triad",
                               [&] { pocl->run(kernel, kElements, kGpuBlock); });
        }));
    }
    // The machine's bandwidth limit: memcpy of one array into another, counted as a read and
    // a write per byte.
    runners.push_back(openmpRunner(
        [&] {
            arrays.spoil();
            const double seconds =
                secondsOf([&] { ompCopy(arrays.a.data(), arrays.b.data(), arrays.a.bytes()); });
            if (std::memcmp(arrays.a.data(), arrays.b.data(), arrays.a.bytes()) != 0)
                mismatch("memcpy", 0, 0, 0);
            return gigabytesPerSecond(2.0 * arrays.a.bytes(), seconds);
        },
        "memcpy, one part per OpenMP thread"));

    const std::vector<Summary> s = measure(runners, kSampling);
    for (std::size_t i = 0; i < runners.size(); ++i) printSummary(runners[i].name, s[i], "GB/s");

    const std::size_t memcpyIndex = runners.size() - 1;
    const auto row = [&](const char* form, std::size_t ours, bool targets) {
        CaseResult result{std::string("STREAM triad 32 Mi floats, ") + form, "GB/s", Better::Higher,
                          std::nullopt};
        result.setOurs(s[ours]);
        result.setPeer("openmp", s[2]);
        if (context.pocl) result.setPeer("pocl", s[3]);
        if (targets) result.targets = {{"openmp", 0.9}, {"pocl", 0.9}};
        context.report.add(std::move(result));
    };
    row("contiguous share (blockX 1)", 0, true);
    row("GPU-style (blockX 256)", 1, false);
    CaseResult limit{"memcpy 128 MiB on OpenMP threads (bandwidth limit)", "GB/s", Better::Higher,
                     std::nullopt};
    limit.setPeer("openmp", s[memcpyIndex]);
    context.report.add(std::move(limit));
    char text[400];
    std::snprintf(text, sizeof text,
                  "triad: ours (contiguous) reaches %.0f%% of the memcpy figure %.1f GB/s, "
                  "GPU-style %.0f%%. Both are "
                  "counted as STREAM counts them, without the read of each destination line that a "
                  "cached store "
                  "makes first: that adds 4 bytes to triad's 12 per element and to memcpy's 8, so "
                  "triad can pass "
                  "the memcpy figure while both move as many bytes",
                  100 * s[0].median / s[memcpyIndex].median, s[memcpyIndex].median,
                  100 * s[1].median / s[memcpyIndex].median);
    context.report.note(text);
    context.report.note(
        "triad, GPU-style: a task's 256 work-items run one after the other (nothing makes them "
        "wait), each "
        "walking the whole slice with a stride of 256 elements, so each cache line is fetched in "
        "16 separate "
        "passes, one per work-item that owns an element of it");
}

}  // namespace bench
