/*
 * Allocates, frees, copies and fills simulated device memory, which is ordinary host memory, so
 * the bytes are moved by the C library on the calling thread. The platform's memory table tells
 * which device owns a range. Copies and fills first collect the devices involved, with the current
 * one included, then settle them, and touch the bytes last. Allocation and freeing ask the capture
 * state for permission before they change anything.
 */
#include <cstdlib>
#include <cstring>
#include <set>

#include "runtime_call.h"
#include "work.h"

namespace sim = orv::sim;
using sim::Function;
using sim::Status;

namespace {

// A synchronous transfer is issued through the null streams of the devices it touches: it
// may not meet a capture there, and it starts once their queued work has finished.
Status settle(const std::set<sim::Device*>& devices) {
    // All devices are checked before any is waited for, so a refusal on the second one returns
    // without having blocked on the first.
    for (sim::Device* device : devices)
        if (auto status = sim::platform().captures.check_legacy(*device)) return *status;
    for (sim::Device* device : devices) device->synchronize();
    return Status::Success;
}

// The device holding [pointer, pointer + size) when that range must be device memory.
Status device_side(const void* pointer, std::size_t size, bool on_device,
                   std::set<sim::Device*>* devices) {
    // A host side is accepted unchecked and adds no device to the set.
    if (!on_device) return Status::Success;
    sim::Device* owner = sim::platform().memory.owner(pointer, size);
    if (!owner) return Status::InvalidValue;
    devices->insert(owner);
    return Status::Success;
}

}  // namespace

extern "C" {

cudaError_t cudaMalloc(void** devPtr, size_t size) {
    return sim::runtime(Function::cudaMalloc, [&] {
        if (!devPtr) return Status::InvalidValue;
        sim::Device* device = nullptr;
        if (auto status = sim::current_device(&device); status != Status::Success) return status;
        // Comes before the zero-size case, so even an empty request is refused when the capture
        // check objects.
        if (auto status = sim::platform().captures.check_unsafe()) return *status;
        // An empty allocation yields null with success, and cudaFree accepts that null in turn.
        if (size == 0) {
            *devPtr = nullptr;
            return Status::Success;
        }
        return sim::platform().memory.allocate(*device, size, devPtr);
    });
}

cudaError_t cudaFree(void* devPtr) {
    return sim::runtime(Function::cudaFree, [&] {
        sim::Device* device = nullptr;
        if (auto status = sim::current_device(&device); status != Status::Success) return status;
        if (auto status = sim::platform().captures.check_unsafe()) return *status;
        if (!devPtr) return Status::Success;
        // The owner may differ from the current device; it is the owner's queue that has to drain
        // before the block goes back to the heap.
        sim::Device* owner = nullptr;
        if (auto status = sim::platform().memory.take(devPtr, &owner); status != Status::Success)
            return status;
        // Freeing waits for the device, so no queued kernel still uses the memory.
        owner->synchronize();
        std::free(devPtr);
        return Status::Success;
    });
}

cudaError_t cudaMemcpy(void* dst, const void* src, size_t count, enum cudaMemcpyKind kind) {
    return sim::runtime(Function::cudaMemcpy, [&] {
        sim::Device* device = nullptr;
        if (auto status = sim::current_device(&device); status != Status::Success) return status;
        // Checked ahead of the zero count, so a bad kind fails even when there is nothing to copy.
        if (unsigned(kind) > unsigned(cudaMemcpyDefault)) return Status::InvalidMemcpyDirection;
        if (count == 0) return Status::Success;
        if (!dst || !src) return Status::InvalidValue;
        sim::Memory& memory = sim::platform().memory;
        // An explicit kind decides which sides must be device memory; cudaMemcpyDefault works it
        // out from ownership. With device 0 current, a Default copy from device 1 to host memory
        // gives to_device false and from_device true, and the set becomes devices 0 and 1, both
        // settled before the copy.
        bool to_device = kind == cudaMemcpyHostToDevice || kind == cudaMemcpyDeviceToDevice ||
                         (kind == cudaMemcpyDefault && memory.owner(dst, count));
        bool from_device = kind == cudaMemcpyDeviceToHost || kind == cudaMemcpyDeviceToDevice ||
                           (kind == cudaMemcpyDefault && memory.owner(src, count));
        std::set<sim::Device*> devices{device};
        if (auto status = device_side(dst, count, to_device, &devices); status != Status::Success)
            return status;
        if (auto status = device_side(src, count, from_device, &devices); status != Status::Success)
            return status;
        if (auto status = settle(devices); status != Status::Success) return status;
        // memmove rather than memcpy, so overlapping ranges within one allocation copy correctly.
        std::memmove(dst, src, count);
        return Status::Success;
    });
}

cudaError_t cudaMemset(void* devPtr, int value, size_t count) {
    return sim::runtime(Function::cudaMemset, [&] {
        sim::Device* device = nullptr;
        if (auto status = sim::current_device(&device); status != Status::Success) return status;
        // A zero count succeeds before the range lookup, so the pointer is not examined.
        if (count == 0) return Status::Success;
        std::set<sim::Device*> devices{device};
        if (auto status = device_side(devPtr, count, true, &devices); status != Status::Success)
            return status;
        if (auto status = settle(devices); status != Status::Success) return status;
        // memset converts the value to an unsigned char: 0x1FF fills with 0xFF.
        std::memset(devPtr, value, count);
        return Status::Success;
    });
}
}
