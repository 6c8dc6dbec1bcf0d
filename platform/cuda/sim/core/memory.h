#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "status.h"

namespace orv::sim {

class Device;

// Device memory: host memory handed out in blocks, each recorded with the device it was
// allocated on, so pointers can be checked and every device's usage counted.
class Memory {
public:
    explicit Memory(std::size_t devices) : used_(devices, 0) {}

    Status allocate(Device& device, std::size_t size, void** pointer);
    // Takes the block that starts at `pointer` out of the table; its memory is not freed yet,
    // so work still running on its device can finish with it. Gives the block's device.
    Status take(void* pointer, Device** device);
    // The device whose live block holds [pointer, pointer + size), or nullptr.
    Device* owner(const void* pointer, std::size_t size) const;
    uint64_t used(int device) const;

    // Blocks are aligned and sized in units of this, as the platform's allocations are.
    static constexpr std::size_t granularity = 256;

private:
    struct Block {
        std::size_t size;     // as asked for: the range pointers are checked against
        std::size_t charged;  // rounded up to the granularity: what the device's usage counts
        Device* device;
    };

    mutable std::mutex mutex_;
    std::map<uintptr_t, Block> blocks_;
    std::vector<uint64_t> used_;
};

}  // namespace orv::sim
