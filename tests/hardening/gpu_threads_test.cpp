// GPU objects made, used and released by many threads at once on two devices, each thread
// switching device every cycle: buffers, libraries and kernels, streams, events, schedules with
// a kernel and a signal command, run directly, timed, or without waiting and then waited for
// through the event. No captured runs: a capture forbids every other thread to allocate.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <stop_token>
#include <thread>
#include <vector>

#include "tests/gpu/gpu_support.h"
#include "tests/hardening/identifier_ledger.h"
#include "tests/hardening/kernel_probe.h"
#include "tests/hardening/schedule_release_race.h"

namespace hardening {
namespace {

using gpu_test::modulePath;
using gpu_test::vectorShape;

constexpr int kDevices = 2;
constexpr int kCount = 256;
constexpr int kBlock = 64;
// Libraries and kernels cannot be released: a thread loads a fresh one every this many cycles.
constexpr int kReloadEvery = 500;

class GpuThreads : public ::testing::Test {
protected:
    void SetUp() override {
        int64_t count = 0;
        size_t size = sizeof count;
        ASSERT_EQ(orvGetRuntimeProperty(OP_Size, &count, &size), ORV_Success);
        ASSERT_EQ(count, kDevices) << "this suite runs with ORV_SIM_DEVICES=2";
        image_ = gpu_test::readFile(modulePath("saxpy"));
        ASSERT_FALSE(image_.empty());
    }

    // The saxpy kernel of a library loaded on `device`, from the module file or its image.
    int32_t loadSaxpy(int thread, int32_t device, bool fromImage) {
        const int32_t library = fromImage
                                    ? orvCreateLibrary(device, image_.data())
                                    : orvCreateLibraryFromFile(device, modulePath("saxpy").c_str());
        EXPECT_GE(library, 0);
        EXPECT_TRUE(ledger_.hold(library, thread)) << "library " << library;
        const int32_t kernel = orvGetKernel(library, "saxpy");
        EXPECT_GE(kernel, 0);
        EXPECT_TRUE(ledger_.hold(kernel, thread)) << "kernel " << kernel;
        return kernel;
    }

    int32_t hold(int thread, int32_t id, const char* what) {
        EXPECT_GE(id, 0) << what;
        EXPECT_TRUE(ledger_.hold(id, thread)) << what << " " << id << " has a second holder";
        return id;
    }

    void cycle(int thread, int cycle, int32_t kernel, int32_t device) {
        const int n = kCount;
        const float a = float(thread + 1);
        std::vector<float> x(kCount), y(kCount);
        for (int i = 0; i < kCount; ++i) {
            x[i] = float(i % 17);
            y[i] = float(cycle % 5);
        }
        // Schedule creation makes the device current to this thread; buffers, streams and
        // events go to the thread's current device.
        const int32_t schedule = hold(thread, orvCreateSchedule(device, 0), "schedule");
        const int32_t bx =
            hold(thread, orvCreateBuffer(device, x.data(), 0, vectorShape(kCount)), "buffer");
        const int32_t by =
            hold(thread, orvCreateBuffer(device, y.data(), 0, vectorShape(kCount)), "buffer");
        const int32_t stream = hold(thread, orvCreateStream(device), "stream");
        const int32_t event = hold(thread, orvCreateEvent(device, cycle % 3), "event");
        const int32_t command = hold(thread, orvCreateCommand(schedule, kernel, 0), "command");
        ASSERT_FALSE(::testing::Test::HasFailure());
        ASSERT_EQ(orvSetCommandArgument(command, 0, bx, 0, 0), ORV_Success);
        ASSERT_EQ(orvSetCommandArgument(command, 1, by, 0, 0), ORV_Success);
        ASSERT_EQ(orvSetCommandScalar(command, 2, &a, 0, 0), ORV_Success);
        ASSERT_EQ(orvSetCommandScalar(command, 3, &n, 0, 0), ORV_Success);
        ASSERT_EQ(orvFinalizeCommand(command, {kCount / kBlock, 1, 1}, {kBlock, 1, 1}, 0),
                  ORV_Success);
        const int32_t signal =
            hold(thread, orvCreateSignalCommand(schedule, event, cycle, 0), "signal command");
        ASSERT_FALSE(::testing::Test::HasFailure());

        switch (cycle % 3) {
            case 0:
                ASSERT_EQ(orvRunSchedule(schedule, stream, 0), ORV_Success);
                break;
            case 1: {
                ASSERT_EQ(orvRunSchedule(schedule, stream, ORV_SETTINGS_TIMED), ORV_Success);
                double time = -1;
                size_t size = sizeof time;
                ASSERT_EQ(orvGetScheduleProperty(schedule, OP_ElapsedTime, &time, &size),
                          ORV_Success);
                ASSERT_GE(time, 0.0);
                break;
            }
            default:
                ASSERT_EQ(orvRunSchedule(schedule, stream, ORV_SETTINGS_NO_WAIT), ORV_Success);
                ASSERT_EQ(orvWaitEvent(event), ORV_Success);
        }
        std::vector<float> got(kCount);
        ASSERT_EQ(orvCopyBuffer(by, got.data(), 0), ORV_Success);
        for (int i = 0; i < kCount; ++i) ASSERT_FLOAT_EQ(got[i], a * x[i] + y[i]) << i;

        for (int32_t id : {signal, command, schedule}) ASSERT_TRUE(ledger_.drop(id, thread));
        ASSERT_EQ(orvReleaseSchedule(schedule), ORV_Success);
        ASSERT_TRUE(ledger_.drop(event, thread));
        ASSERT_EQ(orvReleaseEvent(event), ORV_Success);
        ASSERT_TRUE(ledger_.drop(stream, thread));
        ASSERT_EQ(orvReleaseStream(stream), ORV_Success);
        for (int32_t id : {bx, by}) {
            ASSERT_TRUE(ledger_.drop(id, thread));
            ASSERT_EQ(orvReleaseBuffer(id), ORV_Success);
        }
    }

    void cycles(int thread, int cycles);

    IdentifierLedger ledger_{1 << 20};
    std::vector<unsigned char> image_;
};

// Cycles of one thread: its kernels on both devices, then `cycles` cycles switching device.
void GpuThreads::cycles(int thread, int cycles) {
    std::array<int32_t, kDevices> kernels{};
    for (int32_t device = 0; device < kDevices; ++device)
        kernels[device] = loadSaxpy(thread, device, false);
    for (int c = 0; c < cycles && !HasFailure(); ++c) {
        const int32_t device = (thread + c) % kDevices;
        if (c % kReloadEvery == kReloadEvery - 1) kernels[device] = loadSaxpy(thread, device, true);
        cycle(thread, c, kernels[device], device);
    }
}

TEST_F(GpuThreads, NoIdentifierHasTwoLiveHoldersAcrossDevices) {
    onThreads([&](int thread) { cycles(thread, cyclesPerThread(ORV_HARDENING_CYCLES)); });
}

// Half the threads cycle, so that identifiers come back as other kinds; the other half ask
// about random identifiers as kernels meanwhile. Kernels live as long as the process and
// their key list reads nothing but the identifier's slot, so a host may ask about any
// identifier: the answer is a kernel's key list or no kernel, never anything else.
TEST_F(GpuThreads, LookupsRacingReusedIdentifiersSeeOneKind) {
    std::atomic<int> cycling{kThreads / 2};
    KernelProbe probe;
    onThreads([&](int thread) {
        if (thread % 2 == 0) {
            cycles(thread, cyclesPerThread(ORV_HARDENING_CYCLES) / 4);
            cycling.fetch_sub(1);
            return;
        }
        // A kernel's key list: ORV_Success, its size written.
        probe.run(thread, cycling, 256, ORV_Success, [](int32_t id) {
            size_t size = 0;
            const int32_t answer = orvGetKernelProperty(id, OP_Keys, nullptr, &size);
            return answer == ORV_Success && size == 0 ? ORV_InvalidProperty : answer;
        });
    });
    probe.expectEveryAnswerOfOneKind();
}

// One thread fills a small buffer while another releases it and makes a larger one, which takes
// the same identifier and record: each fill works on one whole buffer, the old one or the new
// one, or is refused; none writes the new buffer's size from the old one's staging copy.
TEST_F(GpuThreads, FillsRacingTheReleaseAndReuseOfTheirBufferUseOneBuffer) {
    for (int round = 0; round < 300 && !::testing::Test::HasFailure(); ++round) {
        const int32_t small = orvCreateBuffer(0, nullptr, 0, vectorShape(16));
        ASSERT_GE(small, 0);
        std::atomic<bool> started{false};
        // Stopped and joined however the round ends, a failed assertion included.
        std::jthread filler([&](std::stop_token stop) {
            const int32_t pattern = 0x01020304;
            while (!stop.stop_requested()) {
                (void)orvFillBuffer(small, &pattern, sizeof pattern);
                started.store(true);
            }
        });
        while (!started.load()) std::this_thread::yield();
        ASSERT_EQ(orvReleaseBuffer(small), ORV_Success);
        const int32_t large = orvCreateBuffer(0, nullptr, 0, vectorShape(1 << 18));
        ASSERT_GE(large, 0);
        filler.request_stop();
        filler.join();
        EXPECT_EQ(orvReleaseBuffer(large), ORV_Success);
    }
}

// Several threads release the same buffers at once while another makes and releases buffers of
// its own, which take the identifiers and device addresses just given back (so a late release
// may hit one of them: the identifier was reused). Every buffer made is released exactly once
// and its memory freed exactly once: racing releases never both succeed, nor both free.
TEST_F(GpuThreads, RacingReleasesOfOneBufferFreeItOnce) {
    constexpr int kReleasers = 4;
    constexpr int kBuffers = 64;
    for (int round = 0; round < 50 && !::testing::Test::HasFailure(); ++round) {
        std::array<int32_t, kBuffers> buffers{};
        for (int32_t& buffer : buffers) {
            buffer = orvCreateBuffer(0, nullptr, 0, vectorShape(64));
            ASSERT_GE(buffer, 0);
        }
        gpu_test::CallCounts calls{"cudaFree"};
        std::atomic<int> made{kBuffers}, released{0};
        std::atomic<bool> stop{false};
        std::thread maker([&] {
            while (!stop.load()) {
                const int32_t own = orvCreateBuffer(0, nullptr, 0, vectorShape(64));
                if (own < 0) continue;
                made.fetch_add(1);
                if (orvReleaseBuffer(own) == ORV_Success) released.fetch_add(1);
            }
        });
        std::vector<std::thread> releasers;
        for (int t = 0; t < kReleasers; ++t)
            releasers.emplace_back([&] {
                for (int32_t buffer : buffers)
                    if (orvReleaseBuffer(buffer) == ORV_Success) released.fetch_add(1);
            });
        for (std::thread& releaser : releasers) releaser.join();
        stop.store(true);
        maker.join();
        EXPECT_EQ(released.load(), made.load());
        EXPECT_EQ(calls["cudaFree"], made.load());
    }
}

// A thread makes kernel and signal commands in a schedule of device 0, binds, finalizes and
// queries them (the kernels get no element to work on), queries and runs the schedule, while the
// schedule is released: every call is done on the live schedule or refused, none reaches a freed
// or reset record, and the release gives back every command, those made while it ran included.
TEST_F(GpuThreads, ScheduleCallsRacingItsReleaseAreDoneOrRefused) {
    const int32_t library = orvCreateLibraryFromFile(0, modulePath("saxpy").c_str());
    ASSERT_GE(library, 0);
    const int32_t kernel = orvGetKernel(library, "saxpy");
    ASSERT_GE(kernel, 0);
    std::vector<float> host(kCount, 1.0f);
    const int32_t bx = orvCreateBuffer(0, host.data(), 0, vectorShape(kCount));
    const int32_t by = orvCreateBuffer(0, host.data(), 0, vectorShape(kCount));
    ASSERT_GE(bx, 0);
    ASSERT_GE(by, 0);
    static const float a = 2.0f;
    static const int none = 0;
    int made = 0;
    int32_t highest = by;
    raceScheduleRelease(300, highest, [&](int32_t schedule) {
        const bool signal = made++ % 2 == 1;
        const int32_t command = signal ? orvCreateSignalCommand(schedule, -1, 0, 0)
                                       : orvCreateCommand(schedule, kernel, 0);
        if (command < 0) return command;
        const std::initializer_list<int32_t> done{ORV_Success, ORV_InvalidCommand};
        if (!signal) {
            EXPECT_TRUE(oneOf(orvSetCommandArgument(command, 0, bx, 0, 0), done));
            EXPECT_TRUE(oneOf(orvSetCommandArgument(command, 1, by, 0, 0), done));
            EXPECT_TRUE(oneOf(orvSetCommandScalar(command, 2, &a, 0, 0), done));
            EXPECT_TRUE(oneOf(orvSetCommandScalar(command, 3, &none, 0, 0), done));
            EXPECT_TRUE(oneOf(orvFinalizeCommand(command, {1, 1, 1}, {1, 1, 1}, 0), done));
        }
        size_t size = 0;
        EXPECT_TRUE(oneOf(orvGetCommandProperty(command, OP_Keys, nullptr, &size), done));
        EXPECT_TRUE(oneOf(orvGetScheduleProperty(schedule, OP_Keys, nullptr, &size),
                          {ORV_Success, ORV_InvalidSchedule}));
        EXPECT_TRUE(oneOf(orvRunSchedule(schedule, -1, 0), {ORV_Success, ORV_InvalidSchedule}));
        return command;
    });
    EXPECT_EQ(countLive(highest,
                        [](int32_t id) {
                            size_t size = 0;
                            return orvGetCommandProperty(id, OP_Keys, nullptr, &size) ==
                                   ORV_Success;
                        }),
              0);
    std::vector<float> got(kCount);
    EXPECT_EQ(orvCopyBuffer(by, got.data(), 0), ORV_Success);
    EXPECT_EQ(got, host);  // no element was given to a kernel
    EXPECT_EQ(orvReleaseBuffer(bx), ORV_Success);
    EXPECT_EQ(orvReleaseBuffer(by), ORV_Success);
}

}  // namespace
}  // namespace hardening
