#include "bench/gpu/gpu_cases.h"

#include <algorithm>
#include <cstdio>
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
constexpr Sampling kSampling{15, 61, 1.0};

// What a sample returns: the calling thread's time per command or per run, or the elapsed
// time the last timed run measured on the stream.
enum class Figure { PerCommand, PerRun, Elapsed };

// Runs back to back in one sample. No-wait runs only queue their work, so many are timed
// together, and the queue is drained between samples; a timed run waits for its own end.
int runsPerSample(Mode mode, int commands) {
    return mode == Mode::Timed ? std::max(8, 1024 / commands) : std::max(64, 4096 / commands);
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
                const double seconds = secondsOf([&] {
                    for (int i = 0; i < runs; ++i) d.run();
                });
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

// Measures the runners side by side and fills one row per entry of `rows`, the row named
// after the runner whose figure is ours in it: the other runners named in `peers` of that
// row are its peers.
struct Row {
    CaseResult result;
    std::string ours;
    std::vector<std::pair<std::string, std::string>> peers;  // runner, peer of the report
};

void measureRows(Context& context, const std::vector<Runner>& runners, std::vector<Row> rows) {
    const std::vector<Summary> s = measure(runners, kSampling);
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
}

}  // namespace

void runDirectCase(Context& context) {
    std::printf("no-wait runs in direct mode against cuLaunchKernel calls, per command\n");
    for (int n : kCommandCounts) {
        CaseResult result{"no-wait direct run, " + commandsText(n), "us/cmd", Better::Lower,
                          std::nullopt};
        result.targets.push_back({"direct", 1.10});
        measureRows(
            context,
            {runner("ours", ours(context, n, Mode::Direct), n, Mode::Direct, Figure::PerCommand),
             runner("direct", direct(context, n, Mode::Direct), n, Mode::Direct,
                    Figure::PerCommand)},
            {{std::move(result), "ours", {{"direct", "direct"}}}});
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
