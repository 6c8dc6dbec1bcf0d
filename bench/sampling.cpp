#include "bench/sampling.h"

#include <algorithm>
#include <thread>

namespace bench {

namespace {

// Between two runners: OpenMP's idle threads spin for milliseconds after a parallel region
// (its default wait policy), and the host backend's workers for microseconds; a runner must
// not start while the previous one's threads still hold processors.
constexpr auto kSettle = std::chrono::milliseconds(30);

Summary summarise(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    Summary s;
    s.samples = static_cast<int>(samples.size());
    if (samples.empty()) return s;
    const std::size_t mid = samples.size() / 2;
    s.median = samples.size() % 2 ? samples[mid] : (samples[mid - 1] + samples[mid]) / 2;
    s.low = samples.front();
    s.high = samples.back();
    return s;
}

}  // namespace

std::vector<Summary> measure(const std::vector<Runner>& runners, const Sampling& sampling) {
    const auto settle = [&] {
        if (runners.size() > 1) std::this_thread::sleep_for(kSettle);
    };
    std::vector<std::vector<double>> samples(runners.size());
    for (std::size_t i = 0; i < runners.size(); ++i) {
        settle();
        double figure = 0;
        if (secondsOf([&] { figure = runners[i].sample(); }) > kKeepWarmUp)
            samples[i].push_back(figure);
    }
    // Round after round, every runner that still wants a sample takes one.
    const auto start = std::chrono::steady_clock::now();
    for (bool sampled = true; sampled;) {
        const double spent =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        sampled = false;
        for (std::size_t i = 0; i < runners.size(); ++i) {
            const auto taken = static_cast<int>(samples[i].size());
            if (taken >= sampling.minSamples &&
                (spent >= sampling.budgetSeconds || taken >= sampling.maxSamples))
                continue;
            settle();
            samples[i].push_back(runners[i].sample());
            sampled = true;
        }
    }
    std::vector<Summary> summaries;
    for (std::vector<double>& s : samples) summaries.push_back(summarise(std::move(s)));
    return summaries;
}

}  // namespace bench
