/*
 * Times each runner in a fresh copy of the running program and reduces its samples to percentiles.
 * The parent passes the copy a measurement index and a runner's name through the environment; the
 * copy goes through the same case, samples that runner inside measure(), writes the figures to an
 * inherited pipe and exits. The index counts measure() calls since beginCase(), so beginCase() has
 * to come first and both processes must make these calls in the same order.
 */
#include "bench/sampling.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "bench/machine_load.h"

extern char** environ;

namespace bench {

namespace {

// The child's settings: which measurement of its case ("<index>:<runner>") and the descriptor
// its samples go to.
constexpr const char* kChildVariable = "ORV_BENCH_CHILD";
constexpr const char* kChildOutput = "ORV_BENCH_CHILD_FD";

struct CaseInProgress {
    std::vector<std::string> command;  // the benchmark's command line for this case
    int measurements = 0;              // measure() calls so far in this case
} g_case;

// Interpolates linearly between neighbouring ranks. `sorted` must be ascending and not empty, as
// size() - 1 would wrap around. With 5 samples, p = 0.1 gives at = 0.4: 40% of the way from the
// first to the second.
double percentile(const std::vector<double>& sorted, double p) {
    const double at = p * static_cast<double>(sorted.size() - 1);
    const auto low = static_cast<std::size_t>(at);
    const std::size_t high = std::min(low + 1, sorted.size() - 1);
    return sorted[low] + (sorted[high] - sorted[low]) * (at - static_cast<double>(low));
}

Summary summarise(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    Summary s;
    s.samples = static_cast<int>(samples.size());
    if (samples.empty()) return s;
    s.median = percentile(samples, 0.5);
    s.p10 = percentile(samples, 0.1);
    s.p90 = percentile(samples, 0.9);
    s.low = samples.front();
    s.high = samples.back();
    return s;
}

std::vector<double> sampleRunner(const Runner& runner, const Sampling& sampling) {
    std::vector<double> samples;
    double figure = 0;
    // Runs before the budget clock starts: a kept warm-up counts towards the sample limits but not
    // towards budgetSeconds.
    if (sampling.warmUp && secondsOf([&] { figure = runner.sample(); }) > kKeepWarmUp)
        samples.push_back(figure);
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const double spent =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const auto taken = static_cast<int>(samples.size());
        // The minimum outranks the budget: with {5, 15, 5.0} and 2-second samples, the kept
        // warm-up and three more make 4 at 6 seconds, yet a fifth is taken.
        if (taken >= sampling.minSamples &&
            (spent >= sampling.budgetSeconds || taken >= sampling.maxSamples))
            return samples;
        samples.push_back(runner.sample());
    }
}

// In the child: samples the runner it was started for, writes the samples and ends the
// process; other measurements of the case before it are skipped.
std::vector<Summary> measureInChild(const std::vector<Runner>& runners, const Sampling& sampling,
                                    int index) {
    const std::string wanted = std::getenv(kChildVariable);
    const std::size_t colon = wanted.find(':');
    // An earlier measurement gets one default summary per runner, so a caller that indexes the
    // result by runner can go on to the wanted call.
    if (std::stoi(wanted.substr(0, colon)) != index) return std::vector<Summary>(runners.size());
    const std::string name = wanted.substr(colon + 1);
    for (const Runner& runner : runners) {
        if (runner.name != name) continue;
        const std::vector<double> samples = sampleRunner(runner, sampling);
        FILE* out = fdopen(std::atoi(std::getenv(kChildOutput)), "w");
        for (double s : samples) std::fprintf(out, "%.9g\n", s);
        std::fclose(out);
        // _exit() runs no exit handlers and flushes no stdio buffers, so the flush is done by
        // hand.
        std::fflush(nullptr);
        _exit(0);
    }
    throw std::runtime_error("no runner " + name + " in measurement " + std::to_string(index));
}

// In the parent: runs the benchmark again for one runner and reads its samples.
std::vector<double> sampleInChild(const Runner& runner, int index, double& steal) {
    // pipe() sets no close-on-exec flag, so the write end stays open under the same number in the
    // child, which finds it through kChildOutput.
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) environment.emplace_back(*e);
    environment.push_back(std::string(kChildVariable) + "=" + std::to_string(index) + ":" +
                          runner.name);
    environment.push_back(std::string(kChildOutput) + "=" + std::to_string(pipeEnds[1]));
    for (const std::string& setting : runner.environment) environment.push_back(setting);
    // These pointers lead into the strings of g_case.command and `environment`, so neither may
    // change before the spawn.
    std::vector<char*> argv, envp;
    for (const std::string& a : g_case.command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    // The child's own report goes nowhere: the parent prints what it measured.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const CpuTimes before = cpuTimes();
    pid_t child = 0;
    const int spawned =
        posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed before reading: end of file comes only when no process
    // holds one, and the loop below would wait forever.
    close(pipeEnds[1]);
    if (spawned != 0) {
        close(pipeEnds[0]);
        throw std::runtime_error("cannot start the benchmark again");
    }
    std::vector<double> samples;
    FILE* in = fdopen(pipeEnds[0], "r");
    // The pipe is drained before waitpid(), because a child blocked on a full pipe would not exit.
    for (double s = 0; std::fscanf(in, "%lf", &s) == 1;) samples.push_back(s);
    std::fclose(in);
    int status = 0;
    waitpid(child, &status, 0);
    steal = stealShare(before, cpuTimes());
    // Exit status 0 without samples is a failure too, for instance when the child ended before the
    // wanted measurement.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || samples.empty())
        throw std::runtime_error("measuring " + runner.name + " failed in its own process");
    return samples;
}

}  // namespace

void beginCase(const std::vector<std::string>& command, const std::string& name) {
    g_case.command = command;
    g_case.command.push_back("--case");
    g_case.command.push_back(name);
    g_case.measurements = 0;
}

bool isMeasuringChild() { return std::getenv(kChildVariable) != nullptr; }

// The count goes up in parent and child alike. The parent waits for one runner's child to end
// before it starts the next, so runners do not compete for processors.
std::vector<Summary> measure(const std::vector<Runner>& runners, const Sampling& sampling) {
    const int index = g_case.measurements++;
    if (isMeasuringChild()) return measureInChild(runners, sampling, index);
    std::vector<Summary> summaries;
    for (const Runner& runner : runners) {
        double steal = -1;
        Summary s = summarise(sampleInChild(runner, index, steal));
        s.steal = steal;
        summaries.push_back(s);
    }
    return summaries;
}

}  // namespace bench
