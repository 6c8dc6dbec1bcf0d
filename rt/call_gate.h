#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <new>
#include <thread>
#include <utility>

namespace orv::rt {

// The calls inside a plugin, and the end of its runtime. Every exported call enters before it
// touches the runtime and leaves after: one atomic add each, on a word no lock guards. The
// runtime's end (process exit, or the plugin unloaded) closes the gate: a call that comes later
// is answered at once, and the end waits for the calls inside to leave before it frees what
// they use. A fork holds new calls at the gate while those inside drain, so that the child
// starts with no lock of the plugin held by a thread that does not exist there.
//
// A call that stays inside for longer than kGrace (a kernel that runs for ever, a thread that
// waits inside for another thread's call) is not waited for any longer: the runtime is then
// left alive at exit rather than freed under it, and a child forked meanwhile gets a closed
// gate rather than locks that may be held for good.
class CallGate {
public:
    static constexpr std::chrono::milliseconds kGrace{2000};

    // True when the call may go on; it must leave() then. False once the gate is closed: the
    // call answers its failure without touching the runtime.
    bool enter() noexcept {
        if (state_.fetch_add(1, std::memory_order_acquire) & ~kCalls) [[unlikely]]
            return enterHeld();
        return true;
    }
    void leave() noexcept { state_.fetch_sub(1, std::memory_order_release); }

    // Closes the gate for good and waits for the calls inside, up to kGrace. True when none is
    // left inside: what they used may be freed.
    bool close() noexcept {
        state_.fetch_or(kClosed, std::memory_order_acq_rel);
        return drain();
    }

    // Forks made by the ancestors of this process since the gate was made: changes in a child,
    // whose parent's threads do not exist.
    std::uint32_t lineage() const noexcept { return lineage_.load(std::memory_order_acquire); }

    // Installs the fork handlers of `gate`, once per load of the plugin (the loader drops them
    // when the plugin is unloaded). Called while the runtime is built.
    template <CallGate& gate>
    static void watchForks() noexcept {
        static const bool watched [[maybe_unused]] =
            pthread_atfork([] { gate.beforeFork(); }, [] { gate.afterForkInParent(); },
                           [] { gate.afterForkInChild(); }) == 0;
    }

private:
    static constexpr std::uint64_t kCalls = (std::uint64_t{1} << 32) - 1;
    static constexpr std::uint64_t kFork = std::uint64_t{1} << 32;  // forks in progress, ×
    static constexpr std::uint64_t kForks = ((std::uint64_t{1} << 30) - 1) << 32;
    // A fork in progress found a call that did not leave within the grace.
    static constexpr std::uint64_t kStuck = std::uint64_t{1} << 62;
    static constexpr std::uint64_t kClosed = std::uint64_t{1} << 63;

    // The slow path of enter(): the gate is closed, or a fork is in progress and the call waits
    // for it outside the count.
    bool enterHeld() noexcept {
        for (;;) {
            const std::uint64_t state = state_.fetch_sub(1, std::memory_order_relaxed) - 1;
            if (state & kClosed) return false;
            for (std::uint64_t s = state; (s & kForks) != 0 && (s & kClosed) == 0;
                 s = state_.load(std::memory_order_relaxed))
                std::this_thread::yield();
            if (state_.fetch_add(1, std::memory_order_acquire) & ~kCalls) continue;
            return true;
        }
    }

    // Waits up to kGrace for the count of calls inside to fall to 0.
    bool drain() noexcept {
        const auto deadline = std::chrono::steady_clock::now() + kGrace;
        for (unsigned round = 0; (state_.load(std::memory_order_acquire) & kCalls) != 0; ++round) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            if (round < 64) {
                std::this_thread::yield();
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        return true;
    }

    void beforeFork() noexcept {
        state_.fetch_add(kFork, std::memory_order_acq_rel);
        if (!drain()) state_.fetch_or(kStuck, std::memory_order_relaxed);
    }
    // The last fork in progress to end clears kStuck.
    void afterForkInParent() noexcept {
        if (((state_.fetch_sub(kFork, std::memory_order_release) - kFork) & kForks) == 0)
            state_.fetch_and(~kStuck, std::memory_order_relaxed);
    }
    // The child's only thread: the calls counted inside, and the forks in progress, were made
    // by threads that do not exist here.
    void afterForkInChild() noexcept {
        const bool usable = (state_.load(std::memory_order_relaxed) & (kStuck | kClosed)) == 0;
        state_.store(usable ? 0 : kClosed, std::memory_order_relaxed);
        lineage_.fetch_add(1, std::memory_order_release);
    }

    std::atomic<std::uint64_t> state_{0};
    std::atomic<std::uint32_t> lineage_{0};
};

// The one runtime of a plugin, in storage of its own, behind `gate`. The fork handlers are
// installed before the runtime is built, so that a fork waits for a construction in progress
// instead of copying it half-made. At the end the gate closes and the runtime is destroyed
// once no call is inside; when calls stay inside past the grace, it is left as it is: they go
// on using it while the process ends.
template <class Runtime, CallGate& gate>
class GatedRuntime {
public:
    GatedRuntime() {
        CallGate::watchForks<gate>();
        ::new (storage_) Runtime();
    }
    ~GatedRuntime() {
        if (gate.close()) get().~Runtime();
    }
    GatedRuntime(const GatedRuntime&) = delete;
    GatedRuntime& operator=(const GatedRuntime&) = delete;

    Runtime& get() noexcept { return *std::launder(reinterpret_cast<Runtime*>(storage_)); }

private:
    alignas(Runtime) std::byte storage_[sizeof(Runtime)];
};

}  // namespace orv::rt
