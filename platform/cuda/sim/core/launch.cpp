/*
 * Turns a launch request into a checked, self-contained object and later runs it block by block.
 * prepare does all the validation and copying before it hands out a Launch, so run checks nothing
 * again and can be repeated.
 */
#include "launch.h"

#include <algorithm>
#include <cstring>

#include "device.h"

namespace orv::sim {

namespace {

constexpr std::size_t unit = sizeof(std::max_align_t);

// Rounds up to whole units: with a unit of 32, 40 bytes take 2 and 0 bytes take none.
std::size_t units(std::size_t bytes) { return (bytes + unit - 1) / unit; }

bool within(const orv_sim_dim3& extent, const int (&limit)[3]) {
    return extent.x <= unsigned(limit[0]) && extent.y <= unsigned(limit[1]) &&
           extent.z <= unsigned(limit[2]);
}

}  // namespace

Status Launch::prepare(const std::shared_ptr<Kernel>& kernel, const Geometry& geometry,
                       void* const* params, void* const* extra,
                       std::shared_ptr<const Launch>* launch) {
    if (extra) return params ? Status::InvalidValue : Status::NotSupported;
    const orv_sim_kernel& descriptor = kernel->descriptor;
    if (descriptor.param_count > 0 && !params) return Status::InvalidValue;
    for (uint32_t i = 0; i < descriptor.param_count; ++i)
        if (!params[i]) return Status::InvalidValue;

    const cudaDeviceProp& device = kernel->device().properties();
    const auto& [grid, block, shared] = geometry;
    if (!grid.x || !grid.y || !grid.z || !block.x || !block.y || !block.z)
        return Status::InvalidValue;
    if (!within(grid, device.maxGridSize) || !within(block, device.maxThreadsDim))
        return Status::InvalidValue;
    // Widened first so that the product is not computed in 32 bits.
    uint64_t threads = uint64_t(block.x) * block.y * block.z;
    if (threads > uint64_t(device.maxThreadsPerBlock)) return Status::InvalidValue;
    // Reached only within the device's limit, so this is the kernel's own, tighter one. With
    // limits of 1024 and 256, a block of 512 threads fails here, one of 2048 above.
    if (threads > uint64_t(kernel->max_threads_per_block())) return Status::LaunchOutOfResources;
    // The sum is made in 64 bits so it cannot wrap, and a negative static size counts as zero.
    if (uint64_t(shared) + uint64_t(std::max(descriptor.static_shared_bytes, 0)) >
        device.sharedMemPerBlock)
        return Status::InvalidValue;

    std::shared_ptr<Launch> made(new Launch(kernel, geometry));
    std::size_t total = 0;
    for (uint32_t i = 0; i < descriptor.param_count; ++i) total += units(descriptor.param_sizes[i]);
    // Sized in full before any address is taken, since params_ points into this buffer and growth
    // would move it. With a unit of 32, parameters of 4 and 40 bytes start at units 0 and 1 of 3.
    made->values_.resize(total);
    std::size_t at = 0;
    for (uint32_t i = 0; i < descriptor.param_count; ++i) {
        std::memcpy(&made->values_[at], params[i], descriptor.param_sizes[i]);
        made->params_.push_back(&made->values_[at]);
        at += units(descriptor.param_sizes[i]);
    }
    *launch = std::move(made);
    return Status::Success;
}

void Launch::run() const {
    const orv_sim_kernel& descriptor = kernel_->descriptor;
    // One pair of buffers serves all blocks in turn, which works because they run one after
    // another.
    std::vector<std::max_align_t> dynamic(units(geometry_.shared_bytes));
    std::vector<std::max_align_t> fixed(
        units(std::size_t(std::max(descriptor.static_shared_bytes, 0))));
    orv_sim_block block{};
    block.grid_dim = geometry_.grid;
    block.block_dim = geometry_.block;
    block.dynamic_shared = dynamic.empty() ? nullptr : dynamic.data();
    block.dynamic_shared_bytes = geometry_.shared_bytes;
    block.static_shared = fixed.empty() ? nullptr : fixed.data();
    for (uint32_t z = 0; z < geometry_.grid.z; ++z)
        for (uint32_t y = 0; y < geometry_.grid.y; ++y)
            for (uint32_t x = 0; x < geometry_.grid.x; ++x) {
                block.block_idx = {x, y, z};
                descriptor.run(&block, params_.data());
            }
}

}  // namespace orv::sim
