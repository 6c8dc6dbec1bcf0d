// Processor time: what the process burns, every thread counted (getrusage), over a launch of
// one block of one work-item whose kernel sleeps kLong, and over the kLong of idleness that
// follows an empty launch over P blocks. A launch just before each figure wakes every peer's
// threads, so the figures include what they spend falling asleep again. The OpenMP peer keeps
// its default wait policy (it spins a little, then sleeps).
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/cases.h"
#include "bench/host_launch.h"
#include "bench/openmp_loops.h"
#include "bench/page_array.h"
#include "bench/process_usage.h"

namespace bench {

namespace {

constexpr auto kLong = std::chrono::seconds(1);
constexpr uint32_t kLongMicros = 1'000'000;
constexpr Sampling kSampling{3, 5, 6.0, false};

// The processor seconds `work` costs the process.
template <class F>
double processorSecondsOf(F&& work) {
    const double before = processorSeconds();
    work();
    return processorSeconds() - before;
}

// Counters of one peer's empty launches over P blocks of one work-item.
struct Wake {
    explicit Wake(uint32_t blocks) : calls(blocks) { std::fill(calls.begin(), calls.end(), 0); }
    PageArray<int32_t> calls;
    int32_t launches = 0;
};

CaseResult row(const std::string& name, const std::vector<Summary>& s, bool pocl) {
    CaseResult result{name, "CPU s", Better::Lower, std::nullopt};
    result.setOurs(s[0]);
    result.setPeer("openmp", s[1]);
    if (pocl) result.setPeer("pocl", s[2]);
    return result;
}

}  // namespace

void runProcessorTimeCase(Context& context) {
    const uint32_t blocks = context.processors;
    std::printf(
        "processor time: the process's user + system time over a one-block launch whose kernel "
        "sleeps %lld ms, and over %lld ms idle after an empty launch over P blocks\n",
        static_cast<long long>(std::chrono::milliseconds(kLong).count()),
        static_cast<long long>(std::chrono::milliseconds(kLong).count()));

    Wake ours(blocks), omp(blocks);
    HostLaunch wake(context.plugin, context.library("bench_kernels"), "count_calls");
    wake.buffer(0, ours.calls.data(), blocks);
    wake.finalize({blocks, 1, 1}, {1, 1, 1}, 0);
    const auto wakeOurs = [&] {
        wake.run();
        checkCounts("ours, empty launch", ours.calls.data(), blocks, ++ours.launches);
    };
    const auto wakeOmp = [&] {
        ompCountCalls(omp.calls.data(), blocks, 1);
        checkCounts("OpenMP, empty launch", omp.calls.data(), blocks, ++omp.launches);
    };

    // The long kernel: one block, one work-item.
    int32_t longCalls = 0, ompLongCalls = 0, longLaunches = 0, ompLongLaunches = 0;
    uint32_t micros = kLongMicros;
    HostLaunch sleeper(context.plugin, context.library("bench_kernels"), "sleep_for");
    sleeper.buffer(0, &longCalls, 1);
    sleeper.scalar(1, &micros);
    sleeper.finalize({1, 1, 1}, {1, 1, 1}, 0);
    std::vector<Runner> runners;
    runners.push_back({"ours", [&] {
                           wakeOurs();
                           const double cpu = processorSecondsOf([&] { sleeper.run(); });
                           checkCounts("ours, sleep_for", &longCalls, 1, ++longLaunches);
                           return cpu;
                       }});
    runners.push_back(openmpRunner([&] {
        wakeOmp();
        const double cpu =
            processorSecondsOf([&] { ompSleepInFirstBlock(&ompLongCalls, 1, kLongMicros); });
        checkCounts("OpenMP, sleeping block", &ompLongCalls, 1, ++ompLongLaunches);
        return cpu;
    }));
    const std::vector<Summary> during = measure(runners, kSampling);
    for (std::size_t i = 0; i < during.size(); ++i)
        printSummary(runners[i].name + ", one block sleeping 1 s", during[i], "CPU s");
    runners.clear();

    // The idle second after an empty launch.
    const auto idle = [] { return processorSecondsOf([] { std::this_thread::sleep_for(kLong); }); };
    runners.push_back({"ours", [&] {
                           wakeOurs();
                           return idle();
                       }});
    runners.push_back(openmpRunner([&] {
        wakeOmp();
        return idle();
    }));
    Wake ocl(blocks);
    if (OpenClPeer* pocl = context.pocl) {
        cl_kernel kernel = pocl->kernel("count_calls");
        cl_mem calls = pocl->wrap(ocl.calls.data(), ocl.calls.bytes());
        pocl->arg(kernel, 0, calls);
        runners.push_back(poclRunner([&, pocl, kernel, calls] {
            pocl->run(kernel, blocks, 1);
            ++ocl.launches;
            pocl->onHost(calls, ocl.calls.data(), ocl.calls.bytes(), [&] {
                checkCounts("PoCL, empty launch", ocl.calls.data(), blocks, ocl.launches);
            });
            return idle();
        }));
    }
    const std::vector<Summary> after = measure(runners, kSampling);

    for (std::size_t i = 0; i < after.size(); ++i)
        printSummary(runners[i].name + ", the second after a launch", after[i], "CPU s");
    CaseResult longKernel =
        row("processor time, one-block launch of a kernel sleeping 1 s", during, false);
    longKernel.targets.push_back({"openmp", 2.0});
    CaseResult idleSecond =
        row("processor time, the second after an empty P x 1 launch", after, context.pocl);
    idleSecond.targets.push_back({"openmp", 1.0});
    context.report.add(std::move(longKernel));
    context.report.add(std::move(idleSecond));
}

}  // namespace bench
