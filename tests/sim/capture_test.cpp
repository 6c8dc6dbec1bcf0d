// Stream capture: work recorded into a graph instead of run, replay with the values captured,
// and the calls a capture forbids.
#include <functional>
#include <thread>
#include <vector>

#include "sim_support.h"

namespace {

// Drives stream capture on the simulated platform through the public CUDA calls. Each test starts
// with a new stream, x full of ones and y full of zeros, so a saxpy launch that runs adds its
// factor to y, and reading y[0] tells which launches ran and with what factor. Work passes through
// begin, queue, end, instantiate, launch and synchronize. The tests of forbidden calls check the
// error itself and also what became of the capture, because an open one would refuse the fixture's
// own copies and frees.
constexpr int n = 64;

class Capture : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        saxpy_ = load_kernel(sample_module("saxpy"), "saxpy");
        ASSERT_EQ(cudaStreamCreate(&stream_), cudaSuccess);
        ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&x_), n * sizeof(float)), cudaSuccess);
        ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&y_), n * sizeof(float)), cudaSuccess);
        std::vector<float> ones(n, 1.0f);
        ASSERT_EQ(cudaMemcpy(x_, ones.data(), n * sizeof(float), cudaMemcpyHostToDevice),
                  cudaSuccess);
        ASSERT_EQ(cudaMemset(y_, 0, n * sizeof(float)), cudaSuccess);
    }
    void TearDown() override {
        // The stream goes first: destroying it ends a capture that a failed test left open, and
        // with a global capture still open both frees would be refused.
        EXPECT_EQ(cudaStreamDestroy(stream_), cudaSuccess);
        EXPECT_EQ(cudaFree(x_), cudaSuccess);
        EXPECT_EQ(cudaFree(y_), cudaSuccess);
        SimTest::TearDown();
    }

    // y += a * x, queued with the value `a` holds now.
    CUresult saxpy(cudaStream_t stream, const float& a) {
        // The parameter array holds addresses, so the launch must read the arguments before it
        // returns: count dies with this call, and a caller may change its `a` straight afterwards.
        // Taking `a` by reference hands over the caller's own variable, which lets the replay test
        // find out when it is read.
        int count = n;
        void* params[] = {&x_, &y_, const_cast<float*>(&a), &count};
        // One block of 64 threads, a thread for each element, with no dynamic shared memory.
        return cuLaunchKernel(saxpy_, 1, 1, 1, n, 1, 1, 0, stream, params, nullptr);
    }
    // Starts at -1 so that a copy that wrote nothing cannot pass for the 0 many tests expect. The
    // copy uses the null stream, so call this only when stream_ is not capturing; otherwise it
    // fails and invalidates the capture.
    float y0() {
        float value = -1;
        EXPECT_EQ(cudaMemcpy(&value, y_, sizeof value, cudaMemcpyDeviceToHost), cudaSuccess);
        return value;
    }
    // For captures that should end well. A failure is recorded but the test goes on, since the
    // ASSERT macros cannot be used in a function that returns a value. The caller has to destroy
    // the graph.
    cudaGraph_t end() {
        cudaGraph_t graph = nullptr;
        EXPECT_EQ(cudaStreamEndCapture(stream_, &graph), cudaSuccess);
        return graph;
    }
    // The executable has a lifetime of its own: the caller destroys it separately, and may destroy
    // the graph first.
    cudaGraphExec_t instantiate(cudaGraph_t graph) {
        cudaGraphExec_t exec = nullptr;
        EXPECT_EQ(cudaGraphInstantiate(&exec, graph, 0), cudaSuccess);
        return exec;
    }
    // Ends a capture that an error invalidated.
    void expect_invalidated() {
        // Any non-null value would do here. It is never dereferenced, and it makes the null check
        // below prove that the failing call wrote to the graph.
        cudaGraph_t graph = reinterpret_cast<cudaGraph_t>(this);
        EXPECT_EQ(cudaStreamEndCapture(stream_, &graph), cudaErrorStreamCaptureInvalidated);
        EXPECT_EQ(graph, nullptr);
    }

    CUfunction saxpy_ = nullptr;
    cudaStream_t stream_ = nullptr;
    // Device addresses. The kernel's parameters are these pointers themselves, so saxpy() passes
    // the addresses of the two fields.
    float* x_ = nullptr;
    float* y_ = nullptr;
};

// The launches are captured with 2 and 100, so a replay adds 102 and three replays give 102, 204
// and 306. The later a = -1 catches a late read: if the factor were fetched at the end of the
// capture or at replay, each launch would subtract 1 instead.
TEST_F(Capture, ReplaysTheCapturedLaunchesWithTheValuesAsCaptured) {
    float a = 2.0f;
    ASSERT_EQ(cudaStreamBeginCapture(stream_, cudaStreamCaptureModeGlobal), cudaSuccess);
    ASSERT_EQ(saxpy(stream_, a), CUDA_SUCCESS);
    a = 100.0f;
    ASSERT_EQ(saxpy(stream_, a), CUDA_SUCCESS);
    a = -1.0f;
    cudaGraph_t graph = end();
    ASSERT_EQ(cudaStreamSynchronize(stream_), cudaSuccess);
    EXPECT_EQ(y0(), 0.0f) << "captured work ran during the capture";
    cudaGraphExec_t exec = instantiate(graph);
    // Destroyed before the first replay on purpose: the executable must work without the graph it
    // came from.
    ASSERT_EQ(cudaGraphDestroy(graph), cudaSuccess);
    for (float expected : {102.0f, 204.0f}) {
        ASSERT_EQ(cudaGraphLaunch(exec, stream_), cudaSuccess);
        ASSERT_EQ(cudaStreamSynchronize(stream_), cudaSuccess);
        EXPECT_EQ(y0(), expected);
    }
    // No synchronize is needed here, because the copy in y0() goes through the same null stream
    // and so comes after the replay.
    ASSERT_EQ(cudaGraphLaunch(exec, nullptr), cudaSuccess);
    EXPECT_EQ(y0(), 306.0f);
    EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
}

// The inner graph holds one launch with factor 1. Launching it twice inside a second capture only
// records it, so y stays 0 until the outer graph runs, and that single run then adds 2.
TEST_F(Capture, AGraphLaunchedIntoACaptureBecomesPartOfIt) {
    const float one = 1.0f;
    ASSERT_EQ(cudaStreamBeginCapture(stream_, cudaStreamCaptureModeGlobal), cudaSuccess);
    ASSERT_EQ(saxpy(stream_, one), CUDA_SUCCESS);
    cudaGraph_t inner = end();
    cudaGraphExec_t inner_exec = instantiate(inner);
    ASSERT_EQ(cudaStreamBeginCapture(stream_, cudaStreamCaptureModeGlobal), cudaSuccess);
    ASSERT_EQ(cudaGraphLaunch(inner_exec, stream_), cudaSuccess);
    ASSERT_EQ(cudaGraphLaunch(inner_exec, stream_), cudaSuccess);
    cudaGraph_t outer = end();
    EXPECT_EQ(y0(), 0.0f);
    cudaGraphExec_t outer_exec = instantiate(outer);
    ASSERT_EQ(cudaGraphLaunch(outer_exec, stream_), cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(stream_), cudaSuccess);
    EXPECT_EQ(y0(), 2.0f);
    for (cudaGraphExec_t exec : {inner_exec, outer_exec})
        EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
    for (cudaGraph_t graph : {inner, outer}) EXPECT_EQ(cudaGraphDestroy(graph), cudaSuccess);
}

// A refused wait also spoils the capture: later work on the stream gets the invalidated error
// until the capture is ended. The first half waits for the stream, the second for the whole
// device, and the last line shows that the stream can be waited for again once the capture is
// closed.
TEST_F(Capture, WaitingForACapturingStreamFailsAndInvalidatesTheCapture) {
    const float one = 1.0f;
    ASSERT_EQ(cudaStreamBeginCapture(stream_, cudaStreamCaptureModeGlobal), cudaSuccess);
    EXPECT_EQ(cudaStreamSynchronize(stream_), cudaErrorStreamCaptureUnsupported);
    EXPECT_EQ(saxpy(stream_, one), CUDA_ERROR_STREAM_CAPTURE_INVALIDATED);
    expect_invalidated();
    ASSERT_EQ(cudaStreamBeginCapture(stream_, cudaStreamCaptureModeGlobal), cudaSuccess);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorStreamCaptureUnsupported);
    expect_invalidated();
    EXPECT_EQ(cudaStreamSynchronize(stream_), cudaSuccess);
}

TEST_F(Capture, TheNullStreamIsUnusableWhileAStreamOfItsDeviceCaptures) {
    const float one = 1.0f;
    float host = 0;
    // The null stream cannot itself be captured, so the cases below open the capture on stream_.
    EXPECT_EQ(cudaStreamBeginCapture(nullptr, cudaStreamCaptureModeGlobal),
              cudaErrorStreamCaptureUnsupported);
    using Use = std::function<int()>;
    const std::pair<const char*, Use> uses[] = {
        {"launch", [&] { return int(saxpy(nullptr, one)); }},
        {"copy", [&] { return int(cudaMemcpy(&host, y_, sizeof host, cudaMemcpyDeviceToHost)); }},
        {"fill", [&] { return int(cudaMemset(y_, 0, sizeof host)); }},
        {"synchronize", [&] { return int(cudaStreamSynchronize(nullptr)); }},
    };
    // Each use runs twice. During the capture it must fail and invalidate it; once the capture is
    // closed the same call must succeed, which shows that the open capture was the cause. Results
    // are compared as int because the launch returns a driver code and the others runtime codes,
    // which have the same value for this error.
    for (const auto& [what, use] : uses) {
        SCOPED_TRACE(what);
        ASSERT_EQ(cudaStreamBeginCapture(stream_, cudaStreamCaptureModeGlobal), cudaSuccess);
        EXPECT_EQ(use(), int(cudaErrorStreamCaptureImplicit));
        expect_invalidated();
        EXPECT_EQ(use(), int(cudaSuccess));
    }
}

TEST_F(Capture, AllocatingOrFreeingFromAnyThreadIsRefused) {
    void* memory = nullptr;
    ASSERT_EQ(cudaStreamBeginCapture(stream_, cudaStreamCaptureModeGlobal), cudaSuccess);
    cudaError_t elsewhere = cudaSuccess;
    // A global capture restricts other threads too, not just the one that began it. The join puts
    // the thread's write to `elsewhere` before the read below.
    std::thread([&] { elsewhere = cudaMalloc(&memory, 64); }).join();
    EXPECT_EQ(elsewhere, cudaErrorStreamCaptureUnsupported);
    // The refused free must leave x_ allocated, since TearDown frees it again and expects success.
    EXPECT_EQ(cudaFree(x_), cudaErrorStreamCaptureUnsupported);
    expect_invalidated();
    ASSERT_EQ(cudaMalloc(&memory, 64), cudaSuccess);
    EXPECT_EQ(cudaFree(memory), cudaSuccess);
}

TEST_F(Capture, TheModeDecidesWhichThreadsMayAllocate) {
    // Reports the result of the allocation alone and drops that of the free. The pointer starts
    // null so that the free never gets an unset value when the allocation is refused.
    auto allocates = [] {
        void* memory = nullptr;
        cudaError_t result = cudaMalloc(&memory, 64);
        cudaFree(memory);
        return result;
    };
    auto elsewhere = [&] {
        cudaError_t result = cudaErrorUnknown;
        std::thread([&] { result = allocates(); }).join();
        return result;
    };
    ASSERT_EQ(cudaStreamBeginCapture(stream_, cudaStreamCaptureModeThreadLocal), cudaSuccess);
    // The order matters: the other thread's permitted allocation comes first, because the refused
    // one on the capturing thread invalidates the capture.
    EXPECT_EQ(elsewhere(), cudaSuccess);
    EXPECT_EQ(allocates(), cudaErrorStreamCaptureUnsupported);
    expect_invalidated();
    ASSERT_EQ(cudaStreamBeginCapture(stream_, cudaStreamCaptureModeRelaxed), cudaSuccess);
    EXPECT_EQ(allocates(), cudaSuccess);
    EXPECT_EQ(elsewhere(), cudaSuccess);
    // A relaxed capture may be ended by any thread.
    cudaError_t ended = cudaErrorUnknown;
    cudaGraph_t graph = nullptr;
    // A global capture ended from another thread gets the wrong-thread error instead, as
    // BeginAndEndMustPair checks.
    std::thread([&] { ended = cudaStreamEndCapture(stream_, &graph); }).join();
    EXPECT_EQ(ended, cudaSuccess);
    EXPECT_EQ(cudaGraphDestroy(graph), cudaSuccess);
}

TEST_F(Capture, EventsRecordedInACaptureCannotBeWaitedForByTheHost) {
    cudaEvent_t inside = nullptr, outside = nullptr;
    ASSERT_EQ(cudaEventCreate(&inside), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&outside), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(outside, stream_), cudaSuccess);
    // Completes `outside` before any capture begins, so the refusals further down cannot come from
    // unfinished work.
    ASSERT_EQ(cudaEventSynchronize(outside), cudaSuccess);
    ASSERT_EQ(cudaStreamBeginCapture(stream_, cudaStreamCaptureModeGlobal), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(inside, stream_), cudaSuccess);
    // Refused by runtime and driver alike, but unlike a wait for the stream this leaves the
    // capture valid: the stream can still wait for the event, and end() gets a graph.
    EXPECT_EQ(cudaEventSynchronize(inside), cudaErrorCapturedEvent);
    EXPECT_EQ(cuEventSynchronize(inside), CUDA_ERROR_CAPTURED_EVENT);
    EXPECT_EQ(cudaStreamWaitEvent(stream_, inside, 0), cudaSuccess);
    cudaGraph_t graph = end();
    float ms = 0;
    // Ending the capture does not release the event. It counts as captured until it is recorded
    // again outside a capture, which the next record does.
    EXPECT_EQ(cudaEventElapsedTime(&ms, outside, inside), cudaErrorCapturedEvent);
    EXPECT_EQ(cudaEventSynchronize(inside), cudaErrorCapturedEvent);
    ASSERT_EQ(cudaEventRecord(inside, stream_), cudaSuccess);
    EXPECT_EQ(cudaEventSynchronize(inside), cudaSuccess);
    // Waiting inside a capture for work recorded outside it crosses the capture's boundary.
    ASSERT_EQ(cudaStreamBeginCapture(stream_, cudaStreamCaptureModeGlobal), cudaSuccess);
    EXPECT_EQ(cudaStreamWaitEvent(stream_, outside, 0), cudaErrorStreamCaptureIsolation);
    expect_invalidated();
    EXPECT_EQ(cudaGraphDestroy(graph), cudaSuccess);
    for (cudaEvent_t e : {inside, outside}) EXPECT_EQ(cudaEventDestroy(e), cudaSuccess);
}

// The refusals here leave an open capture intact: after a second begin, a null graph pointer and
// an end from the wrong thread, end() still succeeds. Mode 3 is one past the valid modes 0 to 2.
TEST_F(Capture, BeginAndEndMustPair) {
    cudaGraph_t graph = nullptr;
    EXPECT_EQ(cudaStreamEndCapture(stream_, &graph), cudaErrorInvalidValue);
    EXPECT_EQ(cudaStreamBeginCapture(stream_, cudaStreamCaptureMode(3)), cudaErrorInvalidValue);
    ASSERT_EQ(cudaStreamBeginCapture(stream_, cudaStreamCaptureModeGlobal), cudaSuccess);
    EXPECT_EQ(cudaStreamBeginCapture(stream_, cudaStreamCaptureModeGlobal), cudaErrorIllegalState);
    EXPECT_EQ(cudaStreamEndCapture(stream_, nullptr), cudaErrorInvalidValue);
    cudaError_t other_thread = cudaSuccess;
    std::thread([&] { other_thread = cudaStreamEndCapture(stream_, &graph); }).join();
    EXPECT_EQ(other_thread, cudaErrorStreamCaptureWrongThread);
    graph = end();
    // Nothing was queued, yet an empty capture still gives a real graph that must be destroyed.
    ASSERT_NE(graph, nullptr);
    EXPECT_EQ(cudaGraphDestroy(graph), cudaSuccess);
}

// A failed capture call, or a failed call queueing work while the stream captures, leaves no
// capture open: the platform ends a capture whose end failed and invalidates one whose work
// failed. Each case fails the first call of its function from the moment it starts.
TEST_F(Capture, AFailedCallLeavesNoCaptureOpen) {
    const float one = 1.0f;
    cudaEvent_t event = nullptr;
    ASSERT_EQ(cudaEventCreate(&event), cudaSuccess);
    // A failed ASSERT returns from this lambda only, so the case that called it carries on.
    auto begin = [&] {
        ASSERT_EQ(cudaStreamBeginCapture(stream_, cudaStreamCaptureModeGlobal), cudaSuccess);
    };
    using Fails = std::function<void()>;
    const std::pair<const char*, Fails> cases[] = {
        {"cudaStreamBeginCapture",
         [&] {
             // The begin itself fails, so there is no capture to end; the checks after the case
             // confirm that.
             EXPECT_EQ(cudaStreamBeginCapture(stream_, cudaStreamCaptureModeGlobal),
                       cudaErrorUnknown);
         }},
        {"cudaStreamEndCapture",
         [&] {
             begin();
             EXPECT_EQ(saxpy(stream_, one), CUDA_SUCCESS);
             cudaGraph_t graph = reinterpret_cast<cudaGraph_t>(this);
             // The failed end closes the capture all the same, so this case must not end it a
             // second time.
             EXPECT_EQ(cudaStreamEndCapture(stream_, &graph), cudaErrorUnknown);
             EXPECT_EQ(graph, nullptr);
         }},
        {"cudaGraphInstantiate",
         [&] {
             begin();
             cudaGraph_t graph = end();
             cudaGraphExec_t exec = nullptr;
             EXPECT_EQ(cudaGraphInstantiate(&exec, graph, 0), cudaErrorUnknown);
             EXPECT_EQ(cudaGraphDestroy(graph), cudaSuccess);
         }},
        {"cuLaunchKernel",
         [&] {
             begin();
             EXPECT_EQ(saxpy(stream_, one), CUDA_ERROR_UNKNOWN);
             expect_invalidated();
         }},
        {"cudaGraphLaunch",
         [&] {
             // The first, empty capture only supplies an executable to launch; the second is the
             // one the failed launch has to invalidate.
             begin();
             cudaGraph_t graph = end();
             cudaGraphExec_t exec = instantiate(graph);
             begin();
             EXPECT_EQ(cudaGraphLaunch(exec, stream_), cudaErrorUnknown);
             expect_invalidated();
             EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
             EXPECT_EQ(cudaGraphDestroy(graph), cudaSuccess);
         }},
        {"cudaEventRecord",
         [&] {
             begin();
             EXPECT_EQ(cudaEventRecord(event, stream_), cudaErrorUnknown);
             expect_invalidated();
         }},
        {"cuEventRecord",
         [&] {
             begin();
             EXPECT_EQ(cuEventRecord(event, stream_), CUDA_ERROR_UNKNOWN);
             expect_invalidated();
         }},
        {"cudaStreamWaitEvent",
         [&] {
             begin();
             EXPECT_EQ(cudaStreamWaitEvent(stream_, event, 0), cudaErrorUnknown);
             expect_invalidated();
         }},
        {"cudaStreamSynchronize",
         [&] {
             begin();
             // The injected code replaces the refusal a capturing stream normally gives, and the
             // capture is invalidated just the same.
             EXPECT_EQ(cudaStreamSynchronize(stream_), cudaErrorUnknown);
             expect_invalidated();
         }},
    };
    for (const auto& [function, fails] : cases) {
        SCOPED_TRACE(function);
        // The plan covers one call and the case uses it up, so the launch and synchronize below
        // succeed even when the case was about them.
        ASSERT_EQ(orv_sim_fail(function, 1, 1, cudaErrorUnknown), 0);
        fails();
        // The stream runs its work again, and the device copies, fills and allocates.
        ASSERT_EQ(cudaMemset(y_, 0, n * sizeof(float)), cudaSuccess);
        ASSERT_EQ(saxpy(stream_, one), CUDA_SUCCESS);
        ASSERT_EQ(cudaStreamSynchronize(stream_), cudaSuccess);
        // y was zeroed after the case, so 1 means that this launch ran exactly once.
        EXPECT_EQ(y0(), 1.0f);
        void* memory = nullptr;
        ASSERT_EQ(cudaMalloc(&memory, 64), cudaSuccess);
        EXPECT_EQ(cudaFree(memory), cudaSuccess);
        cudaGraph_t graph = nullptr;
        // Invalid value is the answer of a stream with no capture to end, so this proves that the
        // case left none open.
        EXPECT_EQ(cudaStreamEndCapture(stream_, &graph), cudaErrorInvalidValue);
    }
    EXPECT_EQ(cudaEventDestroy(event), cudaSuccess);
}

// The allocation is the probe: a global capture that outlived its stream would refuse it.
TEST_F(Capture, DestroyingACapturingStreamEndsItsCapture) {
    cudaStream_t doomed = nullptr;
    ASSERT_EQ(cudaStreamCreate(&doomed), cudaSuccess);
    ASSERT_EQ(cudaStreamBeginCapture(doomed, cudaStreamCaptureModeGlobal), cudaSuccess);
    ASSERT_EQ(cudaStreamDestroy(doomed), cudaSuccess);
    void* memory = nullptr;
    ASSERT_EQ(cudaMalloc(&memory, 64), cudaSuccess);
    EXPECT_EQ(cudaFree(memory), cudaSuccess);
}

// An empty graph is enough for these checks. A null output pointer, non-zero flags and a null
// graph are refused, and so are handles already destroyed, whether they are destroyed again,
// launched or instantiated.
TEST_F(Capture, GraphCallsRefuseWhatNamesNoGraph) {
    ASSERT_EQ(cudaStreamBeginCapture(stream_, cudaStreamCaptureModeGlobal), cudaSuccess);
    cudaGraph_t graph = end();
    cudaGraphExec_t exec = nullptr;
    EXPECT_EQ(cudaGraphInstantiate(nullptr, graph, 0), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGraphInstantiate(&exec, graph, 1), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGraphInstantiate(&exec, nullptr, 0), cudaErrorInvalidValue);
    exec = instantiate(graph);
    EXPECT_EQ(cudaGraphLaunch(exec, stream_), cudaSuccess);
    EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
    EXPECT_EQ(cudaGraphExecDestroy(exec), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGraphLaunch(exec, stream_), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGraphDestroy(graph), cudaSuccess);
    EXPECT_EQ(cudaGraphDestroy(graph), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGraphInstantiate(&exec, graph, 0), cudaErrorInvalidValue);
}

}  // namespace
