#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace hardening {

// Who holds which identifier, shared by every thread of a test: a thread enters an identifier
// right after the plugin hands it out and removes it right before releasing it. An identifier
// handed to a second holder while the first still has it is the fault this catches.
class IdentifierLedger {
public:
    explicit IdentifierLedger(std::size_t capacity)
        : holders_(std::make_unique<std::atomic<int>[]>(capacity)), capacity_(capacity) {}

    // False when `id` is out of the ledger's range or already held.
    bool hold(int32_t id, int holder) {
        int free = 0;
        return inRange(id) && holders_[id].compare_exchange_strong(free, holder + 1);
    }

    // False when `holder` does not hold `id`.
    bool drop(int32_t id, int holder) {
        int held = holder + 1;
        return inRange(id) && holders_[id].compare_exchange_strong(held, 0);
    }

private:
    bool inRange(int32_t id) const { return id >= 0 && static_cast<std::size_t>(id) < capacity_; }

    std::unique_ptr<std::atomic<int>[]> holders_;
    std::size_t capacity_;
};

// Cycles per thread: ORV_HARDENING_CYCLES when set, else `fallback` (the count make test runs).
inline int cyclesPerThread(int fallback) {
    const char* text = std::getenv("ORV_HARDENING_CYCLES");
    const int cycles = text ? std::atoi(text) : 0;
    return cycles > 0 ? cycles : fallback;
}

inline constexpr int kThreads = 16;

// Runs body(thread) on kThreads threads at once and joins them.
inline void onThreads(const std::function<void(int)>& body) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(body, t);
    for (std::thread& thread : threads) thread.join();
}

}  // namespace hardening
