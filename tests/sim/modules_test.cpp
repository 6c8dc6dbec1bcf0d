// Modules and kernels: loading from a file and from memory, finding kernels, their
// attributes, and the checks a launch makes.
#include <elf.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

#include "sim_support.h"

namespace {

// The helpers check with EXPECT, so a failure is reported and the test goes on with a null handle;
// the ASSERT on a later launch then stops it.
class Modules : public SimTest {
protected:
    static CUmodule load(const std::string& path) {
        CUmodule module = nullptr;
        EXPECT_EQ(cuModuleLoad(&module, path.c_str()), CUDA_SUCCESS) << path;
        return module;
    }
    // Gives back the driver's answer unchecked and drops the handle, since its callers look for
    // refusals.
    static CUresult load_data(const void* image) {
        CUmodule module = nullptr;
        return cuModuleLoadData(&module, image);
    }
    static CUfunction find(CUmodule module, const char* name) {
        CUfunction function = nullptr;
        EXPECT_EQ(cuModuleGetFunction(&function, module, name), CUDA_SUCCESS) << name;
        return function;
    }
    // The value starts at -1, which none of the tests expects, so a query that writes nothing
    // cannot pass for a right answer.
    static int attribute(CUfunction function, CUfunction_attribute which) {
        int value = -1;
        EXPECT_EQ(cuFuncGetAttribute(&value, which, function), CUDA_SUCCESS);
        return value;
    }
};

// Puts bytes into a memory file and gives its path, for module files the test makes up.
class MemoryFile {
public:
    // The file has no name in any directory. Its path goes through this process's descriptor
    // table, so it holds while this object lives and the object must outlast the load.
    explicit MemoryFile(const std::vector<char>& bytes) : fd_(memfd_create("module", 0)) {
        EXPECT_EQ(write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    ~MemoryFile() { close(fd_); }
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    int fd_;
};

// An image placed so that it ends where an inaccessible page begins: loading it reads nothing
// past the size its ELF header gives.
class GuardedImage {
public:
    explicit GuardedImage(const std::vector<char>& image) {
        long page = sysconf(_SC_PAGESIZE);
        // The size is rounded up to whole pages and one more page is mapped as the guard. With
        // 4096-byte pages an image of 10000 bytes gets 12288, and starts at offset 2288 so that
        // its last byte is at 12287. Reading one byte further touches the guard page and faults.
        pages_ = (image.size() + page - 1) / page * page;
        base_ = static_cast<char*>(mmap(nullptr, pages_ + page, PROT_READ | PROT_WRITE,
                                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        EXPECT_NE(base_, MAP_FAILED);
        EXPECT_EQ(mprotect(base_ + pages_, page, PROT_NONE), 0);
        image_ = base_ + pages_ - image.size();
        std::memcpy(image_, image.data(), image.size());
        page_ = page;
    }
    ~GuardedImage() { munmap(base_, pages_ + page_); }
    const void* image() const { return image_; }

private:
    char* base_ = nullptr;
    char* image_ = nullptr;
    std::size_t pages_ = 0;
    long page_ = 0;
};

TEST_F(Modules, LoadsFromFileAndFromMemoryAndRuns) {
    std::vector<char> image = read_file(sample_module("saxpy"));
    // read_file gives an empty vector for a file it cannot open; this stops the test before such
    // an image is guarded and loaded.
    ASSERT_GT(image.size(), sizeof(Elf64_Ehdr));
    GuardedImage guarded(image);
    CUmodule from_memory = nullptr;
    ASSERT_EQ(cuModuleLoadData(&from_memory, guarded.image()), CUDA_SUCCESS);
    CUmodule from_file = load(sample_module("saxpy"));
    float* y = nullptr;
    float* x = nullptr;
    ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&x), 4 * sizeof(float)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&y), 4 * sizeof(float)), cudaSuccess);
    std::vector<float> host{1, 2, 3, 4};
    ASSERT_EQ(cudaMemcpy(x, host.data(), 16, cudaMemcpyHostToDevice), cudaSuccess);
    ASSERT_EQ(cudaMemset(y, 0, 16), cudaSuccess);
    // Both kernels add 1.0 * x to the same y, which starts at zero, so each module leaves its
    // share in the result: the last element goes from 0 to 4 to 8. Had one of the two not run, y
    // would equal x.
    for (CUmodule module : {from_memory, from_file})
        ASSERT_EQ(launch(find(module, "saxpy"), 1, 4, nullptr, x, y, 1.0f, 4), CUDA_SUCCESS);
    ASSERT_EQ(cudaMemcpy(host.data(), y, 16, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(host, (std::vector<float>{2, 4, 6, 8}));
    EXPECT_EQ(cudaFree(x), cudaSuccess);
    EXPECT_EQ(cudaFree(y), cudaSuccess);
}

TEST_F(Modules, EveryLoadIsAModuleOfItsOwn) {
    std::vector<char> image = read_file(fixture_module("module_state"));
    CUfunction first = find(load(fixture_module("module_state")), "bump");
    CUfunction second = find(load(fixture_module("module_state")), "bump");
    CUmodule third_module = nullptr;
    ASSERT_EQ(cuModuleLoadData(&third_module, image.data()), CUDA_SUCCESS);
    CUfunction third = find(third_module, "bump");
    EXPECT_NE(first, second);
    EXPECT_NE(second, third);
    // The kernel writes the count kept in its module straight into this host array. The first
    // module is launched twice and the others once, so separate state gives 2, 1, 1, while one
    // shared counter would have reached 3 and 4 for the later two.
    int counts[3] = {};
    ASSERT_EQ(launch(first, 1, 1, nullptr, &counts[0]), CUDA_SUCCESS);
    ASSERT_EQ(launch(first, 1, 1, nullptr, &counts[0]), CUDA_SUCCESS);
    ASSERT_EQ(launch(second, 1, 1, nullptr, &counts[1]), CUDA_SUCCESS);
    ASSERT_EQ(launch(third, 1, 1, nullptr, &counts[2]), CUDA_SUCCESS);
    // Launches return before their kernels end, so the counts may be read after this wait and not
    // before.
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(counts[0], 2);
    EXPECT_EQ(counts[1], 1);
    EXPECT_EQ(counts[2], 1);
}

TEST_F(Modules, KernelsAreExportedDescriptorsOfTheModule) {
    CUmodule module = load(fixture_module("attributes"));
    EXPECT_EQ(find(module, "report"), find(module, "report"));
    CUfunction function = nullptr;
    // The last name is a function of the C library. A plain dlsym on a library handle also
    // searches that library's dependencies and could find it, so a symbol being found is not
    // enough to make it a kernel.
    for (const char* name : {"missing", "not_a_kernel", "plain_function", "bad_magic", "malloc"})
        EXPECT_EQ(cuModuleGetFunction(&function, module, name), CUDA_ERROR_NOT_FOUND) << name;
    EXPECT_EQ(cuModuleGetFunction(&function, module, nullptr), CUDA_ERROR_INVALID_VALUE);
    EXPECT_EQ(cuModuleGetFunction(nullptr, module, "report"), CUDA_ERROR_INVALID_VALUE);
    // The address is readable memory but did not come from a load, so the driver has to tell its
    // own handles from other pointers.
    int not_a_module = 0;
    EXPECT_EQ(cuModuleGetFunction(&function, reinterpret_cast<CUmodule>(&not_a_module), "report"),
              CUDA_ERROR_INVALID_HANDLE);
}

TEST_F(Modules, AttributesComeFromTheDescriptorWithinTheDevicesLimits) {
    CUfunction report = find(load(fixture_module("attributes")), "report");
    CUfunction saxpy = find(load(sample_module("saxpy")), "saxpy");
    CUfunction delay = find(load(fixture_module("delay")), "delay");
    EXPECT_EQ(attribute(report, CU_FUNC_ATTRIBUTE_NUM_REGS), 40);
    EXPECT_EQ(attribute(report, CU_FUNC_ATTRIBUTE_SHARED_SIZE_BYTES), 2048);
    // The same attribute is read from three kernels: this one sets a limit of 256, below the 1024
    // the others report.
    EXPECT_EQ(attribute(report, CU_FUNC_ATTRIBUTE_MAX_THREADS_PER_BLOCK), 256);
    EXPECT_EQ(attribute(saxpy, CU_FUNC_ATTRIBUTE_NUM_REGS), 16);
    EXPECT_EQ(attribute(saxpy, CU_FUNC_ATTRIBUTE_MAX_THREADS_PER_BLOCK), 1024);
    EXPECT_EQ(attribute(delay, CU_FUNC_ATTRIBUTE_MAX_THREADS_PER_BLOCK),
              1024);  // no limit of its own
    int value = 0;
    EXPECT_EQ(cuFuncGetAttribute(&value, CUfunction_attribute(2), report),
              CUDA_ERROR_INVALID_VALUE);
    EXPECT_EQ(cuFuncGetAttribute(nullptr, CU_FUNC_ATTRIBUTE_NUM_REGS, report),
              CUDA_ERROR_INVALID_VALUE);
    EXPECT_EQ(cuFuncGetAttribute(&value, CU_FUNC_ATTRIBUTE_NUM_REGS,
                                 reinterpret_cast<CUfunction>(&value)),
              CUDA_ERROR_INVALID_HANDLE);
}

TEST_F(Modules, ImagesThatAreNoModuleForThisDeviceAreRefused) {
    std::vector<char> good = read_file(sample_module("saxpy"));
    std::vector<char> garbage(4096, 'x');
    // This copy and the next differ from a loadable image in one ELF header field each, so a
    // refusal can come from that field alone.
    std::vector<char> foreign = good;
    reinterpret_cast<Elf64_Ehdr*>(foreign.data())->e_machine = EM_RISCV;
    std::vector<char> relocatable = good;
    reinterpret_cast<Elf64_Ehdr*>(relocatable.data())->e_type = ET_REL;
    // The first half still begins with an intact ELF header. It is tried from a file only, because
    // cuModuleLoadData is given no size and would have to read past the end of a shortened image
    // in memory.
    std::vector<char> truncated(good.begin(), good.begin() + good.size() / 2);
    struct Case {
        const char* what;
        // A reference, so the vectors must outlive the table; they are locals of the same test,
        // declared before it.
        const std::vector<char>& bytes;
        CUresult expected;
    };
    const Case cases[] = {
        {"not an ELF file", garbage, CUDA_ERROR_INVALID_IMAGE},
        {"code for another machine", foreign, CUDA_ERROR_NO_BINARY_FOR_GPU},
        {"not a shared object", relocatable, CUDA_ERROR_INVALID_IMAGE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(load_data(c.bytes.data()), c.expected) << c.what << " in memory";
        MemoryFile file(c.bytes);
        CUmodule module = nullptr;
        EXPECT_EQ(cuModuleLoad(&module, file.path().c_str()), c.expected) << c.what << " in a file";
    }
    MemoryFile cut(truncated);
    CUmodule module = nullptr;
    EXPECT_EQ(cuModuleLoad(&module, cut.path().c_str()), CUDA_ERROR_INVALID_IMAGE);
    EXPECT_EQ(cuModuleLoad(&module, "/nonexistent/module.so"), CUDA_ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(cuModuleLoad(&module, nullptr), CUDA_ERROR_INVALID_VALUE);
    EXPECT_EQ(cuModuleLoadData(&module, nullptr), CUDA_ERROR_INVALID_VALUE);
    EXPECT_EQ(cuModuleLoadData(nullptr, good.data()), CUDA_ERROR_INVALID_VALUE);
}

TEST_F(Modules, LoadingNeedsACurrentContext) {
    CUresult result = CUDA_SUCCESS;
    // The current context belongs to a thread. SetUp made device 0 current on the test's own
    // thread, so a new thread starts with none. The join comes before the result is read.
    std::thread([&] {
        CUmodule module = nullptr;
        result = cuModuleLoad(&module, sample_module("saxpy").c_str());
    }).join();
    EXPECT_EQ(result, CUDA_ERROR_INVALID_CONTEXT);
}

TEST_F(Modules, LaunchesAreCheckedAgainstTheKernelAndTheDevice) {
    CUfunction report = find(load(fixture_module("attributes")), "report");
    int out[4] = {};
    int* pointer = out;
    // Each entry is the address of a parameter's value. The parameter is itself a pointer, so the
    // entry is the address of the variable holding it, not of the array.
    void* params[] = {&pointer};
    // That is 49152 - 2048 = 47104 bytes: a launch asking for exactly this is accepted, and one
    // asking for 47105 is refused.
    const unsigned most_dynamic = (48u << 10) - 2048;  // the device's 48 KiB less the static area
    struct Case {
        const char* what;
        unsigned grid[3], block[3], shared;
        CUresult expected;
    };
    // The error tells which limit was met. 257 threads are within the device's 1024 but above the
    // kernel's 256, which gives the out-of-resources error. 32 * 32 * 2 = 2048 threads break both
    // limits and must give the invalid value, so the device's limits come first. The block 65 deep
    // has few enough threads for both, and is refused for its depth.
    const Case cases[] = {
        {"one thread", {1, 1, 1}, {1, 1, 1}, 0, CUDA_SUCCESS},
        {"the kernel's thread limit", {1, 1, 1}, {256, 1, 1}, 0, CUDA_SUCCESS},
        {"all the shared memory there is", {1, 1, 1}, {1, 1, 1}, most_dynamic, CUDA_SUCCESS},
        {"zero blocks", {0, 1, 1}, {1, 1, 1}, 0, CUDA_ERROR_INVALID_VALUE},
        {"zero threads", {1, 1, 1}, {1, 0, 1}, 0, CUDA_ERROR_INVALID_VALUE},
        {"past the kernel's thread limit",
         {1, 1, 1},
         {257, 1, 1},
         0,
         CUDA_ERROR_LAUNCH_OUT_OF_RESOURCES},
        {"past the device's thread limit", {1, 1, 1}, {32, 32, 2}, 0, CUDA_ERROR_INVALID_VALUE},
        {"block too wide", {1, 1, 1}, {1025, 1, 1}, 0, CUDA_ERROR_INVALID_VALUE},
        {"block too deep", {1, 1, 1}, {1, 1, 65}, 0, CUDA_ERROR_INVALID_VALUE},
        {"grid too high", {1, 65536, 1}, {1, 1, 1}, 0, CUDA_ERROR_INVALID_VALUE},
        {"one byte too much shared memory",
         {1, 1, 1},
         {1, 1, 1},
         most_dynamic + 1,
         CUDA_ERROR_INVALID_VALUE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cuLaunchKernel(report, c.grid[0], c.grid[1], c.grid[2], c.block[0], c.block[1],
                                 c.block[2], c.shared, nullptr, params, nullptr),
                  c.expected)
            << c.what;
    // Parameters come either as an array of pointers or through extra. Giving neither, or both as
    // here, is refused; the array's address is what counts as given, though its entry is null.
    void* extra[] = {nullptr};
    EXPECT_EQ(cuLaunchKernel(report, 1, 1, 1, 1, 1, 1, 0, nullptr, nullptr, nullptr),
              CUDA_ERROR_INVALID_VALUE);
    EXPECT_EQ(cuLaunchKernel(report, 1, 1, 1, 1, 1, 1, 0, nullptr, params, extra),
              CUDA_ERROR_INVALID_VALUE);
    EXPECT_EQ(cuLaunchKernel(report, 1, 1, 1, 1, 1, 1, 0, reinterpret_cast<CUstream>(out), params,
                             nullptr),
              CUDA_ERROR_INVALID_HANDLE);
    EXPECT_EQ(cuLaunchKernel(reinterpret_cast<CUfunction>(out), 1, 1, 1, 1, 1, 1, 0, nullptr,
                             params, nullptr),
              CUDA_ERROR_INVALID_HANDLE);
    // The kernel adds one to out[0] for each block. Three rows of the table expect success with
    // one block each, so any refused launch that still ran would push the count past 3.
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(out[0], 3) << "only the accepted launches ran";
}

TEST_F(Modules, EveryBlockRunsWithItsSharedAreas) {
    CUfunction report = find(load(fixture_module("attributes")), "report");
    int out[4] = {};
    int* pointer = out;
    void* params[] = {&pointer};
    // The grid has 3 * 2 * 2 = 12 blocks of 16 threads. out[0] counts blocks, so it must be 12 and
    // not 192, and out[2] must repeat the 1000 bytes of dynamic shared memory asked for here.
    ASSERT_EQ(cuLaunchKernel(report, 3, 2, 2, 16, 1, 1, 1000, nullptr, params, nullptr),
              CUDA_SUCCESS);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(out[0], 12);
    EXPECT_EQ(out[1], 1);
    EXPECT_EQ(out[2], 1000);
    EXPECT_EQ(out[3], 1);
}

TEST_F(Modules, ALaunchKeepsTheParameterValuesOfItsCall) {
    CUfunction wait_flag = find(load(sample_module("wait_flag")), "wait_flag");
    CUfunction saxpy = find(load(sample_module("saxpy")), "saxpy");
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    float x = 1.0f, y = 0.0f;
    float* px = &x;
    float* py = &y;
    int count = 1;
    float a = 2.0f;
    void* params[] = {&px, &py, &a, &count};
    Gate gate;
    int held = 0;
    // The held kernel goes first on the same stream, so saxpy is still queued when its parameters
    // are changed below.
    ASSERT_EQ(launch(wait_flag, 1, 1, stream, gate.flag(), &held), CUDA_SUCCESS);
    ASSERT_EQ(cuLaunchKernel(saxpy, 1, 1, 1, 1, 1, 1, 0, stream, params, nullptr), CUDA_SUCCESS);
    // A launch that kept the addresses in params would now read a count of 0 and leave y at 0.
    // With the values of the call, y becomes 2 * 1 + 0 = 2. The memory that px and py point to is
    // not copied, so x and y must live until the stream is done.
    a = 50.0f;
    count = 0;
    gate.open();
    ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
    EXPECT_EQ(y, 2.0f);
    EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

TEST_F(Modules, TheBlockReductionSumsEachBlock) {
    CUfunction reduce = find(load(sample_module("block_reduce")), "block_reduce");
    // Rounded up: (1000 + 255) / 256 = 4 blocks, the last with 1000 - 768 = 232 elements.
    constexpr int n = 1000, threads = 256, blocks = (n + threads - 1) / threads;
    std::vector<float> in(n);
    std::iota(in.begin(), in.end(), 1.0f);
    // No sum of the positive inputs can be -1, so a block that wrote nothing shows.
    std::vector<float> out(blocks, -1.0f);
    const float* pin = in.data();
    float* pout = out.data();
    int count = n;
    void* params[] = {&pin, &pout, &count};
    // A width of 1024 is within the device's limits, so the expected error comes from the kernel's
    // own thread limit.
    EXPECT_EQ(cuLaunchKernel(reduce, blocks, 1, 1, 1024, 1, 1, 1024 * sizeof(float), nullptr,
                             params, nullptr),
              CUDA_ERROR_LAUNCH_OUT_OF_RESOURCES);
    // Shared memory is one float per thread, 1024 bytes in a block of 256, so it has to change
    // along with the block width.
    ASSERT_EQ(cuLaunchKernel(reduce, blocks, 1, 1, threads, 1, 1, threads * sizeof(float), nullptr,
                             params, nullptr),
              CUDA_SUCCESS);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    for (int b = 0; b < blocks; ++b) {
        float expected = 0;
        // The min ends the last block at n: block 3 adds 769 to 1000, which is 205204. Whole
        // numbers below 2^24 are exact in a float, so the sums can be compared for equality
        // whatever order the kernel adds in.
        for (int i = b * threads; i < std::min(n, (b + 1) * threads); ++i) expected += in[i];
        EXPECT_EQ(out[b], expected) << "block " << b;
    }
}

}  // namespace
