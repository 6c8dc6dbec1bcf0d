// Events: host waits for the last recording, elapsed times, and the errors of events that
// cannot be timed.
#include <chrono>
#include <thread>

#include "sim_support.h"

namespace {

// Tests event recording, waiting and timing against a stream whose progress the test controls.
// hold() queues a kernel that waits on gate_ and reports through held_, so whatever is recorded
// after it stays pending until the gate opens. The delay kernel supplies a known stretch of time
// instead. A test that calls hold() must open the gate before it waits on that stream, or the wait
// would not end.
class Events : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        wait_flag_ = load_kernel(sample_module("wait_flag"), "wait_flag");
        delay_ = load_kernel(fixture_module("delay"), "delay");
        ASSERT_EQ(cudaStreamCreate(&stream_), cudaSuccess);
    }
    void TearDown() override {
        // Opened first because a test may stop early with its kernel still held, and the
        // synchronisation below would then wait for ever. The device must be drained before the
        // fixture goes, since the kernel uses gate_ and held_.
        gate_.open();
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        EXPECT_EQ(cudaStreamDestroy(stream_), cudaSuccess);
        SimTest::TearDown();
    }
    cudaEvent_t event(unsigned flags = cudaEventDefault) {
        cudaEvent_t made = nullptr;
        // EXPECT rather than ASSERT, which needs a function returning void. If creation fails the
        // caller gets the value left in made.
        EXPECT_EQ(cudaEventCreateWithFlags(&made, flags), cudaSuccess);
        return made;
    }
    void hold() {
        // A failed ASSERT here returns from hold() only; the calling test carries on.
        ASSERT_EQ(launch(wait_flag_, 1, 1, stream_, gate_.flag(), &held_), CUDA_SUCCESS);
    }

    CUfunction wait_flag_ = nullptr;
    CUfunction delay_ = nullptr;
    cudaStream_t stream_ = nullptr;
    Gate gate_;
    int held_ = 0;
};

TEST_F(Events, ElapsedTimeCoversTheWorkBetweenTwoRecordings) {
    cudaEvent_t start = event(), end = event();
    ASSERT_EQ(cudaEventRecord(start, stream_), cudaSuccess);
    // The argument is in microseconds: 20000 must show as at least 20.0 ms below.
    ASSERT_EQ(launch(delay_, 1, 1, stream_, 20000), CUDA_SUCCESS);
    ASSERT_EQ(cudaEventRecord(end, stream_), cudaSuccess);
    // Waiting for end is enough, as start was recorded earlier on the same stream and is reached
    // first.
    ASSERT_EQ(cudaEventSynchronize(end), cudaSuccess);
    float ms = -1;
    ASSERT_EQ(cudaEventElapsedTime(&ms, start, end), cudaSuccess);
    EXPECT_GE(ms, 20.0f);
    float back = 0;
    // With the arguments swapped the result is negative, not an error and not an absolute value.
    ASSERT_EQ(cudaEventElapsedTime(&back, end, start), cudaSuccess);
    EXPECT_FLOAT_EQ(back, -ms);
    EXPECT_EQ(cudaEventDestroy(start), cudaSuccess);
    EXPECT_EQ(cudaEventDestroy(end), cudaSuccess);
}

TEST_F(Events, ElapsedTimeRefusesEventsWithoutAFinishedTimedRecording) {
    cudaEvent_t timed = event(), other = event(), untimed = event(cudaEventDisableTiming);
    cudaEvent_t never = event(), pending = event(), destroyed = event();
    ASSERT_EQ(cudaEventRecord(timed, stream_), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(other, stream_), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(untimed, stream_), cudaSuccess);
    ASSERT_EQ(cudaEventDestroy(destroyed), cudaSuccess);
    // Finishes the three recordings made so far, so that only the one made after hold() can be
    // unfinished when the table is checked.
    ASSERT_EQ(cudaStreamSynchronize(stream_), cudaSuccess);
    hold();
    ASSERT_EQ(cudaEventRecord(pending, stream_), cudaSuccess);
    float ms = 0;
    struct Case {
        const char* what;
        cudaEvent_t start, end;
        cudaError_t expected;
    };
    // Each refused row pairs one unsuitable event with timed, so the error can come only from that
    // event. A pending recording gives cudaErrorNotReady, as it can still succeed later; the other
    // refused events give an invalid handle.
    const Case cases[] = {
        {"both finished", timed, other, cudaSuccess},
        {"timing disabled at the start", untimed, timed, cudaErrorInvalidResourceHandle},
        {"timing disabled at the end", timed, untimed, cudaErrorInvalidResourceHandle},
        {"never recorded", timed, never, cudaErrorInvalidResourceHandle},
        {"recorded, not reached yet", timed, pending, cudaErrorNotReady},
        {"destroyed", destroyed, timed, cudaErrorInvalidResourceHandle},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cudaEventElapsedTime(&ms, c.start, c.end), c.expected) << c.what;
    EXPECT_EQ(cudaEventElapsedTime(nullptr, timed, other), cudaErrorInvalidValue);
    gate_.open();
    ASSERT_EQ(cudaEventSynchronize(pending), cudaSuccess);
    // The pair that was not ready becomes valid once the gate is open. pending was reached after
    // timed, so the difference is above zero.
    EXPECT_EQ(cudaEventElapsedTime(&ms, timed, pending), cudaSuccess);
    EXPECT_GT(ms, 0.0f);
    // destroyed is left out, since it was given up before the table ran.
    for (cudaEvent_t e : {timed, other, untimed, never, pending})
        EXPECT_EQ(cudaEventDestroy(e), cudaSuccess);
}

TEST_F(Events, SynchronizeWaitsForTheLastRecording) {
    cudaEvent_t blocking = event(cudaEventBlockingSync);
    ASSERT_EQ(cudaEventSynchronize(blocking), cudaSuccess);  // never recorded: nothing to wait
    hold();
    ASSERT_EQ(cudaEventRecord(blocking, stream_), cudaSuccess);
    // The pause makes it likely that the main thread is already waiting when the gate opens. The
    // expected results do not depend on it: opened earlier, the gate would give the same values.
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        gate_.open();
    });
    ASSERT_EQ(cudaEventSynchronize(blocking), cudaSuccess);
    // The kernel sets held_ when it gets past the gate, so 1 here shows that the wait did not
    // return before the work ahead of the recording.
    EXPECT_EQ(seen(&held_), 1);
    opener.join();
    EXPECT_EQ(cudaEventDestroy(blocking), cudaSuccess);
    EXPECT_EQ(cudaEventSynchronize(blocking), cudaErrorInvalidResourceHandle);
}

TEST_F(Events, DriverAndRuntimeHandlesAreTheSameEvents) {
    CUevent event = nullptr;
    ASSERT_EQ(cuEventCreate(&event, CU_EVENT_DEFAULT), CUDA_SUCCESS);
    hold();
    // The runtime takes the driver's handle with no cast, since both names stand for the same
    // pointer type. From here the two interfaces take turns on one event.
    ASSERT_EQ(cudaEventRecord(event, stream_), cudaSuccess);
    gate_.open();
    ASSERT_EQ(cuEventSynchronize(event), CUDA_SUCCESS);
    EXPECT_EQ(seen(&held_), 1);
    // The null stream of the current context.
    ASSERT_EQ(cuEventRecord(event, nullptr), CUDA_SUCCESS);
    ASSERT_EQ(cudaEventSynchronize(event), cudaSuccess);
    ASSERT_EQ(cuEventDestroy(event), CUDA_SUCCESS);
    // A destroyed handle must be recognised and refused by destroy, record and wait alike.
    EXPECT_EQ(cuEventDestroy(event), CUDA_ERROR_INVALID_HANDLE);
    EXPECT_EQ(cuEventRecord(event, nullptr), CUDA_ERROR_INVALID_HANDLE);
    EXPECT_EQ(cuEventSynchronize(event), CUDA_ERROR_INVALID_HANDLE);
}

TEST_F(Events, CreationRefusesUnknownFlags) {
    CUevent driver = nullptr;
    cudaEvent_t runtime = nullptr;
    EXPECT_EQ(cuEventCreate(&driver, 0x4), CUDA_ERROR_INVALID_VALUE);
    EXPECT_EQ(cuEventCreate(nullptr, 0), CUDA_ERROR_INVALID_VALUE);
    EXPECT_EQ(cudaEventCreateWithFlags(&runtime, 0x8), cudaErrorInvalidValue);
    EXPECT_EQ(cudaEventCreate(nullptr), cudaErrorInvalidValue);
    // The refusals above are for unknown bits, not for combined ones: the two known flags
    // together, 0x1 | 0x2, are accepted.
    ASSERT_EQ(cuEventCreate(&driver, CU_EVENT_BLOCKING_SYNC | CU_EVENT_DISABLE_TIMING),
              CUDA_SUCCESS);
    EXPECT_EQ(cuEventDestroy(driver), CUDA_SUCCESS);
}

TEST_F(Events, AnEventDestroyedWhileRecordingStillCompletes) {
    // The local variable hides the method of the same name, so the call needs this->.
    cudaEvent_t event = this->event();
    hold();
    ASSERT_EQ(cudaEventRecord(event, stream_), cudaSuccess);
    // Destroyed while its recording is still queued behind the held kernel. The handle is given up
    // at once, but the stream must still get past that recording and finish.
    ASSERT_EQ(cudaEventDestroy(event), cudaSuccess);
    gate_.open();
    EXPECT_EQ(cudaStreamSynchronize(stream_), cudaSuccess);
    EXPECT_EQ(seen(&held_), 1);
}

}  // namespace
