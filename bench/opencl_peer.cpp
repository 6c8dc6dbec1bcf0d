/*
 * Runs OpenCL C kernels on a CPU device through one context, one command queue and one program,
 * which open sets up. The kernels and buffers handed out later stay owned by the peer and are
 * released in its destructor, so callers neither release them nor use them afterwards. A launch is
 * setArg, enqueue, then finish; the host touches a wrapped buffer between map and unmap. clCheck
 * turns a failed status into a std::runtime_error.
 */
#include "bench/opencl_peer.h"

#include <stdexcept>

#include "bench/opencl_kernels.h"
#include "bench/opencl_real_kernels.h"

namespace bench {

namespace {

void clCheck(cl_int status, const char* what) {
    if (status != CL_SUCCESS)
        throw std::runtime_error(std::string(what) + " failed with OpenCL status " +
                                 std::to_string(status));
}

std::string platformInfo(cl_platform_id platform, cl_platform_info what) {
    std::size_t size = 0;
    // The first call asks only for the length, which counts the terminating NUL; the loop below
    // strips it so that the text can be joined to other text.
    clCheck(clGetPlatformInfo(platform, what, 0, nullptr, &size), "clGetPlatformInfo");
    std::string text(size, '\0');
    clCheck(clGetPlatformInfo(platform, what, size, text.data(), nullptr), "clGetPlatformInfo");
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

std::string deviceName(cl_device_id device) {
    std::size_t size = 0;
    clCheck(clGetDeviceInfo(device, CL_DEVICE_NAME, 0, nullptr, &size), "clGetDeviceInfo");
    std::string text(size, '\0');
    clCheck(clGetDeviceInfo(device, CL_DEVICE_NAME, size, text.data(), nullptr), "clGetDeviceInfo");
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

}  // namespace

std::unique_ptr<OpenClPeer> OpenClPeer::open(std::string& whyNot) {
    cl_uint count = 0;
    // Not passed to clCheck: having no platform is an expected outcome, reported through whyNot
    // instead of an exception.
    if (clGetPlatformIDs(0, nullptr, &count) != CL_SUCCESS || count == 0) {
        whyNot = "no OpenCL platform found";
        return nullptr;
    }
    std::vector<cl_platform_id> platforms(count);
    clCheck(clGetPlatformIDs(count, platforms.data(), nullptr), "clGetPlatformIDs");
    for (cl_platform_id platform : platforms) {
        cl_device_id device = nullptr;
        // A platform without a CPU device is skipped. The first one that has a CPU device is
        // final: a later failure throws and does not move on to the next platform.
        if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_CPU, 1, &device, nullptr) != CL_SUCCESS)
            continue;
        // Owned from here on, so a throw below runs the destructor, which tests the program, queue
        // and context before releasing them.
        std::unique_ptr<OpenClPeer> peer(new OpenClPeer);
        cl_int status = CL_SUCCESS;
        peer->context_ = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &status);
        clCheck(status, "clCreateContext");
        peer->queue_ = clCreateCommandQueue(peer->context_, device, 0, &status);
        clCheck(status, "clCreateCommandQueue");
        const char* sources[] = {kOpenClSource, kOpenClRealKernels};
        // Null lengths mean NUL-terminated strings. Both sources form one program, so a kernel
        // name must be unique across the two.
        peer->program_ = clCreateProgramWithSource(peer->context_, 2, sources, nullptr, &status);
        clCheck(status, "clCreateProgramWithSource");
        if (clBuildProgram(peer->program_, 1, &device, "", nullptr, nullptr) != CL_SUCCESS) {
            std::size_t size = 0;
            clGetProgramBuildInfo(peer->program_, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size);
            std::string log(size, '\0');
            clGetProgramBuildInfo(peer->program_, device, CL_PROGRAM_BUILD_LOG, size, log.data(),
                                  nullptr);
            throw std::runtime_error("the OpenCL C kernels do not build:\n" + log);
        }
        cl_uint units = 0;
        clCheck(clGetDeviceInfo(device, CL_DEVICE_MAX_COMPUTE_UNITS, sizeof units, &units, nullptr),
                "clGetDeviceInfo");
        peer->description_ = platformInfo(platform, CL_PLATFORM_NAME) + " " +
                             platformInfo(platform, CL_PLATFORM_VERSION) + ", " +
                             deviceName(device) + ", " + std::to_string(units) + " compute units";
        return peer;
    }
    whyNot = "no OpenCL CPU device found";
    return nullptr;
}

OpenClPeer::~OpenClPeer() {
    for (cl_kernel k : kernels_) clReleaseKernel(k);
    for (cl_mem m : buffers_) clReleaseMemObject(m);
    if (program_) clReleaseProgram(program_);
    if (queue_) clReleaseCommandQueue(queue_);
    if (context_) clReleaseContext(context_);
}

cl_kernel OpenClPeer::kernel(const char* name) {
    cl_int status = CL_SUCCESS;
    cl_kernel k = clCreateKernel(program_, name, &status);
    // The kernel's name serves as the description, so the error tells which kernel is missing.
    clCheck(status, name);
    kernels_.push_back(k);
    return k;
}

cl_mem OpenClPeer::wrap(void* host, std::size_t bytes) {
    cl_int status = CL_SUCCESS;
    // The buffer is backed by the caller's memory, which must stay allocated while the buffer is
    // in use.
    cl_mem m =
        clCreateBuffer(context_, CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR, bytes, host, &status);
    clCheck(status, "clCreateBuffer");
    buffers_.push_back(m);
    return m;
}

void OpenClPeer::setArg(cl_kernel kernel, cl_uint index, std::size_t size, const void* value) {
    // OpenCL copies the argument's value during the call, and it stays set for later launches of
    // the same kernel.
    clCheck(clSetKernelArg(kernel, index, size, value), "clSetKernelArg");
}

// Queues the launch without waiting for it. `global` counts work-items, not groups: 8 groups of
// 256 need global 2048 and local 256.
void OpenClPeer::enqueue(cl_kernel kernel, std::size_t global, std::size_t local) {
    clCheck(
        clEnqueueNDRangeKernel(queue_, kernel, 1, nullptr, &global, &local, 0, nullptr, nullptr),
        "clEnqueueNDRangeKernel");
}

void OpenClPeer::finish() { clCheck(clFinish(queue_), "clFinish"); }

void OpenClPeer::map(cl_mem buffer, void* host, std::size_t bytes) {
    cl_int status = CL_SUCCESS;
    // The queue is in order and the map blocks, so kernels queued earlier have finished by the
    // time it returns.
    void* mapped = clEnqueueMapBuffer(queue_, buffer, CL_TRUE, CL_MAP_READ | CL_MAP_WRITE, 0, bytes,
                                      0, nullptr, nullptr, &status);
    clCheck(status, "clEnqueueMapBuffer");
    // Callers read through their own pointer, and unmap passes `host` as the mapped address; both
    // depend on this equality.
    if (mapped != host)
        throw std::runtime_error("the OpenCL buffer does not map the caller's memory in place");
}

void OpenClPeer::unmap(cl_mem buffer, void* host) {
    clCheck(clEnqueueUnmapMemObject(queue_, buffer, host, 0, nullptr, nullptr),
            "clEnqueueUnmapMemObject");
    // The unmap is only queued above; this wait completes it before returning.
    clCheck(clFinish(queue_), "clFinish");
}

}  // namespace bench
