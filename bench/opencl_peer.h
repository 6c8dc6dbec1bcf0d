#pragma once

#include <CL/cl.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace bench {

// The PoCL peer: an OpenCL CPU device found through the ICD loader, one context, one in-order
// queue and the benchmark's OpenCL C program built once. Buffers wrap the caller's memory
// (CL_MEM_USE_HOST_PTR), so the device works on the same arrays as the other peers; a run
// enqueues one NDRange and waits for it with clFinish, as a host program would.
class OpenClPeer {
public:
    // The peer, or null with `whyNot` set when the machine has no OpenCL CPU device.
    static std::unique_ptr<OpenClPeer> open(std::string& whyNot);
    OpenClPeer(const OpenClPeer&) = delete;
    OpenClPeer& operator=(const OpenClPeer&) = delete;
    ~OpenClPeer();

    // "platform name version, device name, N compute units".
    const std::string& description() const { return description_; }

    cl_kernel kernel(const char* name);
    // A buffer over `bytes` bytes of the caller's memory, released with the peer.
    cl_mem wrap(void* host, std::size_t bytes);

    template <class T>
    void arg(cl_kernel kernel, cl_uint index, const T& value) {
        setArg(kernel, index, sizeof(T), &value);
    }
    // A __local argument of `bytes` bytes.
    void localArg(cl_kernel kernel, cl_uint index, std::size_t bytes) {
        setArg(kernel, index, bytes, nullptr);
    }

    // Enqueues one launch of `global` work-items in groups of `local` and waits for it.
    void run(cl_kernel kernel, std::size_t global, std::size_t local) {
        enqueue(kernel, global, local);
        finish();
    }
    // Enqueues one launch behind the ones before it, without waiting.
    void enqueue(cl_kernel kernel, std::size_t global, std::size_t local);
    // Waits for every launch enqueued.
    void finish();

    // Runs `access` while `buffer` is mapped for reading and writing: the host sees the
    // device's writes to a buffer over its own memory, and the device the host's, only across
    // a mapping. The mapping must be the caller's memory itself (`host`), or the peer would
    // not be working on the same data.
    template <class F>
    void onHost(cl_mem buffer, void* host, std::size_t bytes, F&& access) {
        map(buffer, host, bytes);
        access();
        unmap(buffer, host);
    }

private:
    OpenClPeer() = default;
    void setArg(cl_kernel kernel, cl_uint index, std::size_t size, const void* value);
    void map(cl_mem buffer, void* host, std::size_t bytes);
    void unmap(cl_mem buffer, void* host);

    cl_context context_ = nullptr;
    cl_command_queue queue_ = nullptr;
    cl_program program_ = nullptr;
    std::vector<cl_kernel> kernels_;
    std::vector<cl_mem> buffers_;
    std::string description_;
};

}  // namespace bench
