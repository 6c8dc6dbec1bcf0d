// Several host threads using the simulated GPU at once, on two devices.
#include <atomic>
#include <thread>
#include <vector>

#include "nvml.h"
#include "sim_support.h"

namespace {

// Uses the simulated platform from up to eight host threads at once and checks that device choice,
// stream order, event waits and memory counts hold. Most tests hand a body to on_threads, which
// runs it once per thread index and joins them all before the results are read. Those bodies count
// their failures and leave the checking to the main thread. Where both devices are used, the
// parity of the index picks one, giving four threads to each.
constexpr int thread_count = 8;

class Concurrency : public SimTest {
protected:
    // Each thread gets its own copy of the body, but the lambdas capture by reference, so the
    // copies share the caller's locals. Joining here keeps those locals alive for as long as a
    // thread may use them.
    template <class Body>
    static void on_threads(Body body) {
        std::vector<std::thread> threads;
        for (int i = 0; i < thread_count; ++i) threads.emplace_back(body, i);
        for (auto& thread : threads) thread.join();
    }
    // Asks by device index, so the calling thread's current device does not matter. NVML must have
    // been initialised; a failed query yields 0 along with a test failure.
    static unsigned long long used(unsigned device) {
        nvmlDevice_t handle = nullptr;
        nvmlMemory_t memory{};
        EXPECT_EQ(nvmlDeviceGetHandleByIndex(device, &handle), NVML_SUCCESS);
        EXPECT_EQ(nvmlDeviceGetMemoryInfo(handle, &memory), NVML_SUCCESS);
        return memory.used;
    }
};

// Each thread loads its own module on its device and chains launches on its own stream
// through events; every thread's result is its own.
TEST_F(Concurrency, ThreadsWorkOnTheirOwnDevicesAndStreams) {
    constexpr int n = 512, rounds = 20;
    std::vector<int> failures(thread_count, 0);
    std::vector<std::vector<float>> results(thread_count);
    on_threads([&](int t) {
        // A plain int is enough: each thread writes only its own elements of the two vectors,
        // which were sized beforehand.
        int& failed = failures[t];
        auto check = [&](int result) { failed += result != 0; };
        // The current device belongs to the host thread, so it must be set before the module is
        // loaded and memory allocated.
        check(cudaSetDevice(t % 2));
        CUmodule module = nullptr;
        CUfunction saxpy = nullptr;
        check(cuModuleLoad(&module, sample_module("saxpy").c_str()));
        check(cuModuleGetFunction(&saxpy, module, "saxpy"));
        std::vector<float> x(n, float(t + 1)), y(n, 0.0f);
        float *dx = nullptr, *dy = nullptr;
        check(cudaMalloc(reinterpret_cast<void**>(&dx), n * sizeof(float)));
        check(cudaMalloc(reinterpret_cast<void**>(&dy), n * sizeof(float)));
        check(cudaMemcpy(dx, x.data(), n * sizeof(float), cudaMemcpyHostToDevice));
        check(cudaMemcpy(dy, y.data(), n * sizeof(float), cudaMemcpyHostToDevice));
        cudaStream_t stream = nullptr, other = nullptr;
        cudaEvent_t step = nullptr;
        check(cudaStreamCreate(&stream));
        check(cudaStreamCreate(&other));
        check(cudaEventCreateWithFlags(&step, cudaEventDisableTiming));
        // Each launch adds to the same dy, so a round must not start before the last one is done.
        // Round 0 launches on `other`, records the event there and makes `stream` wait for it;
        // round 1 then launches on `stream`. Without the wait two launches could update dy at once
        // and lose additions. One event serves all rounds, since a wait refers to its latest
        // record.
        for (int r = 0; r < rounds; ++r) {
            cudaStream_t s = r % 2 ? stream : other;
            check(launch(saxpy, n / 128, 128, s, dx, dy, 1.0f, n));
            check(cudaEventRecord(step, s));
            check(cudaStreamWaitEvent(r % 2 ? other : stream, step, 0));
        }
        check(cudaStreamSynchronize(stream));
        check(cudaStreamSynchronize(other));
        check(cudaMemcpy(y.data(), dy, n * sizeof(float), cudaMemcpyDeviceToHost));
        results[t] = y;
        check(cudaEventDestroy(step));
        check(cudaStreamDestroy(stream));
        check(cudaStreamDestroy(other));
        check(cudaFree(dx));
        check(cudaFree(dy));
    });
    for (int t = 0; t < thread_count; ++t) {
        EXPECT_EQ(failures[t], 0) << "thread " << t;
        // Thread 3 has x full of 4, so 20 rounds must give 80; mixing up the threads' data would
        // give another sum.
        EXPECT_EQ(results[t], std::vector<float>(n, float(rounds * (t + 1)))) << "thread " << t;
    }
}

TEST_F(Concurrency, LaunchesFromManyThreadsOntoOneStreamKeepEachThreadsOrder) {
    CUfunction order_log = load_kernel(fixture_module("order_log"), "order_log");
    cudaStream_t shared = nullptr;
    ASSERT_EQ(cudaStreamCreate(&shared), cudaSuccess);
    constexpr int per_thread = 50;
    int count = 0;
    std::vector<int> log(thread_count * per_thread, -1);
    std::atomic<int> failures{0};
    on_threads([&](int t) {
        // The id encodes thread and position: launch 7 of thread 2 logs 107, and 107 / 50 gives
        // back 2.
        for (int i = 0; i < per_thread; ++i)
            if (launch(order_log, 1, 1, shared, &count, log.data(), t * per_thread + i) != 0)
                ++failures;
    });
    ASSERT_EQ(cudaStreamSynchronize(shared), cudaSuccess);
    EXPECT_EQ(failures, 0);
    ASSERT_EQ(count, thread_count * per_thread);
    std::vector<int> last(thread_count, -1);
    // Threads may interleave freely, so 0, 50, 1, 51 passes; only the ids of one thread have to
    // rise.
    for (int id : log) {
        int t = id / per_thread;
        EXPECT_GT(id, last[t]) << "thread " << t << "'s launches ran out of order";
        last[t] = id;
    }
    EXPECT_EQ(cudaStreamDestroy(shared), cudaSuccess);
}

TEST_F(Concurrency, AllocationsFromManyThreadsAreCountedOnTheirDevices) {
    ASSERT_EQ(nvmlInit(), NVML_SUCCESS);
    unsigned long long before[2] = {used(0), used(1)};
    std::atomic<int> failures{0};
    std::vector<void*> kept(thread_count);
    on_threads([&](int t) {
        if (cudaSetDevice(t % 2) != cudaSuccess) ++failures;
        // These pairs cancel out and only create contention. What remains is one 4096-byte block
        // per thread, 16384 bytes on each device.
        for (int i = 0; i < 100; ++i) {
            void* memory = nullptr;
            if (cudaMalloc(&memory, 1024) != cudaSuccess || cudaFree(memory) != cudaSuccess)
                ++failures;
        }
        if (cudaMalloc(&kept[t], 4096) != cudaSuccess) ++failures;
    });
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(used(0) - before[0], 4u * 4096);
    EXPECT_EQ(used(1) - before[1], 4u * 4096);
    // These are new threads that set no device, yet each block must be taken off the count of the
    // device it was allocated on.
    on_threads([&](int t) {
        if (cudaFree(kept[t]) != cudaSuccess) ++failures;
    });
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(used(0), before[0]);
    EXPECT_EQ(used(1), before[1]);
}

TEST_F(Concurrency, AHostThreadWaitsForAnEventAnotherThreadRecorded) {
    CUfunction wait_flag = load_kernel(sample_module("wait_flag"), "wait_flag");
    cudaStream_t stream = nullptr;
    cudaEvent_t done = nullptr;
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&done), cudaSuccess);
    Gate gate;
    int held = 0;
    std::atomic<bool> recorded{false};
    std::atomic<int> seen_by_waiter{-2};
    std::thread producer([&] {
        cudaSetDevice(0);
        launch(wait_flag, 1, 1, stream, gate.flag(), &held);
        cudaEventRecord(done, stream);
        // Set only after the record: waiting for an event that was never recorded succeeds at
        // once, and the waiter would prove nothing.
        recorded = true;
    });
    std::thread waiter([&] {
        while (!recorded) std::this_thread::yield();
        cudaSetDevice(0);
        if (cudaEventSynchronize(done) == cudaSuccess) seen_by_waiter = seen(&held);
    });
    producer.join();
    // The kernel is held until here, so the producer can be joined only if neither the launch nor
    // the record waits for it to finish.
    gate.open();
    waiter.join();
    EXPECT_EQ(seen_by_waiter, 1);
    EXPECT_EQ(cudaEventDestroy(done), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

}  // namespace
