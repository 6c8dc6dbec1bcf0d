/*
 * Hands out host memory as device memory and keeps an address-ordered table of live blocks.
 * allocate charges a block to its device and take removes the charge, both under one mutex, so
 * table and usage change together. Whoever calls take becomes responsible for freeing the block.
 */
#include "memory.h"

#include <cstdlib>

#include "device.h"

namespace orv::sim {

Status Memory::allocate(Device& device, std::size_t size, void** pointer) {
    if (size > device.properties().totalGlobalMem) return Status::OutOfMemory;
    // A request of 300 bytes is charged as 512. The size check above keeps this sum from
    // overflowing.
    std::size_t rounded = (size + granularity - 1) / granularity * granularity;
    std::lock_guard lock(mutex_);
    uint64_t& used = used_[device.index()];
    if (rounded > device.properties().totalGlobalMem - used) return Status::OutOfMemory;
    void* block = std::aligned_alloc(granularity, rounded);
    if (!block) return Status::OutOfMemory;
    try {
        blocks_.emplace(reinterpret_cast<uintptr_t>(block), Block{size, rounded, &device});
    } catch (...) {  // the table could not grow: the block is not charged, so not kept either
        std::free(block);
        throw;
    }
    used += rounded;
    *pointer = block;
    return Status::Success;
}

Status Memory::take(void* pointer, Device** device) {
    std::lock_guard lock(mutex_);
    auto it = blocks_.find(reinterpret_cast<uintptr_t>(pointer));
    if (it == blocks_.end()) return Status::InvalidValue;
    *device = it->second.device;
    used_[it->second.device->index()] -= it->second.charged;
    blocks_.erase(it);
    return Status::Success;
}

Device* Memory::owner(const void* pointer, std::size_t size) const {
    auto address = reinterpret_cast<uintptr_t>(pointer);
    std::lock_guard lock(mutex_);
    // Finds the first block starting after the address; the one before it is the only block that
    // can hold it.
    auto it = blocks_.upper_bound(address);
    if (it == blocks_.begin()) return nullptr;
    --it;
    uintptr_t offset = address - it->first;
    // Subtracts rather than adds, so a huge size cannot wrap past the check.
    if (offset >= it->second.size || size > it->second.size - offset) return nullptr;
    return it->second.device;
}

uint64_t Memory::used(int device) const {
    std::lock_guard lock(mutex_);
    return used_[device];
}

}  // namespace orv::sim
