// Streams: asynchronous in-order work, ordering across streams through events and through the
// null stream, host waits, and deferred destruction.
#include <vector>

#include "sim_support.h"

namespace {

// The kernels write into the fixture's own members through host pointers, so no launch may outlive
// the fixture; TearDown sees to that by waiting for the device.
class Streams : public SimTest {
protected:
    void SetUp() override {
        // The base goes first: loading modules and creating streams need the initialised driver
        // and the current device.
        SimTest::SetUp();
        wait_flag_ = load_kernel(sample_module("wait_flag"), "wait_flag");
        order_log_ = load_kernel(fixture_module("order_log"), "order_log");
        for (cudaStream_t& stream : streams_) ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    }
    void TearDown() override {
        // A test that stopped early may leave a kernel held, and the wait on the next line would
        // then not end. The driver is reset last, once the streams are gone.
        gate_.open();
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        for (cudaStream_t stream : streams_) EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
        SimTest::TearDown();
    }

    // Queues a kernel that waits for the gate.
    void hold(cudaStream_t stream) {
        ASSERT_EQ(launch(wait_flag_, 1, 1, stream, gate_.flag(), &held_), CUDA_SUCCESS);
    }
    // Queues a kernel that logs `id` when it runs.
    void log(cudaStream_t stream, int id) {
        ASSERT_EQ(launch(order_log_, 1, 1, stream, &count_, log_.data(), id), CUDA_SUCCESS);
    }
    // An acquire load, because kernels raise the count while the host runs on. order() copies just
    // that many entries, so the -1 filling of log_ stays out of it.
    int logged() const { return __atomic_load_n(&count_, __ATOMIC_ACQUIRE); }
    std::vector<int> order() const { return {log_.begin(), log_.begin() + logged()}; }

    CUfunction wait_flag_ = nullptr;
    CUfunction order_log_ = nullptr;
    cudaStream_t streams_[3] = {};
    Gate gate_;
    int held_ = 0;
    int count_ = 0;
    std::vector<int> log_ = std::vector<int>(256, -1);
};

TEST_F(Streams, LaunchReturnsBeforeTheKernelEnds) {
    hold(streams_[0]);
    log(streams_[0], 1);
    // The gate is still closed, so these zeros do not depend on timing.
    EXPECT_EQ(seen(&held_), 0);
    EXPECT_EQ(logged(), 0);
    gate_.open();
    ASSERT_EQ(cudaStreamSynchronize(streams_[0]), cudaSuccess);
    EXPECT_EQ(seen(&held_), 1);
    EXPECT_EQ(order(), std::vector<int>{1});
}

TEST_F(Streams, WorkOfOneStreamRunsInOrder) {
    // Holding the stream keeps all 100 launches queued together. Otherwise each could end before
    // the next was made, and the order would prove nothing.
    hold(streams_[0]);
    std::vector<int> expected;
    for (int id = 0; id < 100; ++id) {
        log(streams_[0], id);
        expected.push_back(id);
    }
    gate_.open();
    ASSERT_EQ(cudaStreamSynchronize(streams_[0]), cudaSuccess);
    EXPECT_EQ(order(), expected);
}

TEST_F(Streams, StreamsRunIndependentlyUnlessAnEventOrdersThem) {
    cudaEvent_t done = nullptr;
    ASSERT_EQ(cudaEventCreateWithFlags(&done, cudaEventDisableTiming), cudaSuccess);
    hold(streams_[0]);
    log(streams_[0], 1);
    // Recorded after the log of 1, so the second stream's wait covers both the held kernel and
    // that log. This is why waiting for the second stream alone later gives 3, 1, 2.
    ASSERT_EQ(cudaEventRecord(done, streams_[0]), cudaSuccess);
    ASSERT_EQ(cudaStreamWaitEvent(streams_[1], done, 0), cudaSuccess);
    log(streams_[1], 2);
    log(streams_[2], 3);
    // The third stream does not wait for the held one.
    ASSERT_EQ(cudaStreamSynchronize(streams_[2]), cudaSuccess);
    EXPECT_EQ(order(), std::vector<int>{3});
    gate_.open();
    ASSERT_EQ(cudaStreamSynchronize(streams_[1]), cudaSuccess);
    EXPECT_EQ(order(), (std::vector<int>{3, 1, 2}));
    EXPECT_EQ(cudaEventDestroy(done), cudaSuccess);
}

TEST_F(Streams, AWaitUsesTheRecordingMadeBeforeIt) {
    cudaEvent_t event = nullptr;
    ASSERT_EQ(cudaEventCreate(&event), cudaSuccess);
    hold(streams_[0]);
    ASSERT_EQ(cudaEventRecord(event, streams_[0]), cudaSuccess);
    ASSERT_EQ(cudaStreamWaitEvent(streams_[1], event, 0), cudaSuccess);
    log(streams_[1], 2);
    // Recording again on a stream with nothing to do does not release the earlier wait.
    ASSERT_EQ(cudaEventRecord(event, streams_[2]), cudaSuccess);
    // The event now stands for its second recording, on an idle stream, so this returns with the
    // gate closed. Were it still tied to the first, the host would block here.
    ASSERT_EQ(cudaEventSynchronize(event), cudaSuccess);
    ASSERT_EQ(cudaStreamWaitEvent(streams_[2], event, 0), cudaSuccess);
    log(streams_[2], 3);
    ASSERT_EQ(cudaStreamSynchronize(streams_[2]), cudaSuccess);
    EXPECT_EQ(order(), std::vector<int>{3});
    gate_.open();
    ASSERT_EQ(cudaStreamSynchronize(streams_[1]), cudaSuccess);
    EXPECT_EQ(order(), (std::vector<int>{3, 2}));
    EXPECT_EQ(cudaEventDestroy(event), cudaSuccess);
}

TEST_F(Streams, WaitingForAnEventNeverRecordedWaitsForNothing) {
    cudaEvent_t event = nullptr;
    ASSERT_EQ(cudaEventCreate(&event), cudaSuccess);
    ASSERT_EQ(cudaStreamWaitEvent(streams_[0], event, 0), cudaSuccess);
    log(streams_[0], 1);
    ASSERT_EQ(cudaStreamSynchronize(streams_[0]), cudaSuccess);
    EXPECT_EQ(order(), std::vector<int>{1});
    EXPECT_EQ(cudaStreamWaitEvent(streams_[0], event, 1), cudaErrorInvalidValue);
    EXPECT_EQ(cudaEventDestroy(event), cudaSuccess);
    // The handle was valid until the line above; once destroyed it is refused, not treated as an
    // event without a recording.
    EXPECT_EQ(cudaStreamWaitEvent(streams_[0], event, 0), cudaErrorInvalidResourceHandle);
}

// The null stream waits for the work queued before it on the device's other streams, and
// their later work waits for it.
TEST_F(Streams, TheNullStreamOrdersItselfWithTheOtherStreams) {
    hold(streams_[0]);
    log(streams_[0], 1);
    log(nullptr, 2);
    log(streams_[1], 3);
    EXPECT_EQ(logged(), 0);
    gate_.open();
    // Waiting for this one stream is enough: 3 waits for 2 on the null stream, which waits for 1
    // behind the held kernel.
    ASSERT_EQ(cudaStreamSynchronize(streams_[1]), cudaSuccess);
    EXPECT_EQ(order(), (std::vector<int>{1, 2, 3}));
}

TEST_F(Streams, DeviceSynchronizeWaitsForEveryStream) {
    // The delay ahead of each log makes it likely that the host reaches the wait first. The
    // streams are independent, so the count is checked and not the order.
    CUfunction delay = load_kernel(fixture_module("delay"), "delay");
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(launch(delay, 1, 1, streams_[i], 5000), CUDA_SUCCESS);
        log(streams_[i], i);
    }
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(logged(), 3);
}

TEST_F(Streams, DestroyReturnsAtOnceAndTheQueuedWorkStillRuns) {
    // Kept out of streams_, since TearDown expects each destroy there to succeed.
    cudaStream_t doomed = nullptr;
    ASSERT_EQ(cudaStreamCreate(&doomed), cudaSuccess);
    hold(doomed);
    log(doomed, 7);
    ASSERT_EQ(cudaStreamDestroy(doomed), cudaSuccess);
    EXPECT_EQ(cudaStreamSynchronize(doomed), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaStreamDestroy(doomed), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(launch(order_log_, 1, 1, doomed, &count_, log_.data(), 8), CUDA_ERROR_INVALID_HANDLE);
    EXPECT_EQ(logged(), 0);
    gate_.open();
    // The destroyed handle can no longer be waited on, so the wait is for the whole device. The
    // refused launch must leave no 8 in the log.
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(order(), std::vector<int>{7});
}

TEST_F(Streams, RefusesMissingAndForeignHandles) {
    int not_a_stream = 0;
    auto foreign = reinterpret_cast<cudaStream_t>(&not_a_stream);
    EXPECT_EQ(cudaStreamCreate(nullptr), cudaErrorInvalidValue);
    EXPECT_EQ(cudaStreamDestroy(nullptr), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaStreamDestroy(foreign), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaStreamSynchronize(foreign), cudaErrorInvalidResourceHandle);
    // Null names the null stream, which can be waited for but, as checked above, not destroyed.
    EXPECT_EQ(cudaStreamSynchronize(nullptr), cudaSuccess);
}

}  // namespace
