// Launch overhead: an empty kernel (each work-item only counts its call) over a grid of P
// blocks, once with one work-item per block and once with 256. A sample is the mean of a batch
// of back-to-back launches, after one untimed launch that wakes the peer's threads; or one
// launch after kIdle without any, which finds each peer as a host finds it between bursts of
// work: what it kept, and how quickly its threads wake.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/cases.h"
#include "bench/host_launch.h"
#include "bench/openmp_loops.h"
#include "bench/page_array.h"

namespace bench {

namespace {

constexpr int kBatch = 100;
constexpr auto kIdle = std::chrono::milliseconds(30);
// Where the runner with the trace on writes it (one file per process, each replacing the last).
constexpr const char* kTraceFile = "/tmp/orv_bench_launch_trace.json";

// Back to back, or each launch alone after kIdle.
struct Pace {
    bool afterIdle;
    int batch;
    Sampling sampling;
    const char* title;
};
constexpr Pace kBackToBack{false, kBatch, {9, 41, 2.0}, "empty kernel"};
constexpr Pace kAfterIdle{true, 1, {15, 41, 1.5}, "empty kernel after 30 ms idle"};

// Counters of one peer and the number of launches they must show.
struct Counters {
    explicit Counters(std::size_t items) : calls(items) {
        std::fill(calls.begin(), calls.end(), 0);
    }
    PageArray<int32_t> calls;
    int32_t launches = 0;
};

// Times the pace's batch of launches and returns microseconds per launch; `launch` runs one
// and `check` verifies the counters.
template <class Launch, class Check>
double sampleBatch(const Pace& pace, Counters& counters, Launch&& launch, Check&& check) {
    if (pace.afterIdle) {
        std::this_thread::sleep_for(kIdle);
    } else {
        launch();
        ++counters.launches;
    }
    const double seconds = secondsOf([&] {
        for (int i = 0; i < pace.batch; ++i) launch();
    });
    counters.launches += pace.batch;
    check();
    return seconds / pace.batch * 1e6;
}

void measureLaunch(Context& context, uint32_t blockX, const Pace& pace) {
    const uint32_t blocks = context.processors;
    const std::size_t items = std::size_t{blocks} * blockX;
    const std::string shape = "P blocks x " + std::to_string(blockX);
    std::vector<Runner> runners;

    Counters ours(items);
    HostLaunch launch(context.plugin, context.library("bench_kernels"), "count_calls");
    launch.buffer(0, ours.calls.data(), items);
    launch.finalize({blocks, 1, 1}, {blockX, 1, 1}, 0);
    runners.push_back(
        {"ours", [&] {
             return sampleBatch(
                 pace, ours, [&] { launch.run(); },
                 [&] { checkCounts("ours, " + shape, ours.calls.data(), items, ours.launches); });
         }});

    Counters omp(items);
    runners.push_back(openmpRunner([&] {
        return sampleBatch(
            pace, omp, [&] { ompCountCalls(omp.calls.data(), blocks, blockX); },
            [&] { checkCounts("OpenMP, " + shape, omp.calls.data(), items, omp.launches); });
    }));

    Counters ocl(items);
    if (OpenClPeer* pocl = context.pocl) {
        cl_kernel kernel = pocl->kernel("count_calls");
        cl_mem calls = pocl->wrap(ocl.calls.data(), ocl.calls.bytes());
        pocl->arg(kernel, 0, calls);
        runners.push_back(poclRunner([&, pocl, kernel, calls] {
            return sampleBatch(
                pace, ocl, [&] { pocl->run(kernel, items, blockX); },
                [&] {
                    pocl->onHost(calls, ocl.calls.data(), ocl.calls.bytes(), [&] {
                        checkCounts("PoCL, " + shape, ocl.calls.data(), items, ocl.launches);
                    });
                });
        }));
    }

    // The same launches with workers that sleep as soon as they are idle (after an idle time
    // they are asleep whatever the policy).
    if (!pace.afterIdle)
        runners.push_back({"ours_passive", runners[0].sample, {"ORVANE_WAIT_POLICY=passive"}});
    // And with the timeline trace on, which must cost nothing when off (the other runners).
    if (!pace.afterIdle)
        runners.push_back(
            {"ours_traced", runners[0].sample, {std::string("ORVANE_TRACE_FILE=") + kTraceFile}});
    // And, when asked for, through another build of the plugin (an earlier commit's, say), so
    // that a change to the backend is compared with what it replaced in the same run.
    const char* baseline = std::getenv(kBaselineVariable);
    if (baseline && *baseline)
        runners.push_back({"ours_baseline",
                           runners[0].sample,
                           {std::string(kChildPluginVariable) + "=" + baseline}});

    const std::vector<Summary> s = measure(runners, pace.sampling);
    CaseResult result{std::string("launch overhead, ") + pace.title + ", " + shape, "us/launch",
                      Better::Lower, std::nullopt};
    CaseResult passive{"launch overhead, passive wait, " + shape, "us/launch", Better::Lower,
                       std::nullopt};
    const std::string key = std::string("launch_") + (pace.afterIdle ? "idle_" : "") + "Px" +
                            std::to_string(blockX) + "_";
    for (std::size_t i = 0; i < runners.size(); ++i) {
        printSummary(runners[i].name + ", " + shape, s[i], "us");
        for (const auto& [what, value] :
             {std::pair{"median_us", s[i].median}, std::pair{"p10_us", s[i].p10},
              std::pair{"p90_us", s[i].p90}, std::pair{"steal", s[i].steal}})
            context.report.fact(key + runners[i].name + "_" + what, value);
        if (runners[i].name == "ours") {
            result.setOurs(s[i]);
        } else if (runners[i].name == "ours_passive") {
            passive.setOurs(s[i]);
        } else if (runners[i].name == "ours_traced") {
            char text[320];
            std::snprintf(text, sizeof text,
                          "launch, %s, %s: trace on: median %.2f us (p10 %.2f, p90 %.2f); "
                          "on / off = %.2f",
                          pace.title, shape.c_str(), s[i].median, s[i].p10, s[i].p90,
                          s[i].median / s[0].median);
            context.report.note(text);
        } else if (runners[i].name == "ours_baseline") {
            char text[320];
            std::snprintf(text, sizeof text,
                          "launch, %s, %s: baseline plugin %s: median %.2f us (p10 %.2f, p90 "
                          "%.2f); ours / baseline = %.2f",
                          pace.title, shape.c_str(), baseline, s[i].median, s[i].p10, s[i].p90,
                          s[0].median / s[i].median);
            context.report.note(text);
        } else {
            result.setPeer(runners[i].name, s[i]);
            passive.setPeer(runners[i].name, s[i]);
        }
    }
    // A pool that falls asleep between launches shows as a long tail, not only a slow median.
    for (const CaseResult* c : {&result, &passive}) {
        if (!c->ours || !c->oursRange) continue;
        char text[200];
        std::snprintf(text, sizeof text, "%s: p90 / median = %.2f (at most 2 wanted)",
                      c->name.c_str(), c->oursRange->second / *c->ours);
        context.report.note(text);
    }
    std::string fastest = std::string("launch, ") + pace.title + ", " + shape + ": fastest samples";
    for (std::size_t i = 0; i < runners.size(); ++i) {
        char text[64];
        std::snprintf(text, sizeof text, "%s %s %.1f us", i ? "," : "", runners[i].name.c_str(),
                      s[i].low);
        fastest += text;
    }
    context.report.note(fastest +
                        " (a peer whose threads spin while they wait loses most when another "
                        "process holds one of the processors)");
    if (pace.afterIdle) {
        result.targets.push_back({"openmp", 2.0});
    } else {
        result.targets.push_back({"openmp", blockX == 1 ? 1.3 : 3.0});
        if (blockX != 1) result.targets.push_back({"pocl", 0.15});
    }
    context.report.add(std::move(result));
    if (passive.ours) context.report.add(std::move(passive));
}

}  // namespace

void runLaunchCase(Context& context) {
    std::printf(
        "launch overhead: empty kernel, P = %u blocks, mean of %d back-to-back launches per "
        "sample, then one launch per sample after %lld ms idle\n",
        context.processors, kBatch, static_cast<long long>(kIdle.count()));
    for (const Pace* pace : {&kBackToBack, &kAfterIdle})
        for (uint32_t blockX : {1u, 256u}) measureLaunch(context, blockX, *pace);
}

}  // namespace bench
