#pragma once

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "rt/object.h"

namespace orv::rt {

// One position of a record pool: the record and whether it is live. Read and written under the
// pool's mutex only.
template <class T>
class Slot {
public:
    bool live() const { return live_; }
    T* get() { return live_ ? &value_ : nullptr; }
    const T& view() const { return value_; }

    // Stores `value` and makes the slot live; when the assignment throws, the slot is as it was.
    void fill(T&& value) {
        value_ = std::move(value);
        live_ = true;
    }

    // Empties the slot and hands back what it held.
    T take() {
        T held(std::move(value_));
        value_ = T();
        live_ = false;
        return held;
    }

private:
    T value_{};
    bool live_ = false;
};

// One position of the identifier pool. The kind and the payload are published together in one
// atomic word, so a lookup without the pool's mutex reads either the whole old object, the
// whole new one or an empty slot, never one object's kind with another's payload. The record
// position is needed only by the releases, which hold the mutex, so it stays out of the word.
//
// The word: bit 63 live, bits 56-62 the kind, bits 0-55 the payload. User-space addresses
// of x86-64 and AArch64 Linux fit in 56 bits; a payload that does not is refused.
template <>
class Slot<Object> {
public:
    bool live() const { return (word_.load(std::memory_order_relaxed) & kLive) != 0; }

    // The object as the releases see it, under the mutex.
    Object view() const {
        const uint64_t word = word_.load(std::memory_order_relaxed);
        return Object(static_cast<ObjectKind>(word >> kKindShift & kKindMask), payload(word),
                      record_);
    }

    // The payload when the slot holds a live object of `kind`, else null. One atomic load, no
    // lock; acquire order makes the record the payload points to visible as its maker left
    // it before publishing.
    void* payloadOf(ObjectKind kind) const {
        const uint64_t rest = word_.load(std::memory_order_acquire) ^ tag(kind);
        return rest >> kKindShift == 0 ? reinterpret_cast<void*>(rest) : nullptr;
    }

    // Throws std::invalid_argument, with the slot as it was, for a payload the word cannot hold.
    void fill(Object&& object) {
        const auto address = reinterpret_cast<uintptr_t>(object.payload());
        if (address >> kKindShift != 0) throw std::invalid_argument("payload beyond 56 bits");
        record_ = object.record();
        word_.store(tag(object.kind()) | address, std::memory_order_release);
    }

    Object take() {
        Object held = view();
        word_.store(0, std::memory_order_release);
        record_ = -1;
        return held;
    }

private:
    static_assert(sizeof(uintptr_t) == sizeof(uint64_t));
    static constexpr unsigned kKindShift = 56;
    static constexpr uint64_t kKindMask = 0x7f;
    static constexpr uint64_t kLive = uint64_t{1} << 63;
    static_assert(static_cast<uint64_t>(kLastObjectKind) <= kKindMask);

    static constexpr uint64_t tag(ObjectKind kind) {
        return kLive | static_cast<uint64_t>(kind) << kKindShift;
    }
    static void* payload(uint64_t word) {
        return reinterpret_cast<void*>(word & ((uint64_t{1} << kKindShift) - 1));
    }

    std::atomic<uint64_t> word_{0};
    int32_t record_ = -1;
};

}  // namespace orv::rt
