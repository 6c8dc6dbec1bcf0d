#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// How many samples a measurement takes of each runner: at least `minSamples`, then more while
// the measurement is within `budgetSeconds` and the runner below `maxSamples`. Without
// `warmUp` the first sample counts: for a figure of the fresh process itself.
struct Sampling {
    int minSamples;
    int maxSamples;
    double budgetSeconds;
    bool warmUp = true;
};

// One competitor of a measurement. `sample` prepares its run (untimed), runs it, checks the
// result (throwing on a mismatch) and returns the figure of that one sample.
// `environment` holds NAME=value settings for the process the runner is measured in.
struct Runner {
    std::string name;
    std::function<double()> sample;
    std::vector<std::string> environment = {};
};

struct Summary {
    double median = 0;
    double p10 = 0;  // 10th and 90th percentiles
    double p90 = 0;
    double low = 0;  // smallest and largest sample
    double high = 0;
    int samples = 0;
    double steal = -1;  // steal time over the runner's phase, a share; negative when unknown
};

// Measures each runner in a process of its own: the benchmark runs itself again, for the case
// in progress, and the child samples only that runner of this measurement, so that no other
// peer's threads hold processors while it is timed. A first sample warms the runner up (and
// checks it); it is dropped, unless it took more than kKeepWarmUp: one-time costs are lost in
// the noise of so long a run, and dropping it would make slow machines pay for one run more.
// Throws when a child fails (a wrong result, for one).
inline constexpr double kKeepWarmUp = 1.0;  // seconds
std::vector<Summary> measure(const std::vector<Runner>& runners, const Sampling& sampling);

// A runner whose environment sets kChildPluginVariable to a plugin's path is measured through
// that plugin instead of the benchmark's own. The launch case adds such a runner when
// kBaselineVariable names a plugin (`ORV_BENCH_BASELINE=<old build>/lib/libhost_backend.so`).
inline constexpr const char* kChildPluginVariable = "ORV_BENCH_CHILD_PLUGIN";
inline constexpr const char* kBaselineVariable = "ORV_BENCH_BASELINE";

// Set by main before each case: how to run the benchmark again for case `name`.
void beginCase(const std::vector<std::string>& command, const std::string& name);
// True in a child process started by measure().
bool isMeasuringChild();

// Seconds that `work` takes on the steady clock.
template <class F>
double secondsOf(F&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace bench
