#pragma once

#include <atomic>
#include <cstdint>

namespace orv::rt {

// The state of a record that an identifier names: that identifier in the high half (-1 while
// none does) and a count with flags in the low half, changed only in single atomic steps. A
// step through an identifier that no longer names the record (it was released, or the record
// now belongs to another object) finds another name and is refused.
class NamedWord {
public:
    static constexpr int32_t kUnnamed = -1;

    NamedWord() = default;
    // Records are copied only when their pool resets a slot, which nothing uses then.
    NamedWord(const NamedWord& other) : word_(other.word_.load()) {}
    NamedWord& operator=(const NamedWord& other) {
        word_.store(other.word_.load());
        return *this;
    }

    static constexpr uint64_t pack(int32_t id, uint32_t low) {
        return uint64_t{static_cast<uint32_t>(id)} << 32 | low;
    }
    static constexpr int32_t nameOf(uint64_t word) { return static_cast<int32_t>(word >> 32); }
    static constexpr uint32_t lowOf(uint64_t word) { return static_cast<uint32_t>(word); }

    void set(uint64_t word) { word_.store(word, std::memory_order_release); }
    uint64_t get() const { return word_.load(std::memory_order_acquire); }

    // Replaces the word `w` by next(w) in one step while allowed(w) holds, and gives the word
    // it replaced; false, with nothing changed, once allowed(w) does not hold.
    template <class Allowed, class Next>
    bool update(Allowed allowed, Next next, uint64_t* replaced = nullptr) {
        uint64_t word = word_.load(std::memory_order_acquire);
        do {
            if (!allowed(word)) return false;
        } while (!word_.compare_exchange_weak(word, next(word), std::memory_order_acq_rel));
        if (replaced != nullptr) *replaced = word;
        return true;
    }

    uint64_t add(int64_t delta) {
        return word_.fetch_add(static_cast<uint64_t>(delta), std::memory_order_acq_rel) +
               static_cast<uint64_t>(delta);
    }
    uint64_t clear(uint64_t bits) {
        return word_.fetch_and(~bits, std::memory_order_acq_rel) & ~bits;
    }
    void wait(uint64_t old) const { word_.wait(old, std::memory_order_acquire); }
    void notifyAll() { word_.notify_all(); }

private:
    std::atomic<uint64_t> word_{pack(kUnnamed, 0)};
};

}  // namespace orv::rt
