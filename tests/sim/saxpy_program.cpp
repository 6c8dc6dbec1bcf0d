// A program linked against the three simulated platform libraries only, as a GPU plugin is:
// runs the saxpy module on device 0 and checks y = 2 * x + y. Argument: the module's path.
#include <cmath>
#include <cstdio>
#include <vector>

#include "cuda.h"
#include "cuda_runtime_api.h"
#include "nvml.h"

namespace {

// Takes the result as an int because success is 0 in all three libraries, whose enums convert to
// it. False on failure lets the callers chain calls and stop at the first that fails.
bool check(int result, const char* what) {
    if (result != 0) std::fprintf(stderr, "%s failed with %d\n", what, result);
    return result == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <saxpy module>\n", argv[0]);
        return 2;
    }
    constexpr int n = 1000;
    std::vector<float> x(n), y(n);
    for (int i = 0; i < n; ++i) {
        x[i] = float(i);
        y[i] = 1.0f;
    }
    CUdevice device;
    CUcontext context;
    CUmodule module;
    CUfunction saxpy;
    float *dx = nullptr, *dy = nullptr;
    nvmlDevice_t monitor;
    nvmlMemory_t memory;
    // The order matters, as later calls use what earlier ones set up: the module load needs a
    // current context, and the copies need both buffers.
    if (!check(cuInit(0), "cuInit") || !check(nvmlInit(), "nvmlInit") ||
        !check(cuDeviceGet(&device, 0), "cuDeviceGet") ||
        !check(cuCtxCreate(&context, 0, device), "cuCtxCreate") ||
        !check(cudaSetDevice(0), "cudaSetDevice") ||
        !check(cudaMalloc(reinterpret_cast<void**>(&dx), n * sizeof(float)), "cudaMalloc") ||
        !check(cudaMalloc(reinterpret_cast<void**>(&dy), n * sizeof(float)), "cudaMalloc") ||
        !check(cudaMemcpy(dx, x.data(), n * sizeof(float), cudaMemcpyHostToDevice), "copy x") ||
        !check(cudaMemcpy(dy, y.data(), n * sizeof(float), cudaMemcpyHostToDevice), "copy y") ||
        !check(cuModuleLoad(&module, argv[1]), "cuModuleLoad") ||
        !check(cuModuleGetFunction(&saxpy, module, "saxpy"), "cuModuleGetFunction"))
        return 1;
    int count = n;
    float a = 2.0f;
    // The entries follow the kernel's parameter order and point at the values, so dx and dy are
    // passed by the address of the pointer.
    void* params[] = {&dx, &dy, &a, &count};
    // (1000 + 255) / 256 = 4 blocks make 1024 threads for 1000 elements; the exact number goes in
    // through count.
    if (!check(cuLaunchKernel(saxpy, (n + 255) / 256, 1, 1, 256, 1, 1, 0, nullptr, params, nullptr),
               "cuLaunchKernel") ||
        !check(cudaDeviceSynchronize(), "cudaDeviceSynchronize") ||
        !check(cudaMemcpy(y.data(), dy, n * sizeof(float), cudaMemcpyDeviceToHost), "copy back") ||
        !check(nvmlDeviceGetHandleByIndex(0, &monitor), "nvmlDeviceGetHandleByIndex") ||
        !check(nvmlDeviceGetMemoryInfo(monitor, &memory), "nvmlDeviceGetMemoryInfo"))
        return 1;
    // y started at 1, so element 999 must be 2 * 999 + 1 = 1999.
    for (int i = 0; i < n; ++i)
        if (std::fabs(y[i] - (2.0f * float(i) + 1.0f)) > 1e-4f) {
            std::fprintf(stderr, "y[%d] = %g, expected %g\n", i, y[i], 2.0f * i + 1.0f);
            return 1;
        }
    // Both buffers were still allocated at the query, so at least 2 * 1000 * 4 = 8000 bytes must
    // be counted.
    if (memory.used < 2 * n * sizeof(float)) {
        std::fprintf(stderr, "NVML counts %llu bytes in use\n", memory.used);
        return 1;
    }
    if (!check(cudaFree(dx), "cudaFree") || !check(cudaFree(dy), "cudaFree")) return 1;
    std::printf("saxpy on %d elements: ok\n", n);
    return 0;
}
