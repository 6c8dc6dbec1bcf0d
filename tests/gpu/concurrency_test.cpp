// Several host threads, each with its own schedule and stream, on two devices at once.
#include <atomic>
#include <barrier>
#include <mutex>
#include <set>
#include <thread>

#include "tests/gpu/execution_support.h"

namespace gpu_test {
namespace {

constexpr int kThreads = 4;

class GpuConcurrency : public ::testing::Test {
protected:
    void SetUp() override {
        int64_t count = 0;
        size_t size = sizeof count;
        ASSERT_EQ(orvGetRuntimeProperty(OP_Size, &count, &size), ORV_Success);
        ASSERT_EQ(count, 2) << "this suite runs with ORV_SIM_DEVICES=2";
    }
};

// y = a * x + y for one thread on its device, run directly, timed and captured.
class Worker {
public:
    explicit Worker(int index) : device_(index % 2), a_(float(index + 1)), x_(kCount), y_(kCount) {
        for (int i = 0; i < kCount; ++i) {
            x_[i] = float(i % 13) + float(index);
            y_[i] = float(i % 5);
        }
        reference_ = y_;
    }

    void setUp() {
        int32_t library = orvCreateLibraryFromFile(device_, modulePath("saxpy").c_str());
        ASSERT_GE(library, 0);
        int32_t kernel = orvGetKernel(library, "saxpy");
        ASSERT_GE(kernel, 0);
        schedule_ = orvCreateSchedule(device_, 0);
        ASSERT_GE(schedule_, 0);
        stream_ = orvCreateStream(device_);
        ASSERT_GE(stream_, 0);
        bx_ = orvCreateBuffer(device_, x_.data(), 0, vectorShape(kCount));
        by_ = orvCreateBuffer(device_, y_.data(), 0, vectorShape(kCount));
        ASSERT_GE(bx_, 0);
        ASSERT_GE(by_, 0);
        int32_t command = orvCreateCommand(schedule_, kernel, 0);
        ASSERT_GE(command, 0);
        ASSERT_EQ(orvSetCommandArgument(command, 0, bx_, 0, 0), ORV_Success);
        ASSERT_EQ(orvSetCommandArgument(command, 1, by_, 0, 0), ORV_Success);
        ASSERT_EQ(orvSetCommandScalar(command, 2, &a_, 0, 0), ORV_Success);
        ASSERT_EQ(orvSetCommandScalar(command, 3, &n_, 0, 0), ORV_Success);
        ASSERT_EQ(orvFinalizeCommand(command, {kCount / 128, 1, 1}, {128, 1, 1}, 0), ORV_Success);
    }

    // No allocation, copy or release here: other threads may be capturing meanwhile.
    void run() {
        for (int round = 0; round < kRounds; ++round) {
            const uint32_t settings = round < kRounds / 2
                                          ? (round % 3 == 0 ? ORV_SETTINGS_TIMED : 0)
                                          : ORV_SETTINGS_CAPTURE;
            ASSERT_EQ(orvRunSchedule(schedule_, stream_, settings), ORV_Success) << round;
        }
        double time = 0;
        size_t size = sizeof time;
        EXPECT_EQ(orvGetScheduleProperty(schedule_, OP_ElapsedTime, &time, &size), ORV_Success);
        EXPECT_GT(time, 0.0);
    }

    void check() {
        for (int round = 0; round < kRounds; ++round)
            for (int i = 0; i < kCount; ++i) reference_[i] = a_ * x_[i] + reference_[i];
        std::vector<float> got(kCount);
        ASSERT_EQ(orvCopyBuffer(by_, got.data(), 0), ORV_Success);
        for (int i = 0; i < kCount; ++i) ASSERT_FLOAT_EQ(got[i], reference_[i]) << i;
        EXPECT_EQ(orvReleaseSchedule(schedule_), ORV_Success);
        EXPECT_EQ(orvReleaseStream(stream_), ORV_Success);
        EXPECT_EQ(orvReleaseBuffer(bx_), ORV_Success);
        EXPECT_EQ(orvReleaseBuffer(by_), ORV_Success);
    }

private:
    static constexpr int kCount = 4096;
    static constexpr int kRounds = 20;
    int device_;
    int n_ = kCount;
    float a_;
    std::vector<float> x_, y_, reference_;
    int32_t schedule_ = -1, stream_ = -1, bx_ = -1, by_ = -1;
};

// Set-up, runs and checks are three phases, so that no thread allocates or copies while
// another captures (a global capture forbids that to every thread).
TEST_F(GpuConcurrency, ThreadsRunTheirOwnSchedulesOnTheirOwnStreams) {
    std::vector<Worker> workers;
    workers.reserve(kThreads);  // the scalars are bound by address
    for (int i = 0; i < kThreads; ++i) workers.emplace_back(i);
    std::barrier phase(kThreads);
    std::vector<std::thread> threads;
    for (Worker& worker : workers)
        threads.emplace_back([&] {
            worker.setUp();
            phase.arrive_and_wait();
            worker.run();
            phase.arrive_and_wait();
            worker.check();
        });
    for (std::thread& thread : threads) thread.join();
}

// Identifiers made and released from several threads at once are never handed out twice
// while live.
TEST_F(GpuConcurrency, ConcurrentCreationNeverSharesAnIdentifier) {
    std::mutex mutex;
    std::set<int32_t> live;
    auto hold = [&](int32_t id) {
        std::lock_guard lock(mutex);
        return live.insert(id).second;
    };
    auto drop = [&](int32_t id) {
        std::lock_guard lock(mutex);
        live.erase(id);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            const int32_t device = t % 2;
            for (int round = 0; round < 200; ++round) {
                int32_t schedule = orvCreateSchedule(device, 0);
                int32_t signal = orvCreateSignalCommand(schedule, -1, round, 0);
                int32_t stream = orvCreateStream(device);
                ASSERT_GE(schedule, 0);
                ASSERT_GE(signal, 0);
                ASSERT_GE(stream, 0);
                EXPECT_TRUE(hold(schedule)) << schedule;
                EXPECT_TRUE(hold(signal)) << signal;
                EXPECT_TRUE(hold(stream)) << stream;
                ASSERT_EQ(orvRunSchedule(schedule, stream, 0), ORV_Success);
                drop(stream);
                ASSERT_EQ(orvReleaseStream(stream), ORV_Success);
                drop(signal);
                drop(schedule);
                ASSERT_EQ(orvReleaseSchedule(schedule), ORV_Success);
            }
        });
    for (std::thread& thread : threads) thread.join();
}

// Runs racing the release of their stream, from several threads: each run either does all its
// work on the live stream or is refused with ORV_InvalidStream, never a failed command on a
// destroyed stream; the release succeeds once the runs under way are done.
TEST_F(GpuConcurrency, RunsRacingTheReleaseOfTheirStream) {
    std::vector<int32_t> schedules;
    for (int t = 0; t < kThreads; ++t) {
        schedules.push_back(orvCreateSchedule(0, 0));  // selects device 0 on this thread
        ASSERT_GE(schedules.back(), 0);
    }
    const int32_t event = orvCreateEvent(0, 0);
    ASSERT_GE(event, 0);
    for (int32_t schedule : schedules)
        for (int c = 0; c < 256; ++c) ASSERT_GE(orvCreateWaitCommand(schedule, event, c, 0), 0);
    for (int round = 0; round < 10; ++round) {
        const int32_t stream = orvCreateStream(0);
        ASSERT_GE(stream, 0);
        std::atomic<int> started{0};
        std::vector<int32_t> last(kThreads, ORV_Success);
        std::vector<int> unexpected(kThreads, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (bool first = true;; first = false) {
                    const int32_t status =
                        orvRunSchedule(schedules[t], stream, t % 2 ? ORV_SETTINGS_NO_WAIT : 0);
                    if (first) started.fetch_add(1);
                    if (status != ORV_Success && status != ORV_InvalidStream) ++unexpected[t];
                    last[t] = status;
                    if (status != ORV_Success) return;
                }
            });
        while (started.load() < kThreads) std::this_thread::yield();
        EXPECT_EQ(orvReleaseStream(stream), ORV_Success);
        for (std::thread& thread : threads) thread.join();
        for (int t = 0; t < kThreads; ++t) {
            EXPECT_EQ(unexpected[t], 0) << "thread " << t;
            EXPECT_EQ(last[t], ORV_InvalidStream) << "thread " << t;
        }
    }
    for (int32_t schedule : schedules) EXPECT_EQ(orvReleaseSchedule(schedule), ORV_Success);
    EXPECT_EQ(orvReleaseEvent(event), ORV_Success);
}

// Commands on several threads name one event of the host's while the host releases it: every
// command made before the release still waits on the live event, every one after is refused,
// and the event is destroyed exactly once, by whoever lets go of it last. The same holds for an
// event a signal command made for itself, named by other threads' wait commands while its
// schedule is released.
TEST_F(GpuConcurrency, CommandsRacingTheReleaseOfTheEventTheyName) {
    const int32_t stream = orvCreateStream(0);
    const int32_t owner = orvCreateSchedule(0, 0);  // selects device 0 on this thread
    ASSERT_GE(owner, 0);
    const long long made = liveEventCalls();
    const int32_t hosts = orvCreateEvent(0, 0);
    ASSERT_GE(hosts, 0);
    const std::vector<int32_t> drained = drainFreeIdentifiers();
    ASSERT_GE(orvCreateSignalCommand(owner, -1, 0, 0), 0);
    const int32_t own = nextIdentifier() - 2;  // the command's event, taken just before it
    releaseEvents(drained);
    std::atomic<int> started{0};
    std::vector<int> unexpected(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            const int32_t event = t % 2 ? own : hosts;
            for (int round = 0;; ++round) {
                const int32_t schedule = orvCreateSchedule(0, 0);
                const int32_t wait = orvCreateWaitCommand(schedule, event, round, 0);
                if (round == 0) started.fetch_add(1);
                const int32_t ran = wait >= 0 ? orvRunSchedule(schedule, stream, 0) : ORV_Success;
                if (ran != ORV_Success || (wait < 0 && wait != ORV_InvalidEvent)) ++unexpected[t];
                if (orvReleaseSchedule(schedule) != ORV_Success) ++unexpected[t];
                if (wait < 0) return;
            }
        });
    while (started.load() < kThreads) std::this_thread::yield();
    EXPECT_EQ(orvReleaseEvent(hosts), ORV_Success);
    EXPECT_EQ(orvReleaseSchedule(owner), ORV_Success);
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(unexpected[t], 0) << "thread " << t;
    EXPECT_EQ(liveEventCalls(), made);
    EXPECT_EQ(orvReleaseStream(stream), ORV_Success);
}

}  // namespace
}  // namespace gpu_test
