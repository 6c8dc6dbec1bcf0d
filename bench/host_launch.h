#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "orv/orv.h"
#include "tools/plugin.h"

namespace bench {

// Throws with the status name when an orv call answered a failure.
void check(int32_t status, const char* what);

// Kernel commands in a schedule of their own, driven through the plugin's exported functions
// as a host program drives them: buffers over the caller's memory, scalars bound by pointer
// (read at every run, so the caller may change them between runs), an untimed schedule. The
// first command is made with the schedule; buffer, scalar and finalize set up the latest.
class HostLaunch {
public:
    HostLaunch(const Plugin& plugin, const std::string& libraryPath, const char* kernelName);
    HostLaunch(const HostLaunch&) = delete;
    HostLaunch& operator=(const HostLaunch&) = delete;
    ~HostLaunch();

    template <class T>
    void buffer(int32_t index, T* data, std::size_t count) {
        static_assert(std::is_same_v<T, float> || std::is_same_v<T, int32_t>);
        bind(index, data, count, std::is_same_v<T, float> ? ORV_DataType_F32 : ORV_DataType_I32);
    }
    void scalar(int32_t index, const void* value);
    void finalize(orv_dim3 grid, orv_dim3 block, uint32_t sharedMemory);
    // A further command of `kernelName` from the same library, run after the ones before it.
    void addCommand(const char* kernelName);
    // One run of the schedule; returns when every command's whole grid is done.
    void run() const;

private:
    void bind(int32_t index, void* data, std::size_t count, uint32_t dataType);

    const Plugin& p_;
    int32_t library_ = -1, schedule_ = -1, command_ = -1;
    std::vector<int32_t> kernels_;
    std::vector<int32_t> buffers_;
};

}  // namespace bench
