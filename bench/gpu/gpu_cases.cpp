#include "bench/gpu/gpu_cases.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "bench/gpu/direct_launch.h"
#include "bench/gpu/plugin_schedule.h"
#include "bench/sampling.h"

namespace bench::gpu {

namespace {

constexpr int kCommandCounts[] = {1, 16, 256};
constexpr Sampling kSampling{15, 61, 0.25};
// Each runner is measured in kRounds processes of its own, in turn with the other runners', and
// its figures are medians over the rounds: on a loaded machine where a process lands (on a
// processor that another program shares or not) moves its figures more than the backend does.
constexpr int kRounds = 9;

// What a sample returns: the calling thread's time per command or per run, or the elapsed
// time the last timed run measured on the stream.
enum class Figure { PerCommand, PerRun, Elapsed };

// Runs back to back in one sample. No-wait runs only queue their work, so many are timed
// together, and the queue is drained between samples; a timed run waits for its own end.
// Direct runs queue the same number of launches per sample whatever their length.
int runsPerSample(Mode mode, int commands) {
    switch (mode) {
        case Mode::Direct:
            return 4096 / commands;
        case Mode::Captured:
            return std::max(64, 4096 / commands);
        case Mode::Timed:
            break;
    }
    return std::max(8, 1024 / commands);
}

// Processor time of the calling thread that `work` takes: a thread that never blocks is
// measured without the time other processes held its processor.
template <class F>
double threadSecondsOf(F&& work) {
    timespec start{}, end{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    work();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    return double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) * 1e-9;
}

using MakeDriver = std::function<std::unique_ptr<Driver>()>;

// A competitor whose driver is made at its first sample (the dropped warm-up), so only the
// process that measures it touches the platform.
Runner runner(const std::string& name, MakeDriver make, int commands, Mode mode, Figure figure) {
    auto driver = std::make_shared<std::unique_ptr<Driver>>();
    return {name, [=] {
                if (!*driver) *driver = make();
                Driver& d = **driver;
                const int runs = runsPerSample(mode, commands);
                // A timed run waits for the stream, so it cannot wait behind the gate.
                const bool gated = mode != Mode::Timed;
                d.gate.close();
                if (gated) d.hold();
                const auto runAll = [&] {
                    for (int i = 0; i < runs; ++i) d.run();
                };
                const double seconds = gated ? threadSecondsOf(runAll) : secondsOf(runAll);
                __atomic_store_n(&d.gate.open, 1, __ATOMIC_RELEASE);
                d.synchronize();
                if (gated && d.gate.seen != 1)
                    throw std::runtime_error(name + ": the gate gave up");
                d.counter.expected += int64_t{runs} * commands;
                const int64_t counted = __atomic_load_n(&d.counter.value, __ATOMIC_ACQUIRE);
                if (counted != d.counter.expected)
                    throw std::runtime_error(name + ": " + std::to_string(counted) +
                                             " launches ran, " +
                                             std::to_string(d.counter.expected) + " expected");
                if (figure == Figure::PerCommand) return seconds / runs / commands * 1e6;
                if (figure == Figure::PerRun) return seconds / runs * 1e6;
                const double elapsed = d.elapsedMilliseconds();
                if (!(elapsed > 0 && elapsed * 1e-3 <= seconds))
                    throw std::runtime_error(name + ": elapsed time " + std::to_string(elapsed) +
                                             " ms out of range");
                return elapsed * 1e3;
            }};
}

MakeDriver ours(const Context& context, int commands, Mode mode) {
    return [&plugin = context.plugin, modules = context.modules, commands, mode] {
        return std::make_unique<PluginSchedule>(plugin, modules, commands, mode);
    };
}

MakeDriver direct(const Context& context, int commands, Mode mode) {
    return [modules = context.modules, commands, mode] {
        return std::make_unique<DirectLaunch>(modules, commands, mode);
    };
}

std::string commandsText(int commands) {
    return std::to_string(commands) + (commands == 1 ? " command" : " commands");
}

// A row of the report: the runner whose figure is ours in it, and the runners whose figures
// are its peers'.
struct Row {
    CaseResult result;
    std::string ours;
    std::vector<std::pair<std::string, std::string>> peers;  // runner, peer of the report
};

double medianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t half = values.size() / 2;
    return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
}

std::vector<Summary> measureRounds(const std::vector<Runner>& runners) {
    std::vector<std::vector<Summary>> rounds;
    for (int r = 0; r < kRounds; ++r) rounds.push_back(measure(runners, kSampling));
    std::vector<Summary> combined(runners.size());
    for (std::size_t i = 0; i < runners.size(); ++i) {
        const auto over = [&](double Summary::*field) {
            std::vector<double> values;
            for (const std::vector<Summary>& round : rounds) values.push_back(round[i].*field);
            return values;
        };
        Summary& c = combined[i];
        c.median = medianOf(over(&Summary::median));
        c.p10 = medianOf(over(&Summary::p10));
        c.p90 = medianOf(over(&Summary::p90));
        const std::vector<double> lows = over(&Summary::low), highs = over(&Summary::high),
                                  steals = over(&Summary::steal);
        c.low = *std::min_element(lows.begin(), lows.end());
        c.high = *std::max_element(highs.begin(), highs.end());
        c.steal = *std::max_element(steals.begin(), steals.end());
        for (const std::vector<Summary>& round : rounds) c.samples += round[i].samples;
    }
    return combined;
}

// Measures the runners side by side, fills each row from their figures and returns them.
std::vector<Summary> measureRows(Context& context, const std::vector<Runner>& runners,
                                 std::vector<Row> rows) {
    const std::vector<Summary> s = measureRounds(runners);
    for (Row& row : rows) {
        for (std::size_t i = 0; i < runners.size(); ++i) {
            if (runners[i].name == row.ours) {
                printSummary(row.result.name + ", ours", s[i], row.result.unit.c_str());
                row.result.setOurs(s[i]);
            }
            for (const auto& [runnerName, peer] : row.peers)
                if (runners[i].name == runnerName) {
                    printSummary(row.result.name + ", " + peer, s[i], row.result.unit.c_str());
                    row.result.setPeer(peer, s[i]);
                }
        }
        context.report.add(std::move(row.result));
    }
    return s;
}

}  // namespace

void runDirectCase(Context& context) {
    std::printf("no-wait runs in direct mode against cuLaunchKernel calls, per command\n");
    context.report.note(
        "figures are medians over " + std::to_string(kRounds) +
        " processes per runner (taken in turn) of each process's median, p10 and p90; steal is "
        "the highest of those processes'");
    context.report.note(
        "no-wait and captured runs: the calling thread's processor time while wait_flag holds "
        "the stream, so the stream's worker does not compete for its queue; timed runs: wall "
        "time, as they wait for their end");
    for (int n : kCommandCounts) {
        CaseResult result{"no-wait direct run, " + commandsText(n), "us/cmd", Better::Lower,
                          std::nullopt};
        // A run of one command may add its fixed cost, a few per cent of a launch; a longer
        // one should cost no more than its launches.
        result.targets.push_back({"direct", n == 1 ? 1.05 : 1.0});
        std::vector<Runner> runners{
            runner("ours", ours(context, n, Mode::Direct), n, Mode::Direct, Figure::PerCommand),
            runner("direct", direct(context, n, Mode::Direct), n, Mode::Direct,
                   Figure::PerCommand)};
        // One command: the same runs with the timeline trace on, and through another build of
        // the plugin when asked for (one without the trace's hooks, say), in the same rounds.
        const char* baseline = std::getenv(kBaselineVariable);
        if (n == 1) {
            runners.push_back(runners[0]);
            runners.back().name = "ours_traced";
            runners.back().environment = {"ORVANE_TRACE_FILE=/tmp/orv_bench_gpu_trace.json"};
            if (baseline && *baseline) {
                runners.push_back(runners[0]);
                runners.back().name = "ours_baseline";
                runners.back().environment = {std::string(kChildPluginVariable) + "=" + baseline};
            }
        }
        const std::vector<Summary> s =
            measureRows(context, runners, {{std::move(result), "ours", {{"direct", "direct"}}}});
        for (std::size_t i = 2; i < runners.size(); ++i) {
            char text[320];
            std::snprintf(text, sizeof text,
                          "no-wait direct run, 1 command, %s: median %.3f us (p10 %.3f, p90 "
                          "%.3f); / ours = %.2f",
                          runners[i].name == "ours_traced" ? "trace on" : baseline, s[i].median,
                          s[i].p10, s[i].p90, s[i].median / s[0].median);
            context.report.note(text);
        }
    }
}

void runCapturedCase(Context& context) {
    std::printf(
        "no-wait replays of the captured schedule against the direct launches and a graph "
        "captured from them, per run\n");
    for (int n : kCommandCounts) {
        CaseResult result{"captured run, " + commandsText(n), "us/run", Better::Lower,
                          std::nullopt};
        if (n == 256) result.targets.push_back({"direct", 0.1});
        measureRows(
            context,
            {runner("ours", ours(context, n, Mode::Captured), n, Mode::Captured, Figure::PerRun),
             runner("direct", direct(context, n, Mode::Direct), n, Mode::Direct, Figure::PerRun),
             runner("graph", direct(context, n, Mode::Captured), n, Mode::Captured,
                    Figure::PerRun)},
            {{std::move(result), "ours", {{"direct", "direct"}, {"graph", "graph"}}}});
    }
}

void runTimedCase(Context& context) {
    std::printf(
        "timed runs against launches between two events, per run, and the elapsed time each "
        "reports\n");
    for (int n : kCommandCounts) {
        CaseResult wall{"timed run, " + commandsText(n), "us/run", Better::Lower, std::nullopt};
        CaseResult elapsed{"timed run, " + commandsText(n) + ": elapsed time reported", "us",
                           Better::Lower, std::nullopt};
        measureRows(
            context,
            {runner("ours", ours(context, n, Mode::Timed), n, Mode::Timed, Figure::PerRun),
             runner("direct", direct(context, n, Mode::Timed), n, Mode::Timed, Figure::PerRun),
             runner("ours_elapsed", ours(context, n, Mode::Timed), n, Mode::Timed, Figure::Elapsed),
             runner("direct_elapsed", direct(context, n, Mode::Timed), n, Mode::Timed,
                    Figure::Elapsed)},
            {{std::move(wall), "ours", {{"direct", "direct"}}},
             {std::move(elapsed), "ours_elapsed", {{"direct_elapsed", "direct"}}}});
    }
}

}  // namespace bench::gpu
