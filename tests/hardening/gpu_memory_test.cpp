// The GPU plugin when host memory runs out: at every allocation of its calls (the simulated
// platform's own included, as it runs on the caller's thread) and at every growth of its
// identifier pool and record pools. A refused call answers a status and keeps nothing: no
// identifier, no device memory, and the objects it was given still run a saxpy.
#include <nvml.h>

#include <memory>
#include <utility>
#include <vector>

#include "tests/gpu/execution_support.h"
#include "tests/hardening/allocation_sweep.h"

namespace hardening {
namespace {

using gpu_test::modulePath;
using gpu_test::Saxpy;

constexpr int kElements = 256;

// The next identifier: an event made and released at once.
int32_t probe() {
    const int32_t event = orvCreateEvent(0, 0);
    EXPECT_GE(event, 0);
    EXPECT_EQ(orvReleaseEvent(event), ORV_Success);
    return event;
}

std::vector<long long> deviceMemoryInUse() {
    nvmlDevice_t handle = nullptr;
    nvmlMemory_t memory{};
    EXPECT_EQ(nvmlDeviceGetHandleByIndex_v2(0, &handle), NVML_SUCCESS);
    EXPECT_EQ(nvmlDeviceGetMemoryInfo(handle, &memory), NVML_SUCCESS);
    return {static_cast<long long>(memory.used)};
}

class GpuMemory : public gpu_test::ExecutionTest {
protected:
    static void SetUpTestSuite() {
        ExecutionTest::SetUpTestSuite();
        library = orvCreateLibraryFromFile(0, modulePath("saxpy").c_str());
        ASSERT_GE(library, 0);
    }

    // Each case of a sweep works on a saxpy of its own, a stream, a schedule and a command.
    // What a case's set-up or successful call did not make, finish() makes; it then runs the
    // schedule on the stream (unless the call under test did) and verifies the result.
    void begin(uint32_t scheduleSettings, bool withCommand) {
        saxpy = std::make_unique<Saxpy>(kElements);
        kernel = gpu_test::kernels().saxpy;
        stream = orvCreateStream(0);
        schedule = orvCreateSchedule(0, scheduleSettings);
        command = withCommand ? saxpy->add(schedule) : -1;
        ran = false;
    }

    void finish() {
        if (stream < 0) stream = orvCreateStream(0);
        if (schedule < 0) schedule = orvCreateSchedule(0, 0);
        if (command < 0) {
            command = orvCreateCommand(schedule, kernel, 0);
            saxpy->bind(command);
        }
        if (!ran) {
            // A refused run may have launched before it failed: start again from y.
            waitForDevice();
            EXPECT_EQ(orvCopyBuffer(saxpy->by, saxpy->y.data(), ORV_COPY_TO_BUFFER), ORV_Success);
            saxpy->reference = saxpy->y;
            EXPECT_EQ(orvRunSchedule(schedule, stream, runSettings), ORV_Success);
            saxpy->apply();
        }
        saxpy->expectResult();
        EXPECT_EQ(orvReleaseSchedule(schedule), ORV_Success);
        EXPECT_EQ(orvReleaseStream(stream), ORV_Success);
        saxpy.reset();
        stream = schedule = command = -1;
        runSettings = 0;
    }

    Operation run(const char* name, uint32_t scheduleSettings, uint32_t settings) {
        return {name,
                [=, this] {
                    begin(scheduleSettings, true);
                    runSettings = settings;
                },
                [this] { return orvRunSchedule(schedule, stream, runSettings); },
                false,
                [this](int32_t) {
                    ran = true;
                    saxpy->apply();
                    if (runSettings & ORV_SETTINGS_TIMED) {
                        EXPECT_GE(gpu_test::scheduleTime(schedule), 0.0);
                    }
                },
                [this] { finish(); },
                // A platform call refused for want of memory fails the run with its status.
                {ORV_OutOfHostMemory, ORV_InvalidSchedule, ORV_InvalidCommand, ORV_InvalidStream,
                 ORV_InvalidKernel}};
    }

    std::vector<Operation> operations() {
        auto finished = [this] { finish(); };
        auto fresh = [this] { begin(0, false); };
        auto loaded = [this] { begin(0, true); };
        auto nothing = [](int32_t) {};
        return {
            {"orvCreateBuffer",
             fresh,
             [this] { return gpu_test::deviceBuffer(saxpy->x); },
             true,
             [this](int32_t id) {
                 EXPECT_EQ(gpu_test::readBack(id, kElements), saxpy->x);
                 EXPECT_EQ(orvReleaseBuffer(id), ORV_Success);
             },
             // Device memory the platform cannot book fails as the buffer's own status.
             finished,
             {ORV_OutOfHostMemory, ORV_MemObjectAllocationFailure, ORV_InvalidBuffer}},
            {"orvCreateLibraryFromFile",
             fresh,
             [this] { return orvCreateLibraryFromFile(0, saxpyModule.c_str()); },
             true,
             [this](int32_t id) {
                 kernel = orvGetKernel(id, "saxpy");
                 EXPECT_GE(kernel, 0);
             },
             finished,
             {ORV_OutOfHostMemory, ORV_InvalidLibrary}},
            {"orvGetKernel",
             fresh,
             [] { return orvGetKernel(library, "saxpy"); },
             true,
             [this](int32_t id) { kernel = id; },
             finished,
             {ORV_OutOfHostMemory, ORV_InvalidKernel}},
            {"orvCreateStream",
             [this] {
                 begin(0, false);
                 EXPECT_EQ(orvReleaseStream(std::exchange(stream, -1)), ORV_Success);
             },
             [] { return orvCreateStream(0); },
             true,
             [this](int32_t id) { stream = id; },
             finished,
             {ORV_OutOfHostMemory, ORV_InvalidStream}},
            {"orvCreateEvent",
             fresh,
             [] { return orvCreateEvent(0, 0); },
             true,
             [](int32_t id) {
                 EXPECT_EQ(orvSignalEvent(id), ORV_Success);
                 EXPECT_EQ(orvWaitEvent(id), ORV_Success);
                 EXPECT_EQ(orvReleaseEvent(id), ORV_Success);
             },
             finished,
             {ORV_OutOfHostMemory, ORV_InvalidEvent}},
            {"orvCreateSchedule",
             [this] {
                 begin(0, false);
                 EXPECT_EQ(orvReleaseSchedule(std::exchange(schedule, -1)), ORV_Success);
             },
             [] { return orvCreateSchedule(0, 0); }, true, [this](int32_t id) { schedule = id; },
             finished},
            {"orvCreateCommand", fresh, [this] { return orvCreateCommand(schedule, kernel, 0); },
             true,
             [this](int32_t id) {
                 command = id;
                 saxpy->bind(command);
             },
             finished},
            // Its own event takes the next identifier and the command the one after, so the
            // call answers ORV_Success for the command it made.
            {"orvCreateSignalCommand",
             loaded,
             [this] {
                 signal = orvCreateSignalCommand(schedule, -1, 1, 0);
                 return signal < 0 ? signal : ORV_Success;
             },
             false,
             [this](int32_t) {
                 EXPECT_EQ(orvGetCommandProperty(signal, OP_ElapsedTime, nullptr, nullptr),
                           ORV_Success);
             },
             finished,
             {ORV_OutOfHostMemory, ORV_InvalidEvent}},
            {"orvSetCommandScalar", loaded,
             [this] { return orvSetCommandScalar(command, 2, &saxpy->a, 0, 0); }, false, nothing,
             finished},
            {"orvFinalizeCommand", loaded,
             [this] { return orvFinalizeCommand(command, saxpy->grid(), saxpy->blockSize(), 0); },
             false, nothing, finished},
            run("orvRunSchedule direct", 0, 0),
            run("orvRunSchedule timed", ORV_SETTINGS_TIMED, 0),
            run("orvRunSchedule capturing", 0, ORV_SETTINGS_CAPTURE),
            run("orvRunSchedule timed capturing", ORV_SETTINGS_TIMED, ORV_SETTINGS_CAPTURE),
            // A schedule that has run captured and timed, with a signal command of its own
            // event: everything a release gives back. Refused, it is still whole and runs.
            {"orvReleaseSchedule",
             [this] {
                 begin(ORV_SETTINGS_TIMED, true);
                 EXPECT_GE(orvCreateSignalCommand(schedule, -1, 1, 0), 0);
                 EXPECT_EQ(orvRunSchedule(schedule, stream, ORV_SETTINGS_CAPTURE), ORV_Success);
             },
             [this] { return orvReleaseSchedule(schedule); }, false,
             [this](int32_t) {
                 EXPECT_EQ(orvRunSchedule(schedule, stream, 0), ORV_InvalidSchedule);
                 schedule = command = -1;
             },
             finished},
        };
    }

    void sweep(bool persist) {
        for (const Operation& op : operations()) {
            const long points = sweepAllocations(op, persist, probe, deviceMemoryInUse);
            RecordProperty(op.name, static_cast<int>(points));
        }
    }

    static inline int32_t library = -1;
    const std::string saxpyModule = modulePath("saxpy");  // made before any refusal
    std::unique_ptr<Saxpy> saxpy;
    int32_t kernel = -1, stream = -1, schedule = -1, command = -1, signal = -1;
    uint32_t runSettings = 0;
    bool ran = false;
};

TEST_F(GpuMemory, EveryAllocationOfACallRefusedOnce) { sweep(false); }

TEST_F(GpuMemory, EveryAllocationOfACallRefusedFromTheNthOn) { sweep(true); }

// Thousands of objects, each made with no memory to be had: the identifier pool's chunks and
// the record pools grow now and then, and each growth refused is a status, after which the
// same identifier is given. Commands fill one schedule, whose lists grow too; one run then
// runs every command made. Nothing is released before the end and the process released
// nothing before (it runs alone), so identifiers count up.
TEST_F(GpuMemory, EveryGrowthRefusedThenGranted) {
    constexpr int kCount = 2100;  // past two growths of the identifier pool
    Saxpy saxpy(kElements);
    const std::vector<long long> memory = deviceMemoryInUse();
    const int32_t first = gpu_test::nextIdentifier();
    std::vector<int32_t> made;
    made.reserve(2 * kCount);  // the test's own memory is granted
    auto kept = [&](int32_t id) {
        if (id >= 0) made.push_back(id);
        return id;
    };
    // Over the caller's memory: device memory would need the platform's table to grow.
    EXPECT_GE(refuseEveryGrowth(kCount, first,
                                [&] {
                                    return kept(orvCreateBuffer(0, saxpy.x.data(),
                                                                ORV_BUFFER_CALLER_MEMORY,
                                                                gpu_test::vectorShape(1)));
                                }),
              kCount / 256);
    const size_t buffers = made.size();
    EXPECT_GE(
        refuseEveryGrowth(kCount, first + kCount, [&] { return kept(orvCreateSchedule(0, 0)); }),
        kCount / 256);

    const int32_t one = orvCreateSchedule(0, 0);
    int commands = 0;
    EXPECT_GE(refuseEveryGrowth(kCount, one + 1,
                                [&] {
                                    const int32_t id =
                                        orvCreateCommand(one, gpu_test::kernels().saxpy, 0);
                                    if (id >= 0) ++commands, saxpy.bind(id);
                                    return id;
                                }),
              kCount / 1024);
    EXPECT_EQ(orvRunSchedule(one, -1, 0), ORV_Success);
    saxpy.apply(commands);
    saxpy.expectResult();
    EXPECT_EQ(orvReleaseSchedule(one), ORV_Success);
    // The buffers over the caller's memory are left to the process's end: their release hands
    // the caller's pointer to cudaFree, which the platform refuses.
    for (size_t i = buffers; i < made.size(); ++i)
        EXPECT_EQ(orvReleaseSchedule(made[i]), ORV_Success);
    EXPECT_EQ(deviceMemoryInUse(), memory);
}

}  // namespace
}  // namespace hardening
