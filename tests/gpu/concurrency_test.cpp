// Several host threads, each with its own schedule and stream, on two devices at once.
#include <atomic>
#include <barrier>
#include <functional>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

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

// Objects built on one thread, used from a thread that has made no call of its own yet: the
// thread's first call makes an event, or runs the schedule.
// The saxpy kernel of each device's own library.
void loadSaxpy(int32_t (&kernels)[2]) {
    for (int device : {0, 1}) {
        const int32_t library = orvCreateLibraryFromFile(device, modulePath("saxpy").c_str());
        ASSERT_GE(library, 0);
        kernels[device] = orvGetKernel(library, "saxpy");
        ASSERT_GE(kernels[device], 0);
    }
}

struct FreshThreadCase {
    int device;
    bool ownStream;
    bool eventFirst;
};

constexpr FreshThreadCase kFreshThreadCases[] = {
    {0, false, true}, {0, false, false}, {0, true, true}, {0, true, false},
    {1, false, true}, {1, false, false}, {1, true, true}, {1, true, false},
};

// y = a * x + y on one device, with its schedule, buffers and (for an own stream) stream.
class FreshThreadJob {
public:
    FreshThreadJob(FreshThreadCase c, int32_t kernel, int index)
        : case_(c), kernel_(kernel), a_(float(index + 1)), x_(kCount), y_(kCount) {
        for (int i = 0; i < kCount; ++i) {
            x_[i] = float(i % 11) + float(index);
            y_[i] = float(i % 3);
        }
        reference_ = y_;
    }

    void build() {
        schedule_ = orvCreateSchedule(case_.device, 0);
        ASSERT_GE(schedule_, 0);
        const int32_t command = orvCreateCommand(schedule_, kernel_, 0);
        ASSERT_GE(command, 0);
        bx_ = orvCreateBuffer(case_.device, x_.data(), 0, vectorShape(kCount));
        by_ = orvCreateBuffer(case_.device, y_.data(), 0, vectorShape(kCount));
        ASSERT_EQ(orvSetCommandArgument(command, 0, bx_, 0, 0), ORV_Success);
        ASSERT_EQ(orvSetCommandArgument(command, 1, by_, 0, 0), ORV_Success);
        ASSERT_EQ(orvSetCommandScalar(command, 2, &a_, 0, 0), ORV_Success);
        ASSERT_EQ(orvSetCommandScalar(command, 3, &n_, 0, 0), ORV_Success);
        ASSERT_EQ(orvFinalizeCommand(command, {kCount / 128, 1, 1}, {128, 1, 1}, 0), ORV_Success);
        if (case_.ownStream) {
            stream_ = orvCreateStream(case_.device);  // on the device the schedule selected
            ASSERT_GE(stream_, 0);
        }
    }

    // A signal command with an event of its own, made once every schedule is: the building
    // thread then has device 1 selected, and the event must go to the schedule's device.
    void addSignal() { ASSERT_GE(orvCreateSignalCommand(schedule_, -1, 1, 0), 0); }

    // A run that waits, a run that does not followed by an event signalled and waited for on
    // the default stream of the thread's device, and a timed run. No assertion stops the thread:
    // the others wait for it at each phase.
    void runAndSignal() {
        int32_t event = case_.eventFirst ? orvCreateEvent(case_.device, 0) : -1;
        EXPECT_EQ(orvRunSchedule(schedule_, stream_, 0), ORV_Success) << what();
        if (!case_.eventFirst) event = orvCreateEvent(case_.device, 0);
        EXPECT_GE(event, 0) << what();
        EXPECT_EQ(orvRunSchedule(schedule_, stream_, ORV_SETTINGS_NO_WAIT), ORV_Success) << what();
        EXPECT_EQ(orvSignalEvent(event), ORV_Success) << what();
        EXPECT_EQ(orvWaitEvent(event), ORV_Success) << what();
        EXPECT_EQ(orvReleaseEvent(event), ORV_Success) << what();
        EXPECT_EQ(orvRunSchedule(schedule_, stream_, ORV_SETTINGS_TIMED), ORV_Success) << what();
        double time = -1.0;
        size_t size = sizeof time;
        EXPECT_EQ(orvGetScheduleProperty(schedule_, OP_ElapsedTime, &time, &size), ORV_Success)
            << what();
        EXPECT_GT(time, 0.0) << what();
        applications_ += 3;
    }

    // A capture and a launch of its graph; a stream cannot be captured while another thread
    // uses its device's default stream, so only own streams capture, in a phase of their own.
    void capture() {
        if (!case_.ownStream) return;
        for (int round = 0; round < 2; ++round)
            EXPECT_EQ(orvRunSchedule(schedule_, stream_, ORV_SETTINGS_CAPTURE), ORV_Success)
                << what() << " round " << round;
        applications_ += 2;
    }

    void check() {
        for (int t = 0; t < applications_; ++t)
            for (int i = 0; i < kCount; ++i) reference_[i] = a_ * x_[i] + reference_[i];
        std::vector<float> got(kCount, -1.0f);
        EXPECT_EQ(orvCopyBuffer(by_, got.data(), 0), ORV_Success) << what();
        EXPECT_EQ(got, reference_) << what();
    }

    void release() {
        EXPECT_EQ(orvReleaseSchedule(schedule_), ORV_Success);
        if (stream_ >= 0) {
            EXPECT_EQ(orvReleaseStream(stream_), ORV_Success);
        }
        EXPECT_EQ(orvReleaseBuffer(bx_), ORV_Success);
        EXPECT_EQ(orvReleaseBuffer(by_), ORV_Success);
    }

private:
    std::string what() const {
        return "device " + std::to_string(case_.device) +
               (case_.ownStream ? ", own stream" : ", default stream") +
               (case_.eventFirst ? ", event first" : ", run first");
    }

    static constexpr int kCount = 1024;
    FreshThreadCase case_;
    int32_t kernel_ = -1;
    int n_ = kCount;
    float a_;
    int applications_ = 0;
    std::vector<float> x_, y_, reference_;
    int32_t schedule_ = -1, stream_ = -1, bx_ = -1, by_ = -1;
};

// A thread that never selected a device runs schedules of either device, on the default stream
// and on streams another thread made, and makes, signals and waits for events and times runs;
// every result is its own.
TEST_F(GpuConcurrency, FreshThreadsUseObjectsAnotherThreadBuilt) {
    int32_t kernels[2];
    ASSERT_NO_FATAL_FAILURE(loadSaxpy(kernels));
    std::vector<FreshThreadJob> jobs;
    jobs.reserve(std::size(kFreshThreadCases));  // the scalars are bound by address
    for (const FreshThreadCase& c : kFreshThreadCases)
        jobs.emplace_back(c, kernels[c.device], int(jobs.size()));
    for (FreshThreadJob& job : jobs) ASSERT_NO_FATAL_FAILURE(job.build());
    for (FreshThreadJob& job : jobs) ASSERT_NO_FATAL_FAILURE(job.addSignal());
    std::barrier phase(std::ptrdiff_t(jobs.size()));
    std::vector<std::thread> threads;
    for (FreshThreadJob& job : jobs)
        threads.emplace_back([&] {
            job.runAndSignal();
            phase.arrive_and_wait();
            job.capture();
            phase.arrive_and_wait();
            job.check();
        });
    for (std::thread& thread : threads) thread.join();
    for (FreshThreadJob& job : jobs) job.release();
}

// A saxpy schedule of one device with its buffers, for the calls below.
struct DeviceSchedule {
    DeviceSchedule(int device, int32_t kernel) : x(kCount, 1.0f), y(kCount, 2.0f) {
        schedule = orvCreateSchedule(device, 0);
        const int32_t command = orvCreateCommand(schedule, kernel, 0);
        bx = orvCreateBuffer(device, x.data(), 0, vectorShape(kCount));
        by = orvCreateBuffer(device, y.data(), 0, vectorShape(kCount));
        EXPECT_EQ(orvSetCommandArgument(command, 0, bx, 0, 0), ORV_Success);
        EXPECT_EQ(orvSetCommandArgument(command, 1, by, 0, 0), ORV_Success);
        EXPECT_EQ(orvSetCommandScalar(command, 2, &a, 0, 0), ORV_Success);
        EXPECT_EQ(orvSetCommandScalar(command, 3, &n, 0, 0), ORV_Success);
        EXPECT_EQ(orvFinalizeCommand(command, {kCount / 128, 1, 1}, {128, 1, 1}, 0), ORV_Success);
    }
    ~DeviceSchedule() {
        EXPECT_EQ(orvReleaseSchedule(schedule), ORV_Success);
        EXPECT_EQ(orvReleaseBuffer(bx), ORV_Success);
        EXPECT_EQ(orvReleaseBuffer(by), ORV_Success);
    }

    static constexpr int kCount = 256;
    float a = 2.0f;
    int n = kCount;
    std::vector<float> x, y;
    int32_t schedule = -1, bx = -1, by = -1;
};

// A call on another device's objects acts there, and leaves the calling thread on the device it
// had selected: a stream it makes next still goes to that device, where the thread's own
// schedule runs on it (a stream of the other device fails the launch).
TEST_F(GpuConcurrency, CallsOnAnotherDevicesObjectsLeaveTheThreadOnItsOwn) {
    int32_t kernels[2];
    ASSERT_NO_FATAL_FAILURE(loadSaxpy(kernels));
    const DeviceSchedule own(1, kernels[1]);
    const DeviceSchedule other(0, kernels[0]);
    // Device 0 objects: its streams and events are made while device 0 is selected.
    size_t size = 0;
    ASSERT_EQ(orvGetDeviceProperty(0, OP_Keys, nullptr, &size), ORV_Success);
    const int32_t otherStream = orvCreateStream(0);
    const int32_t otherEvent = orvCreateEvent(0, 0);
    const int32_t releasedEvent = orvCreateEvent(0, 0);
    const int32_t releasedSchedule = orvCreateSchedule(0, 0);
    const int32_t signalling = orvCreateSchedule(0, 0);
    ASSERT_GE(otherStream, 0);
    ASSERT_GE(otherEvent, 0);
    ASSERT_GE(releasedEvent, 0);
    ASSERT_GE(releasedSchedule, 0);
    ASSERT_GE(signalling, 0);

    const struct {
        const char* call;
        std::function<int32_t()> make;
    } calls[] = {
        {"a run on the default stream", [&] { return orvRunSchedule(other.schedule, -1, 0); }},
        {"a run that does not wait",
         [&] { return orvRunSchedule(other.schedule, -1, ORV_SETTINGS_NO_WAIT); }},
        {"a timed run", [&] { return orvRunSchedule(other.schedule, -1, ORV_SETTINGS_TIMED); }},
        {"the elapsed time",
         [&] {
             double time = 0;
             size_t bytes = sizeof time;
             return orvGetScheduleProperty(other.schedule, OP_ElapsedTime, &time, &bytes);
         }},
        {"a captured run",
         [&] { return orvRunSchedule(other.schedule, otherStream, ORV_SETTINGS_CAPTURE); }},
        {"a signal", [&] { return orvSignalEvent(otherEvent); }},
        {"a wait", [&] { return orvWaitEvent(otherEvent); }},
        {"a signal command with an event of its own",
         [&] { return orvCreateSignalCommand(signalling, -1, 1, 0) >= 0 ? ORV_Success : -1; }},
        {"an event's release", [&] { return orvReleaseEvent(releasedEvent); }},
        {"a schedule's release", [&] { return orvReleaseSchedule(releasedSchedule); }},
    };
    std::thread([&] {
        size_t bytes = 0;
        ASSERT_EQ(orvGetDeviceProperty(1, OP_Keys, nullptr, &bytes), ORV_Success);
        for (const auto& c : calls) {
            EXPECT_EQ(c.make(), ORV_Success) << c.call;
            const int32_t stream = orvCreateStream(1);
            ASSERT_GE(stream, 0) << c.call;
            EXPECT_EQ(orvRunSchedule(own.schedule, stream, 0), ORV_Success) << "after " << c.call;
            EXPECT_EQ(orvReleaseStream(stream), ORV_Success);
        }
    }).join();
    EXPECT_EQ(orvReleaseSchedule(signalling), ORV_Success);
    EXPECT_EQ(orvReleaseEvent(otherEvent), ORV_Success);
    EXPECT_EQ(orvReleaseStream(otherStream), ORV_Success);
}

// A switch back that fails leaves the thread on the other device for a moment: the next stream
// or buffer it makes still goes to its own device.
TEST_F(GpuConcurrency, AFailedSwitchBackLeavesTheThreadItsOwnDevice) {
    int32_t kernels[2];
    ASSERT_NO_FATAL_FAILURE(loadSaxpy(kernels));
    const DeviceSchedule own(0, kernels[0]);
    const DeviceSchedule other(1, kernels[1]);
    std::thread([&] {
        size_t bytes = 0;
        ASSERT_EQ(orvGetDeviceProperty(0, OP_Keys, nullptr, &bytes), ORV_Success);
        // The switch to device 1 works, the one back fails.
        ASSERT_EQ(orv_sim_fail("cudaSetDevice", 2, 1, cudaErrorUnknown), 0);
        EXPECT_EQ(orvRunSchedule(other.schedule, -1, 0), ORV_Success);
        const int32_t stream = orvCreateStream(0);
        ASSERT_GE(stream, 0);
        EXPECT_EQ(orvRunSchedule(own.schedule, stream, 0), ORV_Success);
        EXPECT_EQ(orvReleaseStream(stream), ORV_Success);
        // When putting it back fails too, the stream or buffer is refused rather than made on
        // the other device; the next one goes where it should.
        for (const bool buffer : {false, true}) {
            ASSERT_EQ(orv_sim_fail("cudaSetDevice", 2, 2, cudaErrorUnknown), 0);
            EXPECT_EQ(orvRunSchedule(other.schedule, -1, 0), ORV_Success);
            std::vector<float> data(16, 1.0f);
            EXPECT_EQ(
                buffer ? orvCreateBuffer(0, data.data(), 0, vectorShape(16)) : orvCreateStream(0),
                ORV_InvalidDevice);
            const int32_t next = orvCreateStream(0);
            ASSERT_GE(next, 0);
            EXPECT_EQ(orvRunSchedule(own.schedule, next, 0), ORV_Success);
            EXPECT_EQ(orvReleaseStream(next), ORV_Success);
        }
    }).join();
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
