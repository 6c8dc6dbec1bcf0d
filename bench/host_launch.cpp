/*
 * Turns negative statuses into exceptions and drives a schedule of kernel commands through the
 * plugin. Binding and finalizing act on command_, the latest command, so each one must be fully
 * set up before addCommand() replaces it. Identifiers are kept as they are made, and the
 * destructor releases them.
 */
#include "bench/host_launch.h"

#include <stdexcept>

namespace bench {

void check(int32_t status, const char* what) {
    // Zero and positive values pass, so a freshly returned identifier can be checked directly.
    if (status < 0)
        throw std::runtime_error(std::string(what) + " failed: " + orvGetStatusName(status));
}

HostLaunch::HostLaunch(const Plugin& plugin, const std::string& libraryPath, const char* kernelName)
    : p_(plugin) {
    library_ = p_.orvCreateLibraryFromFile(0, libraryPath.c_str());
    check(library_, ("loading " + libraryPath).c_str());
    schedule_ = p_.orvCreateSchedule(0, 0);
    check(schedule_, "orvCreateSchedule");
    addCommand(kernelName);
}

HostLaunch::~HostLaunch() {
    for (int32_t buffer : buffers_) p_.orvReleaseBuffer(buffer);
    if (schedule_ >= 0) p_.orvReleaseSchedule(schedule_);
    for (int32_t kernel : kernels_) p_.orvReleaseKernel(kernel);
    if (library_ >= 0) p_.orvReleaseLibrary(library_);
}

void HostLaunch::addCommand(const char* kernelName) {
    const int32_t kernel = p_.orvGetKernel(library_, kernelName);
    check(kernel, kernelName);
    // Recorded before the command is created, so the destructor still releases the kernel if a
    // later addCommand() throws below.
    kernels_.push_back(kernel);
    command_ = p_.orvCreateCommand(schedule_, kernel, 0);
    check(command_, "orvCreateCommand");
}

void HostLaunch::bind(int32_t index, void* data, std::size_t count, uint32_t dataType) {
    const orv_shape shape{dataType, 1, {count}, {}};
    const int32_t buffer = p_.orvCreateBuffer(0, data, ORV_BUFFER_CALLER_MEMORY, shape);
    check(buffer, "orvCreateBuffer");
    // Kept until destruction, as the command goes on using the buffer after this returns.
    buffers_.push_back(buffer);
    check(p_.orvSetCommandArgument(command_, index, buffer, 0, 0), "orvSetCommandArgument");
}

void HostLaunch::scalar(int32_t index, const void* value) {
    // Passes the pointer on, so the value must stay alive through the last run.
    check(p_.orvSetCommandScalar(command_, index, value, 0, 0), "orvSetCommandScalar");
}

void HostLaunch::finalize(orv_dim3 grid, orv_dim3 block, uint32_t sharedMemory) {
    check(p_.orvFinalizeCommand(command_, grid, block, sharedMemory), "orvFinalizeCommand");
}

void HostLaunch::run() const { check(p_.orvRunSchedule(schedule_, 0, 0), "orvRunSchedule"); }

}  // namespace bench
