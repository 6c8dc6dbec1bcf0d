#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <utility>

#include "orv/orv.h"
#include "rt/holds.h"

namespace orv::rt {

// Bytes spanned by a shape: element count x element bits / 8 (remainder dropped), or one byte
// per element when the element size is 0. The bit count is taken in 128 bits, so that a byte
// size that fits 64 bits is exact even when its bit count does not.
inline uint64_t shapeByteSize(const orv_shape& shape) {
    uint64_t count = orvGetNumElements(&shape);
    uint32_t bits = orvGetDataTypeSizeBits(shape.dataType);
    if (bits == 0) return count;
    return static_cast<uint64_t>(static_cast<unsigned __int128>(count) * bits / 8);
}

// The byte size of a shape that buffers can be made of: none when the rank is above 8, or when
// the element count or the byte size does not fit 64 bits.
inline std::optional<uint64_t> checkedShapeByteSize(const orv_shape& shape) {
    if (shape.rank > ORV_MAX_RANK) return std::nullopt;
    uint64_t count = 1;
    for (uint32_t i = 0; i < shape.rank; ++i)
        if (shape.extents[i] == 0) return 0;
    for (uint32_t i = 0; i < shape.rank; ++i)
        if (__builtin_mul_overflow(count, shape.extents[i], &count)) return std::nullopt;
    uint32_t bits = orvGetDataTypeSizeBits(shape.dataType);
    if (bits == 0) return count;
    // The bit count may pass 64 bits while the byte count fits.
    unsigned __int128 bytes = static_cast<unsigned __int128>(count) * bits / 8;
    if (bytes > UINT64_MAX) return std::nullopt;
    return static_cast<uint64_t>(bytes);
}

// The record behind a buffer identifier. With the owned-memory bit the record owns its data
// (a malloc block) and gives it back on release. Calls hold it through their identifier (see
// Holds), so a racing release frees it only after them. A command keeps the generation of each
// buffer bound to it, and a run compares: a release moves the generation on for good, so a
// buffer made later in the same record, even under the same identifier, is not taken for it.
class Buffer : public Holds {
public:
    static constexpr uint32_t kCallerMemory = ORV_BUFFER_CALLER_MEMORY;
    static constexpr uint32_t kOwnedMemory = ORV_BUFFER_OWNED_MEMORY;

    Buffer() : byteSize(shapeByteSize(shape)) {}
    Buffer(void* data, const orv_shape& shape, uint32_t settings)
        : data(data), shape(shape), byteSize(shapeByteSize(shape)), settings(settings) {}

    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    Buffer(Buffer&& other) noexcept { *this = std::move(other); }
    Buffer& operator=(Buffer&& other) noexcept {
        if (this != &other) {
            release();
            data = std::exchange(other.data, nullptr);
            shape = other.shape;
            byteSize = other.byteSize;
            settings = other.settings;
            record = other.record;
        }
        return *this;
    }
    ~Buffer() { release(); }

    bool ownsMemory() const { return (settings & kOwnedMemory) != 0; }

    // The generation of the buffer, for a caller that holds it through `id`; none once a release
    // has begun, which moves the generation on right after it unnames the record: a generation
    // read before the release is seen to begin is the one the release moves on.
    std::optional<uint64_t> generationAs(int32_t id) const {
        const uint64_t now = generation.load(std::memory_order_acquire);
        if (!named(id)) return std::nullopt;
        return now;
    }

    // The release of the buffer went through: its generation and the count of releases move on.
    void retire() {
        generation.fetch_add(1, std::memory_order_release);
        releases.fetch_add(1, std::memory_order_release);
    }

    // Buffer releases so far in this plugin: a schedule looks at its commands' buffers again
    // only when this has changed since it last found them all live.
    static uint64_t releaseCount() { return releases.load(std::memory_order_acquire); }

    // Frees owned memory and clears the record; the settings word stays.
    int32_t release() {
        if (data != nullptr && ownsMemory()) std::free(data);
        data = nullptr;
        shape = orv_shape{};
        byteSize = 0;
        return ORV_Success;
    }

    void* data = nullptr;
    orv_shape shape{};
    uint64_t byteSize;
    uint32_t settings = 0;
    int32_t record = -1;  // the record's position in its pool
    // Neither moved nor reset with the slot: it counts the releases of every buffer the record
    // has held.
    std::atomic<uint64_t> generation{0};

private:
    static inline std::atomic<uint64_t> releases{0};
};

}  // namespace orv::rt
