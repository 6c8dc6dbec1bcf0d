#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "orv/orv.h"

namespace orv::rt {

// A growable store of T slots in chunks of N, handing out int32 identifiers: identifier id
// lives in chunk id / N at position id % N. Released identifiers are reused last released
// first. Chunks never move, so a slot keeps its address for the life of the pool.
//
// Beyond handing out numbers, the pool keeps identifiers safe: each slot knows whether it is
// live, release empties it (the slot is reset to T()), and a second release, or a lookup of a
// released identifier, is refused. Lookups take the pool's mutex because acquire may grow the
// chunk table under it.
template <class T, std::size_t N>
class Pool {
    static_assert(N > 0 && N <= static_cast<std::size_t>(std::numeric_limits<int32_t>::max()));

public:
    Pool() {
        chunks_.push_back(std::make_unique<Chunk>());
        free_.reserve(N);
    }

    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    ~Pool() {
        std::lock_guard lock(mutex_);
        for (auto& chunk : chunks_) chunk.reset();
        chunks_.clear();
        free_.clear();
    }

    // Hands out an identifier and stores T(args...) in its slot. Gives ORV_OutOfResources
    // once the counter has issued every int32 identifier; throws std::bad_alloc when a chunk
    // cannot be made, with nothing changed.
    template <class... Args>
    int32_t acquire(Args&&... args) {
        std::lock_guard lock(mutex_);
        int32_t id;
        if (!free_.empty()) {
            id = free_.back();
            slot(id) = T(std::forward<Args>(args)...);
            free_.pop_back();
        } else {
            if (next_ == std::numeric_limits<int32_t>::max()) return ORV_OutOfResources;
            id = next_;
            if (static_cast<std::size_t>(id) / N == chunks_.size()) grow();
            slot(id) = T(std::forward<Args>(args)...);
            ++next_;
        }
        live(id) = true;
        return id;
    }

    // The live slot of `id`, or null when `id` was never handed out or has been released.
    T* get(int32_t id) {
        std::lock_guard lock(mutex_);
        if (!inRange(id) || !live(id)) return nullptr;
        return &slot(id);
    }

    // Gives `id` back: its slot is emptied and the identifier goes on the free list. False,
    // with no effect, for an identifier that was never handed out or is already released.
    bool release(int32_t id) {
        std::lock_guard lock(mutex_);
        if (!inRange(id) || !live(id)) return false;
        slot(id) = T();
        live(id) = false;
        free_.push_back(id);  // never allocates: capacity covers every slot
        return true;
    }

    // Releases `id` when its live slot satisfies `accept`, in one step, and hands back what
    // the slot held; none (and no effect) otherwise. Two racing releases cannot both succeed.
    template <class Accept>
    std::optional<T> take(int32_t id, Accept&& accept) {
        std::lock_guard lock(mutex_);
        std::optional<T> held = claimLocked(id, accept);
        if (held) free_.push_back(id);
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

    // True when `id` lies in 0 ... next identifier - 1, live or not.
    bool issued(int32_t id) const {
        std::lock_guard lock(mutex_);
        return inRange(id);
    }

    // The number of identifiers handed out from the counter so far.
    int32_t nextId() const {
        std::lock_guard lock(mutex_);
        return next_;
    }

private:
    struct Chunk {
        std::array<T, N> slots{};
        std::array<bool, N> live{};
    };

    bool inRange(int32_t id) const { return id >= 0 && id < next_; }

    template <class Accept>
    std::optional<T> claimLocked(int32_t id, Accept& accept) {
        if (!inRange(id) || !live(id) || !accept(std::as_const(slot(id)))) return std::nullopt;
        std::optional<T> held(std::move(slot(id)));
        slot(id) = T();
        live(id) = false;
        return held;
    }
    T& slot(int32_t id) { return chunks_[id / N]->slots[id % N]; }
    bool& live(int32_t id) { return chunks_[id / N]->live[id % N]; }

    // Adds a chunk. The free list is grown first so that release never has to allocate.
    void grow() {
        free_.reserve((chunks_.size() + 1) * N);
        chunks_.reserve(chunks_.size() + 1);
        chunks_.push_back(std::make_unique<Chunk>());
    }

    std::vector<std::unique_ptr<Chunk>> chunks_;
    std::vector<int32_t> free_;
    mutable std::mutex mutex_;
    int32_t next_ = 0;
};

}  // namespace orv::rt
