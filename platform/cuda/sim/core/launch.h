#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "module.h"
#include "status.h"

namespace orv::sim {

struct Geometry {
    orv_sim_dim3 grid;
    orv_sim_dim3 block;
    unsigned shared_bytes;  // dynamic shared memory per block
};

// A kernel launch as the platform accepted it, holding its own copy of the parameter values:
// what the caller's parameters held at the launch call is what the kernel sees, however
// often the launch is replayed.
class Launch {
public:
    // Checks the geometry and the parameters against the kernel and its device, and copies
    // the values. `extra` (packed parameters) is not provided.
    static Status prepare(const std::shared_ptr<Kernel>& kernel, const Geometry& geometry,
                          void* const* params, void* const* extra,
                          std::shared_ptr<const Launch>* launch);

    Launch(const Launch&) = delete;
    Launch& operator=(const Launch&) = delete;

    Device& device() const { return kernel_->device(); }
    // Runs every block, in order, on the calling thread.
    void run() const;

private:
    Launch(std::shared_ptr<Kernel> kernel, const Geometry& geometry)
        : kernel_(std::move(kernel)), geometry_(geometry) {}

    std::shared_ptr<Kernel> kernel_;
    Geometry geometry_;
    std::vector<std::max_align_t> values_;
    std::vector<void*> params_;
};

}  // namespace orv::sim
