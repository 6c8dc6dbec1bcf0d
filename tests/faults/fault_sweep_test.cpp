// Every platform call of every exported function, failed once each: for each scenario, the
// calls of one normal call are counted per platform function, then the Nth call of each
// function is made to fail for every N up to its count. Each failure must answer its status,
// write its error line, take no identifier, memory or event with it, and leave the objects
// usable for the next normal call.
#include <gtest/gtest.h>
#include <nvml.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "tests/faults/fault_expectations.h"
#include "tests/faults/fault_scenarios.h"
#include "tests/faults/platform_functions.h"
#include "tests/support/elf_symbols.h"

namespace {

using namespace faults;
using gpu_test::kInjected;

using Counts = std::vector<long long>;

Counts callCounts() {
    Counts counts;
    for (const PlatformFunction& f : kPlatformFunctions) counts.push_back(orv_sim_calls(f.name));
    return counts;
}

// Platform handles held, by the counters: creations minus destructions.
long long handleCalls(const Handles& kind, const Counts& counts) {
    long long live = 0;
    for (size_t i = 0; i < counts.size(); ++i) {
        if (kind.makes(kPlatformFunctions[i].name)) live += counts[i];
        if (kind.frees(kPlatformFunctions[i].name)) live -= counts[i];
    }
    return live;
}

// Device memory in use on every device, as NVML reports it.
unsigned long long memoryInUse() {
    static const int devices = [] {
        int64_t count = 0;
        size_t size = sizeof count;
        EXPECT_EQ(orvGetRuntimeProperty(OP_Size, &count, &size), ORV_Success);
        return int(count);
    }();
    unsigned long long used = 0;
    for (int i = 0; i < devices; ++i) {
        nvmlDevice_t handle = nullptr;
        nvmlMemory_t memory{};
        EXPECT_EQ(nvmlDeviceGetHandleByIndex_v2(unsigned(i), &handle), NVML_SUCCESS);
        EXPECT_EQ(nvmlDeviceGetMemoryInfo(handle, &memory), NVML_SUCCESS);
        used += memory.used;
    }
    return used;
}

// The identifier the next object gets: an event made and released at once.
int32_t nextIdentifier() {
    const int32_t event = orvCreateEvent(0, 0);
    EXPECT_GE(event, 0);
    EXPECT_EQ(orvReleaseEvent(event), ORV_Success);
    return event;
}

std::vector<std::string> errorLines(const std::vector<std::string>& lines) {
    std::vector<std::string> errors;
    for (const std::string& line : lines)
        if (line.find(" erro | ") != std::string::npos) errors.push_back(line);
    return errors;
}

::testing::AssertionResult linesEndWith(const std::vector<std::string>& lines,
                                        const std::vector<std::string>& expected) {
    bool same = lines.size() == expected.size();
    for (size_t i = 0; same && i < lines.size(); ++i) same = endsWith(lines[i], expected[i]);
    if (same) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << "expected error lines:";
    for (const std::string& line : expected) failure << "\n  ..." << line;
    failure << "\ngot:";
    for (const std::string& line : lines) failure << "\n  " << line;
    return failure;
}

// One normal call's platform calls, per function.
Counts normalCalls(const Scenario& scenario) {
    Objects objects;
    scenario.setup(objects);
    const Counts before = callCounts();
    EXPECT_GE(scenario.call(objects), 0);
    const Counts after = callCounts();
    teardown(objects);
    Counts made(after.size());
    for (size_t i = 0; i < made.size(); ++i) made[i] = after[i] - before[i];
    return made;
}

void expectNormalCall(const Scenario& scenario, Objects& objects) {
    EXPECT_GE(scenario.call(objects), 0) << "the next normal call";
    if (objects.answer) {
        EXPECT_GE(*objects.answer, 0.0) << "the next normal call's answer";
    }
}

// Fails the nth call of `failed` made by the scenario's call.
void sweepPoint(const Scenario& scenario, const PlatformFunction& failed, unsigned nth) {
    const Counts countsBefore = callCounts();
    const unsigned long long memoryBefore = memoryInUse();
    Objects objects;
    scenario.setup(objects);
    const int32_t next = nextIdentifier();
    const Expected expected = expectedFailure(scenario, failed);

    LogTail log(gpu_test::logFile());
    const long long start = orv_sim_calls(failed.name);
    ASSERT_EQ(orv_sim_fail(failed.name, nth, 1, kInjected), 0);
    const int32_t result = scenario.call(objects);
    if (orv_sim_calls(failed.name) - start < nth) {
        orv_sim_reset();  // drops the plan that never fired
        FAIL() << "the call made fewer calls than counted";
    }
    EXPECT_EQ(result, expected.status);
    if (expected.answer) {
        EXPECT_EQ(objects.answer, expected.answer);
    }
    EXPECT_TRUE(linesEndWith(errorLines(log.lines()), expectedErrorLines(scenario, failed)));

    const bool gone = scenario.release == Release::goneOnFailure;
    EXPECT_EQ(nextIdentifier(), gone ? objects.released : next) << "the next identifier";
    if (gone) {
        Objects fresh;
        scenario.setup(fresh);
        expectNormalCall(scenario, fresh);
        teardown(fresh);
    } else {
        expectNormalCall(scenario, objects);
    }
    teardown(objects);

    EXPECT_EQ(memoryInUse(), memoryBefore) << "device memory in use";
    // A failed creation made nothing; a failed destruction left its handle to the platform,
    // which only an identifier kept for the host can reach again.
    const Counts countsAfter = callCounts();
    for (const Handles& kind : kHandles) {
        const long long made = handleCalls(kind, countsAfter) - handleCalls(kind, countsBefore) -
                               kind.makes(failed.name) + kind.frees(failed.name);
        const bool leftToThePlatform =
            kind.frees(failed.name) && scenario.release != Release::keptOnFailure;
        EXPECT_EQ(made, leftToThePlatform ? 1 : 0)
            << "platform " << kind.name << " created minus destroyed";
    }
}

long long sweptPoints = 0;

class GpuFaultSweep : public ::testing::TestWithParam<Scenario> {
protected:
    static void SetUpTestSuite() {
        ASSERT_NE(gpu_test::logFile(), nullptr) << "the sweep reads its log: set ORVANE_LOG_FILE";
        ASSERT_GE(gpu_test::kernels().saxpy, 0);
    }
    void SetUp() override { orv_sim_reset(); }
    void TearDown() override { orv_sim_reset(); }
};

TEST_P(GpuFaultSweep, EachPlatformCallFailingOnce) {
    const Scenario& scenario = GetParam();
    const Counts counts = normalCalls(scenario);
    for (size_t i = 0; i < counts.size(); ++i) {
        for (long long nth = 1; nth <= counts[i]; ++nth) {
            SCOPED_TRACE(std::string(kPlatformFunctions[i].name) + " call " + std::to_string(nth));
            sweepPoint(scenario, kPlatformFunctions[i], unsigned(nth));
            ++sweptPoints;
            if (HasFatalFailure()) return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Exports, GpuFaultSweep, ::testing::ValuesIn(scenarios()),
                         [](const auto& info) { return std::string(info.param.name); });

// Every function the plugin exports has a scenario, and every scenario calls an export.
TEST(GpuFaultScenarios, CoverEveryExport) {
    std::set<std::string> covered;
    for (const Scenario& s : scenarios()) covered.insert(s.exported);
    EXPECT_EQ(covered, exportedNames(ORV_GPU_PLUGIN));
}

// The figure of the sweep, for the record; it is no result to check.
class SweepFigure : public ::testing::Environment {
public:
    void TearDown() override { std::printf("fault points swept: %lld\n", sweptPoints); }
};
const auto* const figure = ::testing::AddGlobalTestEnvironment(new SweepFigure);

}  // namespace
