// Device memory: allocation, the checks on copies and fills, usage counting, and ordering of
// the synchronous copies with the streams' work.
#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

#include "nvml.h"
#include "sim_support.h"

namespace {

// Tests device memory from two sides: the runtime allocates, copies, fills and frees, while NVML
// reports how much is in use. Fixture tests read that figure before and after their calls and
// compare differences, so they do not need a device that starts empty. Kernels are launched just
// before copies and frees to show that both wait for queued work. The last suite stands apart,
// without the fixture, because it needs a device small enough to fill.
class Memory : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        ASSERT_EQ(nvmlInit(), NVML_SUCCESS);
        ASSERT_EQ(nvmlDeviceGetHandleByIndex(0, &monitor_), NVML_SUCCESS);
    }

    // Reads device 0 through NVML, which is also the runtime's device here, as no test in the
    // fixture selects another.
    unsigned long long used() {
        nvmlMemory_t memory{};
        EXPECT_EQ(nvmlDeviceGetMemoryInfo(monitor_, &memory), NVML_SUCCESS);
        return memory.used;
    }

    // The argument is a size in bytes, not a number of elements: allocate<int>(4000) has room for
    // 1000 ints. A failed allocation is reported, but the test goes on with the pointer it got.
    template <class T = char>
    T* allocate(std::size_t bytes) {
        void* memory = nullptr;
        EXPECT_EQ(cudaMalloc(&memory, bytes), cudaSuccess);
        return static_cast<T*>(memory);
    }

    nvmlDevice_t monitor_ = nullptr;
};

TEST_F(Memory, CopiesRoundTripThroughTwoAllocations) {
    // out starts at -1, a value in does not contain, so an element the copies missed shows up in
    // the comparison.
    std::vector<int> in(1000), out(1000, -1);
    std::iota(in.begin(), in.end(), 0);
    int* a = allocate<int>(4000);
    int* b = allocate<int>(4000);
    ASSERT_EQ(cudaMemcpy(a, in.data(), 4000, cudaMemcpyHostToDevice), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(b, a, 4000, cudaMemcpyDeviceToDevice), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(out.data(), b, 4000, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(out, in);
    ASSERT_EQ(cudaMemset(b, 0, 4000), cudaSuccess);
    // The default kind names no direction; it has to be worked out from which side is device
    // memory.
    ASSERT_EQ(cudaMemcpy(out.data(), b, 4000, cudaMemcpyDefault), cudaSuccess);
    EXPECT_EQ(out, std::vector<int>(1000, 0));
    EXPECT_EQ(cudaFree(a), cudaSuccess);
    EXPECT_EQ(cudaFree(b), cudaSuccess);
}

TEST_F(Memory, CopiesAndFillsOutsideLiveAllocationsAreRefused) {
    char* device = allocate(1000);
    char* freed = allocate(1000);
    ASSERT_EQ(cudaFree(freed), cudaSuccess);
    // Twice the device block's size, so that the host copy from h + 1000 to h has two separate
    // halves of 1000 bytes.
    std::vector<char> host(2000);
    char* h = host.data();
    struct Case {
        const char* what;
        void* dst;
        const void* src;
        std::size_t count;
        cudaMemcpyKind kind;
        cudaError_t expected;
    };
    // The limit is the end of the allocation, wherever the range starts: 100 + 900 = 1000 fits,
    // while 999 + 2 = 1001 does not. A count of 0 succeeds even with both pointers null, whereas
    // one null pointer with 10 bytes is refused. The last row has good pointers, so its distinct
    // error can only be about the kind.
    const Case cases[] = {
        {"whole allocation in", device, h, 1000, cudaMemcpyHostToDevice, cudaSuccess},
        {"inner range out", h, device + 100, 900, cudaMemcpyDeviceToHost, cudaSuccess},
        {"one byte past the end", device, h, 1001, cudaMemcpyHostToDevice, cudaErrorInvalidValue},
        {"range from inside past the end", h, device + 999, 2, cudaMemcpyDeviceToHost,
         cudaErrorInvalidValue},
        {"host memory as device side", h, h + 1000, 10, cudaMemcpyDeviceToHost,
         cudaErrorInvalidValue},
        {"freed memory", freed, h, 10, cudaMemcpyHostToDevice, cudaErrorInvalidValue},
        {"device to device, one side host", device, h, 10, cudaMemcpyDeviceToDevice,
         cudaErrorInvalidValue},
        {"host to host", h, h + 1000, 1000, cudaMemcpyHostToHost, cudaSuccess},
        {"default kind, sides inferred", h, device, 1000, cudaMemcpyDefault, cudaSuccess},
        {"missing pointer", nullptr, h, 10, cudaMemcpyHostToDevice, cudaErrorInvalidValue},
        {"nothing to copy", nullptr, nullptr, 0, cudaMemcpyHostToDevice, cudaSuccess},
        {"not a copy kind", device, h, 10, cudaMemcpyKind(7), cudaErrorInvalidMemcpyDirection},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cudaMemcpy(c.dst, c.src, c.count, c.kind), c.expected) << c.what;
    EXPECT_EQ(cudaMemset(device, 1, 1000), cudaSuccess);
    // Same length as the fill that worked, but starting one byte in, so it ends at 1001 and is
    // refused as a whole.
    EXPECT_EQ(cudaMemset(device + 1, 1, 1000), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemset(h, 1, 10), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemset(freed, 1, 10), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFree(device), cudaSuccess);
}

TEST_F(Memory, FreeTakesOnlyTheStartOfALiveAllocation) {
    char* device = allocate(512);
    int host = 0;
    EXPECT_EQ(cudaFree(&host), cudaErrorInvalidValue);
    // An address inside the block does not stand for the block. The good free further down also
    // shows that the refused ones left the allocation alive.
    EXPECT_EQ(cudaFree(device + 1), cudaErrorInvalidValue);
    // Freeing null does nothing and succeeds, as with free().
    EXPECT_EQ(cudaFree(nullptr), cudaSuccess);
    EXPECT_EQ(cudaFree(device), cudaSuccess);
    EXPECT_EQ(cudaFree(device), cudaErrorInvalidValue);
}

TEST_F(Memory, UsageCountsAllocationsInWholeUnits) {
    unsigned long long before = used();
    char* small = allocate(1);
    char* exact = allocate(512);
    // Use is charged in units of 256 bytes: 1 byte is rounded up to 256 and 512 is already a whole
    // number of units, 768 together.
    EXPECT_EQ(used() - before, 256u + 512u);
    // Starts as a valid host address, so reading null afterwards shows that a request for zero
    // bytes writes the pointer. It succeeds and adds nothing to the 768.
    void* none = &before;
    ASSERT_EQ(cudaMalloc(&none, 0), cudaSuccess);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(used() - before, 768u);
    EXPECT_EQ(cudaFree(small), cudaSuccess);
    EXPECT_EQ(cudaFree(exact), cudaSuccess);
    EXPECT_EQ(used(), before);
}

TEST_F(Memory, AllocationBeyondTheDeviceFailsAndChargesNothing) {
    unsigned long long before = used();
    void* memory = nullptr;
    // Relies on the device having less than 9 GiB in total. The refused request must leave the
    // usage figure as it was.
    EXPECT_EQ(cudaMalloc(&memory, 9ull << 30), cudaErrorMemoryAllocation);
    EXPECT_EQ(memory, nullptr);
    EXPECT_EQ(used(), before);
    EXPECT_EQ(cudaMalloc(nullptr, 16), cudaErrorInvalidValue);
}

// A copy is ordered after the work queued before it, on the null stream and on the device's
// other streams alike: it must see what a slow kernel queued just before it wrote.
TEST_F(Memory, CopiesWaitForWorkQueuedBefore) {
    CUfunction delay = load_kernel(fixture_module("delay"), "delay");
    CUfunction saxpy = load_kernel(sample_module("saxpy"), "saxpy");
    cudaStream_t created = nullptr;
    ASSERT_EQ(cudaStreamCreate(&created), cudaSuccess);
    // The null stream and a created one run the same steps, since synchronous copies take no
    // stream argument and must wait for either.
    for (cudaStream_t stream : {cudaStream_t(nullptr), created}) {
        SCOPED_TRACE(stream ? "created stream" : "null stream");
        constexpr int n = 256;
        std::vector<float> x(n, 1.0f), y(n, 0.0f);
        float* dx = allocate<float>(n * sizeof(float));
        float* dy = allocate<float>(n * sizeof(float));
        ASSERT_EQ(cudaMemcpy(dx, x.data(), sizeof(float) * n, cudaMemcpyHostToDevice), cudaSuccess);
        ASSERT_EQ(cudaMemset(dy, 0, sizeof(float) * n), cudaSuccess);
        // Holds the stream for about 20 ms, so a copy that did not wait would read dy before saxpy
        // had written it.
        ASSERT_EQ(launch(delay, 1, 1, stream, 20000), CUDA_SUCCESS);
        ASSERT_EQ(launch(saxpy, 1, n, stream, dx, dy, 3.0f, n), CUDA_SUCCESS);
        ASSERT_EQ(cudaMemcpy(y.data(), dy, sizeof(float) * n, cudaMemcpyDeviceToHost), cudaSuccess);
        // 3.0 * 1.0 + 0.0 gives 3.0 in each element. A copy that ran too early would have brought
        // back the zeros from the fill.
        EXPECT_EQ(y, std::vector<float>(n, 3.0f));
        // Freeing waits too, so the kernel never runs on freed memory.
        ASSERT_EQ(launch(delay, 1, 1, stream, 20000), CUDA_SUCCESS);
        ASSERT_EQ(launch(saxpy, 1, n, stream, dx, dy, 3.0f, n), CUDA_SUCCESS);
        EXPECT_EQ(cudaFree(dx), cudaSuccess);
        EXPECT_EQ(cudaFree(dy), cudaSuccess);
    }
    EXPECT_EQ(cudaStreamDestroy(created), cudaSuccess);
}

// Needs a device that four blocks of 256 KiB, 1 MiB in all, fill completely; on a larger one the
// request for a single byte would succeed.
TEST(SmallDevice, AllocationsFailOnceTheDeviceIsFull) {
    void* blocks[4] = {};
    for (void*& block : blocks) ASSERT_EQ(cudaMalloc(&block, 256 << 10), cudaSuccess);
    void* more = nullptr;
    EXPECT_EQ(cudaMalloc(&more, 1), cudaErrorMemoryAllocation);
    // Frees a block from the middle, so the next request of the same size can only be met by
    // reusing that space.
    ASSERT_EQ(cudaFree(blocks[2]), cudaSuccess);
    EXPECT_EQ(cudaMalloc(&more, 256 << 10), cudaSuccess);
    // The device is full again. blocks[2] serves only as the output here and is missing from the
    // final frees; more now holds the block that took its place.
    EXPECT_EQ(cudaMalloc(&blocks[2], 1), cudaErrorMemoryAllocation);
    for (void* block : {blocks[0], blocks[1], blocks[3], more})
        EXPECT_EQ(cudaFree(block), cudaSuccess);
}

}  // namespace
