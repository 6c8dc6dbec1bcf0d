#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// How many samples a measurement takes of each runner: at least `minSamples`, then more while
// the measurement is within `budgetSeconds` and the runner below `maxSamples`.
struct Sampling {
    int minSamples;
    int maxSamples;
    double budgetSeconds;
};

// One competitor of a measurement. `sample` prepares its run (untimed), runs it, checks the
// result (throwing on a mismatch) and returns the figure of that one sample.
struct Runner {
    std::string name;
    std::function<double()> sample;
};

struct Summary {
    double median = 0;
    double low = 0;  // smallest and largest sample
    double high = 0;
    int samples = 0;
};

// Samples the runners in turn, round after round, so that whatever else the machine is doing
// falls on all of them alike. A first round warms every runner up (and checks it); its sample
// is dropped, unless the runner took more than kKeepWarmUp for it: one-time costs are lost in
// the noise of so long a run, and dropping it would make slow machines pay for one run more.
inline constexpr double kKeepWarmUp = 1.0;  // seconds
std::vector<Summary> measure(const std::vector<Runner>& runners, const Sampling& sampling);

// Seconds that `work` takes on the steady clock.
template <class F>
double secondsOf(F&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace bench
