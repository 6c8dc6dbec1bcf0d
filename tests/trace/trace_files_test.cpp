// The trace files the plugins leave: each scenario of trace_scenarios runs in a process of its
// own with ORVANE_TRACE_FILE set, and its file must be complete JSON of trace events, with
// spans that nest per thread and the events that tell where the time went.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "tools/orvtrace/json_reader.h"
#include "tools/orvtrace/trace_summary.h"

namespace {

namespace fs = std::filesystem;
using orv::tools::TraceEvent;

constexpr int64_t kLaneBase = int64_t{1} << 24;

struct Outcome {
    int status = -1;
    std::string errors;  // standard error
    std::string output;  // standard output
};

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs a shell command, its output and errors kept in files of the trace folder named after
// `name`.
Outcome runCommand(const std::string& command, const std::string& name) {
    const fs::path output = fs::path(ORV_TRACE_DIR) / (name + ".stdout");
    const fs::path errors = fs::path(ORV_TRACE_DIR) / (name + ".stderr");
    Outcome run;
    const int raw =
        std::system((command + " >'" + output.string() + "' 2>'" + errors.string() + "'").c_str());
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.output = readFile(output);
    // The leak checker's note on a forked child's threads is no error of the plugins.
    std::istringstream lines(readFile(errors));
    for (std::string line; std::getline(lines, line);)
        if (line.find("was not suspended. False leaks are possible") == std::string::npos)
            run.errors += line + "\n";
    return run;
}

// The command that runs a scenario with ORVANE_TRACE_FILE=`traceFile`.
std::string scenarioCommand(const std::string& scenario, const std::string& traceFile) {
    return "ORVANE_TRACE_FILE='" + traceFile + "' '" ORV_TRACE_SCENARIOS "' " + scenario +
           " '" ORV_HOST_PLUGIN "' '" ORV_TRACE_KERNELS "' '" ORV_GPU_PLUGIN "' '" ORV_GPU_MODULE
           "'";
}

Outcome runScenario(const std::string& scenario, const std::string& traceFile) {
    return runCommand(scenarioCommand(scenario, traceFile), fs::path(traceFile).stem().string());
}

// A trace of one scenario, read back and checked for what every trace must be.
struct Trace {
    orv::tools::Json document;
    std::vector<TraceEvent> events;

    std::vector<const TraceEvent*> named(char ph, std::string_view name) const {
        std::vector<const TraceEvent*> out;
        for (const TraceEvent& e : events)
            if (e.ph == ph && e.name == name) out.push_back(&e);
        return out;
    }
    std::string laneName(int64_t tid) const {
        for (const TraceEvent& e : events)
            if (e.ph == 'M' && e.name == "thread_name" && e.tid == tid) return e.textArg("name");
        return {};
    }
};

Trace readTrace(const fs::path& path, bool openCallsAllowed = false) {
    Trace trace;
    const std::string text = readFile(path);
    EXPECT_FALSE(text.empty()) << path;
    trace.document = orv::tools::parseJson(text);
    trace.events = orv::tools::readEvents(trace.document);
    EXPECT_EQ(orv::tools::nestingFault(trace.events, openCallsAllowed), "") << path;
    return trace;
}

fs::path scenarioTrace(const std::string& scenario) {
    return fs::path(ORV_TRACE_DIR) / (scenario + ".json");
}

fs::path hostFile(const std::string& scenario) {
    return fs::path(ORV_TRACE_DIR) / (scenario + ".host.json");
}

void expectSuccess(const Outcome& run) {
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
}

// Every task of every launch on a named worker lane, the slices covering the launch's blocks
// in order, and each task's barrier waits those of 4 work-items waiting once per block.
void expectTasksCoverLaunches(const Trace& trace) {
    std::map<int64_t, std::vector<const TraceEvent*>> tasks;
    for (const TraceEvent* t : trace.named('X', "task")) tasks[t->intArg("launch")].push_back(t);
    for (const TraceEvent* launch : trace.named('X', "launch")) {
        auto& slices = tasks[launch->intArg("launch")];
        ASSERT_EQ(static_cast<int64_t>(slices.size()), launch->intArg("tasks"));
        std::sort(slices.begin(), slices.end(),
                  [](auto* a, auto* b) { return a->intArg("begin") < b->intArg("begin"); });
        int64_t next = 0;
        for (const TraceEvent* t : slices) {
            // An empty slice (more tasks than the blocks fill) starts above its end.
            const int64_t blocks = std::max<int64_t>(t->intArg("end") - t->intArg("begin"), 0);
            if (blocks > 0) {
                EXPECT_EQ(t->intArg("begin"), next);
                next = t->intArg("end");
            }
            EXPECT_EQ(t->intArg("barrier waits"), 3 * blocks);
            EXPECT_EQ(trace.laneName(t->tid).rfind("worker ", 0), 0u) << t->tid;
            EXPECT_GE(t->ts, launch->ts);
            EXPECT_LE(t->end(), launch->end() + 0.002);
        }
        EXPECT_EQ(next, launch->intArg("blocks"));
    }
}

TEST(TraceFiles, LaunchesOnASleepingPoolAndAPlantedDelay) {
    const Outcome run = runScenario("host", scenarioTrace("host").string());
    expectSuccess(run);
    const Trace trace = readTrace(hostFile("host"));
    ASSERT_EQ(trace.named('X', "launch").size(), 3u);
    expectTasksCoverLaunches(trace);

    // The planted delay: the task holding block 63 of the third launch lasts at least the delay,
    // and so does that launch, which holds it. The other tasks of that launch only pause when the
    // machine takes their processor away: half of them at least are shorter than the delay.
    const auto tasks = trace.named('X', "task");
    std::vector<const TraceEvent*> third;
    for (const TraceEvent* t : tasks)
        if (t->intArg("launch") == 3) third.push_back(t);
    ASSERT_GE(third.size(), 2u);
    const auto holder = std::find_if(third.begin(), third.end(), [](const TraceEvent* t) {
        return t->intArg("begin") <= 63 && t->intArg("end") > 63;
    });
    ASSERT_NE(holder, third.end());
    EXPECT_GE((*holder)->dur, 250000.0);
    const auto byLength = [](const TraceEvent* a, const TraceEvent* b) { return a->dur < b->dur; };
    const auto median = third.begin() + (third.size() - 1) / 2;
    std::nth_element(third.begin(), median, third.end(), byLength);
    EXPECT_LT((*median)->dur, 250000.0);
    for (const TraceEvent* launch : trace.named('X', "launch"))
        if (launch->intArg("launch") == 3) {
            EXPECT_GE(launch->dur, 250000.0);
        }

    // In the first launch the workers are new: each made the fibers its tasks needed, 4 for
    // a slice whose work-items wait at the barrier (one that has no block to run needs fewer),
    // and no task ever makes more than its work-items.
    std::map<int64_t, int64_t> made;
    std::set<int64_t> waited;
    for (const TraceEvent* t : tasks) {
        EXPECT_LE(t->intArg("fibers made"), 4);
        if (t->intArg("launch") != 1) continue;
        made[t->tid] += t->intArg("fibers made");
        if (t->intArg("end") > t->intArg("begin")) waited.insert(t->tid);
    }
    for (const auto& [tid, n] : made) {
        EXPECT_LE(n, 4) << trace.laneName(tid);
        if (waited.count(tid)) {
            EXPECT_EQ(n, 4) << trace.laneName(tid);
        }
    }

    // The second launch came once every worker was asleep: it woke sleeping workers, and the
    // summary says so.
    EXPECT_FALSE(trace.named('i', "wake sleeping workers").empty());
    const auto launches = orv::tools::summarizeLaunches(trace.events);
    ASSERT_EQ(launches.size(), 3u);
    EXPECT_GT(launches[1].workersWoken, 0);
    EXPECT_GT(launches[1].waitingForWorkers, 0.0);
    for (const auto& s : launches) {
        EXPECT_EQ(s.kernel, "pause_block");
        EXPECT_NEAR(s.preparation + s.waitingForWorkers + s.running + s.finishing, s.total, 0.01);
    }

    // Every exported call is a span with its name, identifiers and status.
    const auto runs = trace.named('B', "orvRunSchedule");
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_GE(runs[0]->intArg("schedule", -1), 0);
    const auto ends = trace.named('E', "");
    ASSERT_FALSE(ends.empty());
    for (const TraceEvent* e : ends) EXPECT_EQ(e->textArg("status"), "success");
}

TEST(TraceFiles, CompleteAfterExitWithALaunchInFlight) {
    const Outcome run = runScenario("exit-in-flight", scenarioTrace("exit-in-flight").string());
    expectSuccess(run);
    const Trace trace = readTrace(hostFile("exit-in-flight"), true);
    EXPECT_EQ(trace.named('B', "orvRunSchedule").size(), 1u);
}

TEST(TraceFiles, SixteenThreadsCalling) {
    const Outcome run = runScenario("threads", scenarioTrace("threads").string());
    expectSuccess(run);
    const Trace trace = readTrace(hostFile("threads"));
    EXPECT_EQ(trace.named('X', "launch").size(), 16u * 20u);
    EXPECT_EQ(trace.named('B', "orvRunSchedule").size(), 16u * 20u);
    std::set<int64_t> callers;
    for (const TraceEvent* b : trace.named('B', "orvRunSchedule")) callers.insert(b->tid);
    EXPECT_EQ(callers.size(), 16u);
    expectTasksCoverLaunches(trace);
}

TEST(TraceFiles, GpuStreamsCapturesAndDeviceTime) {
    const Outcome run = runScenario("gpu", scenarioTrace("gpu").string());
    expectSuccess(run);
    const Trace trace = readTrace(fs::path(ORV_TRACE_DIR) / "gpu.gpu.json");
    // The timed direct runs queue saxpy twice; the capture queues it once into the graph.
    const auto kernels = trace.named('X', "saxpy");
    ASSERT_EQ(kernels.size(), 3u);
    for (const TraceEvent* k : kernels) {
        EXPECT_GE(k->tid, kLaneBase);
        EXPECT_EQ(trace.laneName(k->tid).rfind("stream ", 0), 0u);
        EXPECT_EQ(k->intArg("grid x"), 8);
        EXPECT_EQ(k->intArg("block x"), 128);
        EXPECT_EQ(k->intArg("shared memory"), 256);
    }
    const auto device = trace.named('X', "device time");
    ASSERT_EQ(device.size(), 2u);
    for (const TraceEvent* d : device)
        EXPECT_EQ(trace.laneName(d->tid), "device time, " + trace.laneName(kernels[0]->tid));
    EXPECT_EQ(trace.named('X', "capture").size(), 1u);
    EXPECT_EQ(trace.named('i', "graph launch").size(), 2u);
    EXPECT_EQ(trace.named('B', "orvRunSchedule").size(), 4u);
}

TEST(TraceFiles, BothPluginsInOneProcessWriteAFileEach) {
    const Outcome run = runScenario("both", scenarioTrace("both").string());
    expectSuccess(run);
    const Trace host = readTrace(hostFile("both"));
    const Trace gpu = readTrace(fs::path(ORV_TRACE_DIR) / "both.gpu.json");
    EXPECT_EQ(host.named('X', "launch").size(), 2u);
    EXPECT_EQ(gpu.named('X', "saxpy").size(), 3u);
    EXPECT_EQ(host.named('M', "process_name")[0]->textArg("name"), "orvane host plugin");
    EXPECT_EQ(gpu.named('M', "process_name")[0]->textArg("name"), "orvane gpu plugin");
}

TEST(TraceFiles, UnloadCompletesTheFileAndAReloadWritesItAnew) {
    const Outcome run = runScenario("reload", scenarioTrace("reload").string());
    expectSuccess(run);
    const Trace trace = readTrace(fs::path(ORV_TRACE_DIR) / "reload.gpu.json");
    EXPECT_EQ(trace.named('X', "saxpy").size(), 3u);
}

TEST(TraceFiles, AForkedChildLeavesTheParentsFileAlone) {
    const Outcome run = runScenario("fork", scenarioTrace("fork").string());
    expectSuccess(run);
    const Trace trace = readTrace(fs::path(ORV_TRACE_DIR) / "fork.gpu.json");
    EXPECT_EQ(trace.named('X', "saxpy").size(), 6u);
    EXPECT_TRUE(trace.named('B', "orvGetDeviceProperty").empty());
}

// A file that cannot be opened or written: one line on standard error, and the program runs
// to its end as without tracing.
TEST(TraceFiles, AnUnwritableFileIsOneLineAndTheProgramGoesOn) {
    const fs::path regular = fs::path(ORV_TRACE_DIR) / "regular";
    std::ofstream(regular) << "x";
    // The host plugin's file for full.json is full.host.json: here the device that is always
    // full, so that every write fails.
    const fs::path full = fs::path(ORV_TRACE_DIR) / "full.host.json";
    fs::remove(full);
    fs::create_symlink("/dev/full", full);
    for (const fs::path& path : {fs::path(ORV_TRACE_DIR) / "full.json", regular / "trace.json"}) {
        const Outcome run = runScenario("host", path.string());
        EXPECT_EQ(run.status, 0) << path;
        EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
        EXPECT_NE(run.errors.find("trace file"), std::string::npos) << run.errors;
    }
}

// The process identifier every event of a trace carries, or -1 when they differ.
int64_t onlyProcess(const Trace& trace) {
    std::set<int64_t> pids;
    for (const TraceEvent& e : trace.events) pids.insert(e.pid);
    return pids.size() == 1 ? *pids.begin() : -1;
}

// A process traces while it runs this program again as its child, with the same
// ORVANE_TRACE_FILE: the child finds the file held and writes one named after its process,
// and each file is whole and one process's. The file left by an earlier run is replaced.
TEST(TraceFiles, TwoProcessesWithOneNameWriteAFileEach) {
    const fs::path file = hostFile("reexec");
    const auto childFiles = [] {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(ORV_TRACE_DIR))
            if (entry.path().filename().string().rfind("reexec.host.", 0) == 0 &&
                entry.path() != hostFile("reexec"))
                found.push_back(entry.path());
        return found;
    };
    for (const fs::path& old : childFiles()) fs::remove(old);
    std::ofstream(file) << std::string(256 * 1024, 'x');

    const Outcome run = runScenario("reexec", scenarioTrace("reexec").string());
    EXPECT_EQ(run.status, 0) << run.errors;
    const Trace parent = readTrace(file);
    EXPECT_EQ(parent.named('X', "launch").size(), 2u);
    EXPECT_NE(onlyProcess(parent), -1);
    const std::vector<fs::path> written = childFiles();
    ASSERT_EQ(written.size(), 1u);
    const Trace child = readTrace(written[0]);
    EXPECT_EQ(child.named('X', "launch").size(), 10u);
    const int64_t pid = onlyProcess(child);
    EXPECT_NE(pid, onlyProcess(parent));
    EXPECT_EQ(written[0],
              fs::path(ORV_TRACE_DIR) / ("reexec.host." + std::to_string(pid) + ".json"));
    EXPECT_EQ(run.errors, "orvane: trace file " + file.string() +
                              " is being written by another process; writing " +
                              written[0].string() + "\n");
}

// A process killed while it launches leaves the events written so far, the last perhaps cut:
// orvtrace reads them and says that the file ends early.
TEST(TraceFiles, OrvtraceReadsTheFileOfAKilledProcess) {
    const fs::path file = hostFile("until-killed");
    FILE* out = popen(
        ("exec env " + scenarioCommand("until-killed", scenarioTrace("until-killed").string()) +
         " 2>'" + (fs::path(ORV_TRACE_DIR) / "until-killed.stderr").string() + "'")
            .c_str(),
        "r");
    ASSERT_NE(out, nullptr);
    int pid = 0;
    long launches = 0;
    char line[128];
    while (launches < 5 && std::fgets(line, sizeof line, out))
        std::sscanf(line, "process %d: %ld launches", &pid, &launches);
    ASSERT_EQ(launches, 5);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    const int status = pclose(out);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    const std::string text = readFile(file);
    ASSERT_GT(text.size(), 4u);
    EXPECT_NE(text.substr(text.size() - 4), "\n]}\n");

    const Outcome summary = runCommand("'" ORV_ORVTRACE "' '" + file.string() + "'", "orvtrace");
    EXPECT_EQ(summary.status, 0) << summary.errors;
    EXPECT_EQ(summary.errors, "orvtrace: " + file.string() +
                                  ": the trace ends early (its process did not complete it); "
                                  "read up to its last whole event\n");
    std::istringstream lines(summary.output);
    int listed = 0;
    for (std::string l; std::getline(lines, l);)
        listed += l.find(" pause_block ") != std::string::npos;
    EXPECT_GE(listed, 5) << summary.output;
}

}  // namespace
