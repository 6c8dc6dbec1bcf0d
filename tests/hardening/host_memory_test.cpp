// The host plugin when memory runs out: at every allocation of its calls, at every growth of
// its identifier pool and record resources, and for buffer memory the system refuses.
#include <vector>

#include "tests/hardening/allocation_sweep.h"

namespace hardening {
namespace {

constexpr uint64_t kElements = 64;

orv_shape ints(uint64_t count) { return orv_shape{ORV_DataType_I32, 1, {count}, {}}; }

int32_t probe() {
    const int32_t buffer = orvCreateBuffer(0, nullptr, 0, ints(0));
    EXPECT_EQ(orvReleaseBuffer(buffer), ORV_Success);
    return buffer;
}

class HostMemory : public ::testing::Test {
protected:
    void SetUp() override {
        library = orvCreateLibraryFromFile(0, ORV_FIXTURE_GOOD);
        ASSERT_GE(library, 0);
        increment = orvGetKernel(library, "increment");
        ASSERT_GE(increment, 0);
    }
    void TearDown() override {
        EXPECT_EQ(orvReleaseKernel(increment), ORV_Success);
        EXPECT_EQ(orvReleaseLibrary(library), ORV_Success);
    }

    // A schedule with one command of `increment` on `counter`, finalized when `finalize`.
    int32_t incrementSchedule(bool finalize) {
        schedule = orvCreateSchedule(0, ORV_SETTINGS_TIMED);
        command = orvCreateCommand(schedule, increment, 0);
        EXPECT_EQ(orvSetCommandScalar(command, 0, &counter, 0, 0), ORV_Success);
        if (finalize) {
            EXPECT_EQ(orvFinalizeCommand(command, {1, 1, 1}, {1, 1, 1}, 0), ORV_Success);
        }
        return schedule;
    }
    void releaseSchedule() { EXPECT_EQ(orvReleaseSchedule(schedule), ORV_Success); }

    std::vector<Operation> operations() {
        auto nothing = [] {};
        auto release = [](int32_t (*f)(int32_t)) {
            return [f](int32_t id) { EXPECT_EQ(f(id), ORV_Success); };
        };
        return {
            {"orvCreateBuffer", nothing,
             [this] { return orvCreateBuffer(0, values.data(), 0, ints(kElements)); }, true,
             [this](int32_t id) {
                 std::vector<int32_t> got(kElements, -1);
                 EXPECT_EQ(orvCopyBuffer(id, got.data(), 0), ORV_Success);
                 EXPECT_EQ(got, values);
                 EXPECT_EQ(orvReleaseBuffer(id), ORV_Success);
             },
             nothing},
            {"orvCreateLibraryFromFile", nothing,
             [] { return orvCreateLibraryFromFile(0, ORV_FIXTURE_GOOD); }, true,
             release(orvReleaseLibrary), nothing},
            {"orvGetKernel", nothing, [this] { return orvGetKernel(library, "increment"); }, true,
             release(orvReleaseKernel), nothing},
            {"orvCreateSchedule", nothing, [] { return orvCreateSchedule(0, 0); }, true,
             release(orvReleaseSchedule), nothing},
            {"orvCreateCommand", [this] { schedule = orvCreateSchedule(0, 0); },
             [this] { return orvCreateCommand(schedule, increment, 0); }, true, [](int32_t) {},
             [this] { releaseSchedule(); }},
            {"orvSetCommandScalar", [this] { incrementSchedule(false); },
             [this] { return orvSetCommandScalar(command, 1, &counter, 0, 0); }, false,
             [](int32_t) {}, [this] { releaseSchedule(); }},
            {"orvFinalizeCommand", [this] { incrementSchedule(false); },
             [this] {
                 return orvFinalizeCommand(command, {2, 1, 1}, {1, 1, 1}, 0);
             },
             false, [](int32_t) {}, [this] { releaseSchedule(); }},
            {"orvRunSchedule",
             [this] { counter = 0, incrementSchedule(true); },
             [this] { return orvRunSchedule(schedule, 0, 0); },
             false,
             [this](int32_t) { EXPECT_EQ(counter, 1) << "a run answered success"; },
             [this] { releaseSchedule(); },
             // Tasks that cannot be queued fail the launch as a lack of resources.
             {ORV_OutOfHostMemory, ORV_OutOfResources}},
        };
    }

    int32_t library = -1, increment = -1, schedule = -1, command = -1;
    int counter = 0;
    std::vector<int32_t> values = std::vector<int32_t>(kElements, 7);
};

TEST_F(HostMemory, EveryAllocationOfACallRefusedOnce) {
    for (const Operation& op : operations()) sweepAllocations(op, false, probe);
}

TEST_F(HostMemory, EveryAllocationOfACallRefusedFromTheNthOn) {
    for (const Operation& op : operations()) sweepAllocations(op, true, probe);
}

// Thousands of objects, each made with no memory to be had: the identifier pool's chunks and
// the record resources grow now and then, and each growth refused is a status. Commands fill
// one schedule, whose list of commands grows too; a run then runs each command made, once.
// Nothing is released before the end, and the process has released nothing before (it runs
// alone), so identifiers count up.
TEST_F(HostMemory, EveryGrowthRefusedThenGranted) {
    constexpr int kCount = 2100;  // past two growths of the identifier pool
    const int32_t first = probe();
    std::vector<int32_t> buffers, schedules;  // room for all: the test's own memory is granted
    buffers.reserve(kCount);
    schedules.reserve(kCount);
    EXPECT_GE(refuseEveryGrowth(kCount, first,
                                [&] {
                                    const int32_t id = orvCreateBuffer(0, nullptr, 0, ints(1));
                                    if (id >= 0) buffers.push_back(id);
                                    return id;
                                }),
              2);

    EXPECT_GE(refuseEveryGrowth(kCount, first + kCount,
                                [&] {
                                    const int32_t id = orvCreateSchedule(0, 0);
                                    if (id >= 0) schedules.push_back(id);
                                    return id;
                                }),
              1);

    const int32_t one = orvCreateSchedule(0, 0);
    int made = 0;
    counter = 0;
    EXPECT_GE(refuseEveryGrowth(
                  kCount, one + 1,
                  [&] {
                      const int32_t id = orvCreateCommand(one, increment, 0);
                      if (id < 0) return id;
                      ++made;
                      EXPECT_EQ(orvSetCommandScalar(id, 0, &counter, 0, 0), ORV_Success);
                      EXPECT_EQ(orvFinalizeCommand(id, {1, 1, 1}, {1, 1, 1}, 0), ORV_Success);
                      return id;
                  }),
              1);
    EXPECT_EQ(orvRunSchedule(one, 0, 0), ORV_Success);
    EXPECT_EQ(counter, made);
    EXPECT_EQ(orvReleaseSchedule(one), ORV_Success);
    for (int32_t id : schedules) EXPECT_EQ(orvReleaseSchedule(id), ORV_Success);
    for (int32_t id : buffers) EXPECT_EQ(orvReleaseBuffer(id), ORV_Success);
}

// Buffer memory that malloc cannot give: ORV_MemObjectAllocationFailure, and no identifier.
TEST_F(HostMemory, BufferMemoryRefusedBySystem) {
    const int32_t expected = probe();
    for (uint64_t bytes : {uint64_t{1} << 42, uint64_t{1} << 50, ~uint64_t{0} >> 1}) {
        EXPECT_EQ(orvCreateBuffer(0, nullptr, 0, orv_shape{ORV_DataType_U8, 1, {bytes}, {}}),
                  ORV_MemObjectAllocationFailure)
            << bytes << " bytes";
        EXPECT_EQ(probe(), expected);
    }
}

// The first call builds the runtime; with an allocation refused it fails with a status, and a
// later call builds it. Runs in a process of its own, where no call came first.
TEST(HostFirstCall, RuntimeBuiltOnceMemoryIsBack) {
    int64_t devices = 0;
    size_t size = sizeof devices;
    for (bool persist : {false, true}) {
        for (long nth = 1;; ++nth) {
            int32_t status;
            long refused;
            {
                AllocationFailure failure(nth, persist);
                status = orvGetRuntimeProperty(OP_Size, &devices, &size);
                refused = failure.refused();
            }
            if (refused == 0 || status == ORV_Success) {
                EXPECT_EQ(status, ORV_Success);
                EXPECT_EQ(devices, 1);
                break;
            }
            EXPECT_EQ(status, ORV_OutOfHostMemory) << "allocation " << nth;
        }
    }
}

}  // namespace
}  // namespace hardening
