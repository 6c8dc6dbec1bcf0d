#pragma once

#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "orv/orv.h"
#include "rt/chunk_table.h"
#include "rt/object.h"
#include "rt/slot.h"

namespace orv::rt {

// A growable store of T slots in chunks of N, handing out int32 identifiers: identifier id
// lives in chunk id / N at position id % N. Released identifiers are reused last released
// first. Chunks never move, so a slot keeps its address for the life of the pool.
//
// Beyond handing out numbers, the pool keeps identifiers safe: each slot knows whether it is
// live, release empties it, and a second release, or a lookup of a released identifier, is
// refused. Acquire and release take the pool's mutex. The identifier pool (T = Object) is
// looked up on every call and takes no lock for it: see payloadOf.
//
// The counter hands out at most Limit identifiers, 0 ... Limit - 1: every int32 one but the
// largest in the plugins' pools. A small limit lets a test run a pool out of identifiers.
template <class T, std::size_t N, int32_t Limit = std::numeric_limits<int32_t>::max()>
class Pool {
    static_assert(N > 0 && N <= static_cast<std::size_t>(std::numeric_limits<int32_t>::max()));
    static_assert(Limit > 0);

public:
    Pool() {
        slots_.grow();
        free_.reserve(N);
    }

    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // Hands out an identifier and stores T(args...) in its slot. Gives ORV_OutOfResources,
    // with nothing changed, once the counter has handed out its Limit identifiers and none is
    // free; throws std::bad_alloc when a chunk cannot be made, with nothing changed.
    template <class... Args>
    int32_t acquire(Args&&... args) {
        T value(std::forward<Args>(args)...);
        std::lock_guard lock(mutex_);
        if (!free_.empty()) {
            const int32_t id = free_.back();
            slots_.find(id)->fill(std::move(value));
            free_.pop_back();
            return id;
        }
        const int32_t id = next_.load(std::memory_order_relaxed);
        if (id == Limit) return ORV_OutOfResources;
        if (static_cast<std::size_t>(id) / N == slots_.chunks()) grow();
        slots_.find(id)->fill(std::move(value));
        next_.store(id + 1, std::memory_order_release);
        return id;
    }

    // The live record of `id`, or null. Record positions never reach the host: a record is
    // looked up by the thread that made it, right after acquire, so this keeps the mutex.
    T* get(int32_t id) requires(!std::same_as<T, Object>) {
        std::lock_guard lock(mutex_);
        Slot<T>* slot = slots_.find(id);
        return slot != nullptr ? slot->get() : nullptr;
    }

    // The payload of `id` when it names a live object of `kind`, else null (never handed
    // out, released, or of another kind). Lock-free: one read of the slot's word, safe while
    // other threads acquire, release and grow the pool.
    void* payloadOf(int32_t id, ObjectKind kind) const requires std::same_as<T, Object> {
        const Slot<T>* slot = slots_.find(id);
        return slot != nullptr ? slot->payloadOf(kind) : nullptr;
    }

    // Gives `id` back: its slot is emptied and the identifier goes on the free list. False,
    // with no effect, for an identifier that was never handed out or is already released.
    bool release(int32_t id) {
        return take(id, [](const auto&) { return true; }).has_value();
    }

    // Releases `id` when its live slot satisfies `accept`, in one step, and hands back what
    // the slot held; none (and no effect) otherwise. Two racing releases cannot both succeed.
    template <class Accept>
    std::optional<T> take(int32_t id, Accept&& accept) {
        std::lock_guard lock(mutex_);
        std::optional<T> held = claimLocked(id, accept);
        if (held) free_.push_back(id);  // never allocates: capacity covers every slot
        return held;
    }

    // Like take, but the identifier is held back from reuse until recycle(id): a release that
    // gives back several identifiers can claim the first one at once and still hand it out
    // last, so that it is the next one reused.
    template <class Accept>
    std::optional<T> claim(int32_t id, Accept&& accept) {
        std::lock_guard lock(mutex_);
        return claimLocked(id, accept);
    }

    // Puts an identifier claimed with claim() on the free list.
    void recycle(int32_t id) {
        std::lock_guard lock(mutex_);
        free_.push_back(id);
    }

    // True when `id` lies in 0 ... next identifier - 1, live or not. Takes no lock.
    bool issued(int32_t id) const { return id >= 0 && id < next_.load(std::memory_order_acquire); }

    // The number of identifiers handed out from the counter so far.
    int32_t nextId() const { return next_.load(std::memory_order_acquire); }

private:
    template <class Accept>
    std::optional<T> claimLocked(int32_t id, Accept& accept) {
        Slot<T>* slot = slots_.find(id);
        if (slot == nullptr || !slot->live() || !accept(std::as_const(*slot).view()))
            return std::nullopt;
        return slot->take();
    }

    // Adds a chunk. The free list is grown first so that release never has to allocate.
    void grow() {
        free_.reserve((slots_.chunks() + 1) * N);
        slots_.grow();
    }

    ChunkTable<Slot<T>, N> slots_;
    std::vector<int32_t> free_;
    mutable std::mutex mutex_;
    std::atomic<int32_t> next_ = 0;
};

}  // namespace orv::rt
