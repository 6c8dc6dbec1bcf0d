#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "orv_sim/kernel.h"
#include "status.h"

namespace orv::sim {

class Device;
class Module;

// A kernel of a loaded module: its descriptor and the device its module was loaded for.
struct Kernel {
    Module& module;
    const orv_sim_kernel& descriptor;

    Device& device() const;
    // The most threads a block may have: the descriptor's limit within the device's.
    int max_threads_per_block() const;
};

// A loaded module: an ELF shared object opened from a memory file, so that every load is a
// fresh copy with its own state, as every platform module load is. Modules are never unloaded.
class Module {
public:
    static Status load_file(Device& device, const char* path, std::shared_ptr<Module>* module);
    static Status load_image(Device& device, const void* image, std::shared_ptr<Module>* module);

    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    Device& device() const { return device_; }
    // The same name always gives the same kernel.
    Status kernel(const char* name, std::shared_ptr<Kernel>* kernel);

private:
    Module(Device& device, void* library) : device_(device), library_(library) {}
    static Status load_bytes(Device& device, const void* bytes, std::size_t size,
                             std::shared_ptr<Module>* module);

    Device& device_;
    void* const library_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Kernel>> kernels_;
};

}  // namespace orv::sim
