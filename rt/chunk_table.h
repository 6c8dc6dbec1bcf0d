#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace orv::rt {

// Chunks of N slots, made one at a time and never moved or freed before the table goes, and
// the table of chunk pointers, which a reader indexes without the owner's lock. A full table
// is replaced by one twice its size; the old ones are kept to the end, since a reader may
// still be indexing one. Everything but find() runs under the owner's lock.
template <class Slot, std::size_t N>
class ChunkTable {
public:
    ChunkTable() : current_(std::make_unique<Table>(kFirstCapacity)) {
        published_.store(current_.get(), std::memory_order_release);
    }

    ChunkTable(const ChunkTable&) = delete;
    ChunkTable& operator=(const ChunkTable&) = delete;

    ~ChunkTable() {
        for (std::size_t c = 0; c < made_; ++c)
            delete current_->chunks[c].load(std::memory_order_relaxed);
    }

    // The slot of `id`, or null when its chunk has not been made. Takes no lock: safe while
    // the owner makes chunks.
    Slot* find(int32_t id) const {
        if (id < 0) return nullptr;
        const Table* table = published_.load(std::memory_order_acquire);
        const std::size_t c = static_cast<std::size_t>(id) / N;
        if (c >= table->capacity) return nullptr;
        Chunk* chunk = table->chunks[c].load(std::memory_order_acquire);
        return chunk != nullptr ? &chunk->slots[static_cast<std::size_t>(id) % N] : nullptr;
    }

    // The number of chunks made.
    std::size_t chunks() const { return made_; }

    // Makes the next chunk; throws std::bad_alloc with nothing changed.
    void grow() {
        auto chunk = std::make_unique<Chunk>();
        if (made_ == current_->capacity) {
            auto bigger = std::make_unique<Table>(2 * current_->capacity);
            for (std::size_t c = 0; c < made_; ++c)
                bigger->chunks[c].store(current_->chunks[c].load(std::memory_order_relaxed),
                                        std::memory_order_relaxed);
            bigger->previous = std::move(current_);
            current_ = std::move(bigger);
            published_.store(current_.get(), std::memory_order_release);
        }
        current_->chunks[made_].store(chunk.release(), std::memory_order_release);
        ++made_;
    }

private:
    static constexpr std::size_t kFirstCapacity = 16;

    struct Chunk {
        std::array<Slot, N> slots{};
    };

    struct Table {
        explicit Table(std::size_t size)
            : capacity(size), chunks(std::make_unique<std::atomic<Chunk*>[]>(size)) {}

        const std::size_t capacity;
        const std::unique_ptr<std::atomic<Chunk*>[]> chunks;  // null beyond the chunks made
        std::unique_ptr<Table> previous;                      // kept for readers still on it
    };

    std::unique_ptr<Table> current_;
    std::atomic<const Table*> published_;
    std::size_t made_ = 0;
};

}  // namespace orv::rt
