// Real kernels: a matrix product, a matrix-vector product walked by rows and by columns, an
// iterated 2-D stencil and column sums, each run by us (host kernels through the plugin), by
// OpenMP loops, by PoCL (OpenCL C) and by the sequential loops, each peer in its own process.
// A sample resets the arrays, times one run and compares the result with the sequential
// loops' for equality.
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench/cases.h"
#include "bench/real_kernel.h"

namespace bench {

namespace {

constexpr Sampling kSampling{7, 25, 3.0};

// Host code run while every one of `buffers` is mapped over its array.
HostAccess mappedAll(OpenClPeer& pocl, const std::vector<cl_mem>& buffers,
                     const std::vector<PageArray<float>*>& arrays, std::size_t from = 0) {
    if (from == buffers.size()) return directAccess();
    const HostAccess inner = mappedAll(pocl, buffers, arrays, from + 1);
    const HostAccess outer =
        mappedAccess(pocl, buffers[from], arrays[from]->data(), arrays[from]->bytes());
    return [inner, outer](const std::function<void()>& access) { outer([&] { inner(access); }); };
}

void measureKernel(Context& context, RealKernel& kernel) {
    const std::string name = kernel.name();
    const std::vector<PageArray<float>*> arrays = kernel.arrays();
    const PageArray<float>& result = *arrays.back();
    // The sequential loops' result, computed in the process that samples a runner.
    std::optional<std::vector<float>> want;
    const auto sample = [&](const std::string& who, const HostAccess& access,
                            const std::function<void()>& run) {
        access([&] {
            if (want) return;
            kernel.reset();
            kernel.runLoops(Loop::Sequential);
            want.emplace(result.data(), result.data() + result.size());
        });
        access([&] { kernel.reset(); });
        const double seconds = secondsOf(run);
        access([&] {
            for (std::size_t i = 0; i < result.size(); ++i)
                if (!(result[i] == (*want)[i]))
                    mismatch(who + ", " + name, i, result[i], (*want)[i]);
        });
        return seconds * 1e3;
    };

    std::vector<Runner> runners;
    kernel.prepareOurs(context);
    runners.push_back(
        {"ours", [&] { return sample("ours", directAccess(), [&] { kernel.runOurs(); }); }});
    runners.push_back(openmpRunner(
        [&] { return sample("OpenMP", directAccess(), [&] { kernel.runLoops(Loop::OpenMp); }); }));
    if (OpenClPeer* pocl = context.pocl) {
        std::vector<cl_mem> buffers;
        for (PageArray<float>* array : arrays)
            buffers.push_back(pocl->wrap(array->data(), array->bytes()));
        kernel.preparePocl(*pocl, buffers);
        const HostAccess mapped = mappedAll(*pocl, buffers, arrays);
        runners.push_back(poclRunner(
            [&, pocl, mapped] { return sample("PoCL", mapped, [&] { kernel.runPocl(*pocl); }); }));
    }
    runners.push_back({"sequential", [&] {
                           return sample("sequential", directAccess(),
                                         [&] { kernel.runLoops(Loop::Sequential); });
                       }});

    const std::vector<Summary> s = measure(runners, kSampling);
    CaseResult row{name, "ms", Better::Lower, std::nullopt};
    for (std::size_t i = 0; i < runners.size(); ++i) {
        printSummary(runners[i].name, s[i], "ms");
        if (i == 0)
            row.setOurs(s[i]);
        else
            row.setPeer(runners[i].name, s[i]);
    }
    row.targets = {{"openmp", 1.2}, {"pocl", 0.9}};
    if (const double speedUp = kernel.wantedSpeedUp(); speedUp > 0)
        row.targets.push_back({"sequential", 1.0 / speedUp});
    context.report.add(std::move(row));
}

}  // namespace

void runRealKernelsCase(Context& context) {
    std::printf(
        "real kernels: one work-item per output element; each result compared for equality "
        "with the sequential loops'\n");
    for (auto make :
         {matrixProduct, matrixVectorRows, matrixVectorColumns, iteratedStencil, columnSums}) {
        const std::unique_ptr<RealKernel> kernel = make();
        std::printf(" %s\n", kernel->name().c_str());
        measureKernel(context, *kernel);
    }
}

}  // namespace bench
