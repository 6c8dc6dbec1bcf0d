#pragma once

// What the suites of events, streams, commands and schedules share: the sample kernels, small
// workloads with their CPU reference, and the probes that tell what the backend gave back.
#include <cuda.h>
#include <cuda_runtime_api.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "orv/orv.h"
#include "orv_sim/control.h"
#include "tests/gpu/gpu_support.h"
#include "tests/support/log_tail.h"

namespace gpu_test {

// The failure code the suites make platform calls fail with.
inline constexpr int kInjected = 999;

inline const char* logFile() { return std::getenv("ORVANE_LOG_FILE"); }

inline long long calls(const char* function) { return orv_sim_calls(function); }

// Event handles the platform still holds: every creation through either interface minus every
// destruction (failed calls included on both sides, as the counters count them).
inline long long liveEventCalls() {
    return calls("cuEventCreate") + calls("cudaEventCreate") + calls("cudaEventCreateWithFlags") -
           calls("cuEventDestroy_v2") - calls("cudaEventDestroy");
}

// The error lines the backend writes for a failed runtime or driver call.
inline std::string runtimeErrorLine(int code) {
    return gpuLogLine(
        "erro", std::string("CUDA error: ") + cudaGetErrorString(static_cast<cudaError_t>(code)));
}
inline std::string driverErrorLine(int code) {
    const char* text = nullptr;
    cuGetErrorString(static_cast<CUresult>(code), &text);
    return gpuLogLine("erro", std::string("CU error: ") + (text ? text : ""));
}

inline std::string info(const std::string& body) { return gpuLogLine("info", body); }

// Expects `lines` to end with exactly `expected`, in order.
inline void expectLines(const std::vector<std::string>& lines,
                        const std::vector<std::string>& expected) {
    ASSERT_EQ(lines.size(), expected.size()) << (lines.empty() ? "" : lines.back());
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(endsWith(lines[i], expected[i])) << lines[i] << "\nexpected: " << expected[i];
}

// The number of identifiers handed out so far. An event of kind 3 is refused without being
// made, after the device's range check: ORV_InvalidDevice exactly for identifiers not yet
// handed out. So this probe creates nothing.
inline int32_t nextIdentifier() {
    auto issued = [](int32_t id) { return orvCreateEvent(id, 3) != ORV_InvalidDevice; };
    int32_t high = 1;
    while (issued(high)) high *= 2;
    int32_t low = 0;  // device 0 is always issued here
    while (high - low > 1) {
        int32_t middle = low + (high - low) / 2;
        (issued(middle) ? low : high) = middle;
    }
    return high;
}

// Takes every free identifier with an event, so that the next objects get new identifiers
// in counting order. Gives back the events to release.
inline std::vector<int32_t> drainFreeIdentifiers() {
    const int32_t next = nextIdentifier();
    std::vector<int32_t> taken;
    int32_t event;
    do {  // the pool hands out free identifiers before new ones
        event = orvCreateEvent(0, 0);
        if (event < 0) {
            ADD_FAILURE() << "no event: " << event;
            break;
        }
        taken.push_back(event);
    } while (event != next);
    return taken;
}
inline void releaseEvents(const std::vector<int32_t>& events) {
    for (int32_t event : events) EXPECT_EQ(orvReleaseEvent(event), ORV_Success);
}

inline double readReal(int32_t (*query)(int32_t, int32_t, void*, size_t*), int32_t id) {
    double value = -1.0;
    size_t size = sizeof value;
    EXPECT_EQ(query(id, OP_ElapsedTime, &value, &size), ORV_Success);
    EXPECT_EQ(size, sizeof value);
    return value;
}
inline double scheduleTime(int32_t schedule) { return readReal(orvGetScheduleProperty, schedule); }
inline double commandTime(int32_t command) { return readReal(orvGetCommandProperty, command); }

// The sample kernels, loaded once per process on device 0 (libraries cannot be released).
struct Kernels {
    int32_t saxpy = -1;
    int32_t blockReduce = -1;
    int32_t waitFlag = -1;
};

inline int32_t loadKernel(const char* module) {
    int32_t library = orvCreateLibraryFromFile(0, modulePath(module).c_str());
    return library < 0 ? library : orvGetKernel(library, module);
}

inline const Kernels& kernels() {
    static const Kernels loaded{loadKernel("saxpy"), loadKernel("block_reduce"),
                                loadKernel("wait_flag")};
    return loaded;
}

inline int32_t deviceBuffer(std::vector<float>& host) {
    return orvCreateBuffer(0, host.data(), 0, vectorShape(host.size()));
}

inline std::vector<float> readBack(int32_t buffer, size_t count) {
    std::vector<float> host(count, -12345.0f);
    EXPECT_EQ(orvCopyBuffer(buffer, host.data(), 0), ORV_Success);
    return host;
}

// y = a * x + y on the device, with the CPU reference beside it. The scalars are read through
// their addresses at every launch, so the object stays where it is.
class Saxpy {
public:
    explicit Saxpy(int count, float factor = 2.5f, uint32_t block = 64)
        : n(count), a(factor), block_(block), x(count), y(count) {
        for (int i = 0; i < n; ++i) {
            x[i] = 0.5f * float(i) + 1.0f;
            y[i] = float(i % 7) - 3.0f;
        }
        reference = y;
        bx = deviceBuffer(x);
        by = deviceBuffer(y);
    }
    Saxpy(const Saxpy&) = delete;
    Saxpy& operator=(const Saxpy&) = delete;
    ~Saxpy() {
        orvReleaseBuffer(bx);
        orvReleaseBuffer(by);
    }

    orv_dim3 grid() const { return {(uint32_t(n) + block_ - 1) / block_, 1, 1}; }
    orv_dim3 blockSize() const { return {block_, 1, 1}; }

    // A bound and finalized command in `schedule`.
    int32_t add(int32_t schedule, uint32_t settings = 0) {
        int32_t command = orvCreateCommand(schedule, kernels().saxpy, settings);
        EXPECT_GE(command, 0);
        bind(command);
        return command;
    }
    void bind(int32_t command) {
        EXPECT_EQ(orvSetCommandArgument(command, 0, bx, 0, 0), ORV_Success);
        EXPECT_EQ(orvSetCommandArgument(command, 1, by, 0, 0), ORV_Success);
        EXPECT_EQ(orvSetCommandScalar(command, 2, &a, 0, 0), ORV_Success);
        EXPECT_EQ(orvSetCommandScalar(command, 3, &n, 0, 0), ORV_Success);
        EXPECT_EQ(orvFinalizeCommand(command, grid(), blockSize(), 0), ORV_Success);
    }

    // The reference after `times` more applications with factor `factor`.
    void apply(int times = 1) { apply(times, a); }
    void apply(int times, float factor) {
        for (int t = 0; t < times; ++t)
            for (int i = 0; i < n; ++i) reference[i] = factor * x[i] + reference[i];
    }
    void expectResult() const {
        std::vector<float> got = readBack(by, size_t(n));
        for (int i = 0; i < n; ++i) ASSERT_FLOAT_EQ(got[i], reference[i]) << "element " << i;
    }

    int n;
    float a;

private:
    uint32_t block_;

public:
    std::vector<float> x, y, reference;
    int32_t bx = -1, by = -1;
};

// out[b] = the sum of block b's slice of `in`, through the block's dynamic shared memory.
class BlockReduce {
public:
    BlockReduce(int count, uint32_t block) : n(count), block_(block), in(count) {
        for (int i = 0; i < n; ++i) in[i] = float((i * 37) % 11) - 4.0f;
        blocks = (uint32_t(n) + block_ - 1) / block_;
        out.assign(blocks, 0.0f);
        bin = deviceBuffer(in);
        bout = deviceBuffer(out);
    }
    BlockReduce(const BlockReduce&) = delete;
    BlockReduce& operator=(const BlockReduce&) = delete;
    ~BlockReduce() {
        orvReleaseBuffer(bin);
        orvReleaseBuffer(bout);
    }

    int32_t add(int32_t schedule) {
        int32_t command = orvCreateCommand(schedule, kernels().blockReduce, 0);
        EXPECT_GE(command, 0);
        EXPECT_EQ(orvSetCommandArgument(command, 0, bin, 0, 0), ORV_Success);
        EXPECT_EQ(orvSetCommandArgument(command, 1, bout, 0, 0), ORV_Success);
        EXPECT_EQ(orvSetCommandScalar(command, 2, &n, 0, 0), ORV_Success);
        EXPECT_EQ(orvFinalizeCommand(command, {blocks, 1, 1}, {block_, 1, 1},
                                     block_ * uint32_t(sizeof(float))),
                  ORV_Success);
        return command;
    }

    std::vector<float> reference() const {
        std::vector<float> sums(blocks, 0.0f);
        for (int i = 0; i < n; ++i) sums[uint32_t(i) / block_] += in[i];
        return sums;
    }
    void expectResult() const {
        std::vector<float> got = readBack(bout, blocks);
        std::vector<float> want = reference();
        for (uint32_t b = 0; b < blocks; ++b) ASSERT_FLOAT_EQ(got[b], want[b]) << "block " << b;
    }

    int n;

private:
    uint32_t block_;

public:
    uint32_t blocks;
    std::vector<float> in, out;
    int32_t bin = -1, bout = -1;
};

// A one-block kernel that holds its stream until the host raises the flag, then sets `seen`
// to 1 (-1 if it gave up after ten seconds). Both words are the caller's memory.
class FlagGate {
public:
    FlagGate() {
        flagBuffer =
            orvCreateBuffer(0, &flag, ORV_BUFFER_CALLER_MEMORY, vectorShape(1, ORV_DataType_I32));
        seenBuffer =
            orvCreateBuffer(0, &seen, ORV_BUFFER_CALLER_MEMORY, vectorShape(1, ORV_DataType_I32));
    }
    FlagGate(const FlagGate&) = delete;
    FlagGate& operator=(const FlagGate&) = delete;
    ~FlagGate() {
        open();  // never leave a stream blocked behind a failed test
        orvReleaseBuffer(flagBuffer);
        orvReleaseBuffer(seenBuffer);
    }

    int32_t add(int32_t schedule) {
        int32_t command = orvCreateCommand(schedule, kernels().waitFlag, 0);
        EXPECT_GE(command, 0);
        EXPECT_EQ(orvSetCommandArgument(command, 0, flagBuffer, 0, 0), ORV_Success);
        EXPECT_EQ(orvSetCommandArgument(command, 1, seenBuffer, 0, 0), ORV_Success);
        EXPECT_EQ(orvFinalizeCommand(command, {1, 1, 1}, {1, 1, 1}, 0), ORV_Success);
        return command;
    }

    void open() { __atomic_store_n(&flag, 1, __ATOMIC_RELEASE); }
    int seenValue() const { return __atomic_load_n(&seen, __ATOMIC_ACQUIRE); }

    int flag = 0;
    int seen = 0;
    int32_t flagBuffer = -1, seenBuffer = -1;
};

// Every test starts and ends with zeroed call counts and no failure plans.
class ExecutionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_GE(kernels().saxpy, 0);
        ASSERT_GE(kernels().blockReduce, 0);
        ASSERT_GE(kernels().waitFlag, 0);
    }
    void SetUp() override { orv_sim_reset(); }
    void TearDown() override { orv_sim_reset(); }

    // Identifiers released just now, of each kind. They stay free until the next object is
    // made, so use them before making one.
    static int32_t staleSchedule() {
        int32_t schedule = orvCreateSchedule(0, 0);
        EXPECT_EQ(orvReleaseSchedule(schedule), ORV_Success);
        return schedule;
    }
    static int32_t staleBuffer() {
        std::vector<float> host(4, 0.0f);
        int32_t buffer = deviceBuffer(host);
        EXPECT_EQ(orvReleaseBuffer(buffer), ORV_Success);
        return buffer;
    }
    static int32_t staleEvent() {
        int32_t event = orvCreateEvent(0, 0);
        EXPECT_EQ(orvReleaseEvent(event), ORV_Success);
        return event;
    }
    static int32_t staleStream() {
        int32_t stream = orvCreateStream(0);
        EXPECT_EQ(orvReleaseStream(stream), ORV_Success);
        return stream;
    }
    // A command of a schedule released since.
    static int32_t staleCommand() {
        int32_t schedule = orvCreateSchedule(0, 0);
        int32_t command = orvCreateCommand(schedule, kernels().saxpy, 0);
        EXPECT_EQ(orvReleaseSchedule(schedule), ORV_Success);
        return command;
    }

    // Waits for everything queued on the device: an empty schedule run on the default stream.
    static void waitForDevice() {
        int32_t empty = orvCreateSchedule(0, 0);
        EXPECT_EQ(orvRunSchedule(empty, -1, 0), ORV_Success);
        EXPECT_EQ(orvReleaseSchedule(empty), ORV_Success);
    }
};

}  // namespace gpu_test
