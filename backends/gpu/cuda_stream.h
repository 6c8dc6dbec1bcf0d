#pragma once

#include <cuda_runtime_api.h>

#include <cstdint>

#include "rt/named_word.h"

namespace orv::gpu {

// A stream as the backend holds it: the platform handle, the identifier that names it, and the
// calls under way on it (runs, from their first queued work to their last wait, and property
// queries). A release first closes the stream to new calls, then waits for those under way,
// and destroys it only then: no call ever reaches a destroyed handle, and a release whose
// destruction fails can open the stream again, still named by its identifier. Waiting, rather
// than leaving the destruction to the last call out, is what lets the release report that
// failure. Name, closing and calls share one word.
class CudaStream {
public:
    CudaStream() = default;
    explicit CudaStream(cudaStream_t handle) : handle(handle) {}

    // `id` now names the stream, open and unused.
    void name(int32_t id) { state_.set(rt::NamedWord::pack(id, 0)); }

    // A call through `id` starts using the stream; false when `id` does not name it or a
    // release has closed it.
    bool enter(int32_t id) {
        return state_.update([id](uint64_t w) { return open(w, id); },
                             [](uint64_t w) { return w + 1; });
    }

    // The call is done; the last one out wakes a release that waits.
    void leave() {
        const uint64_t word = state_.add(-1);
        if ((word & kClosed) && calls(word) == 0) state_.notifyAll();
    }

    // A release through `id` closes the stream to new calls; false when `id` does not name it
    // or another release has closed it.
    bool close(int32_t id) {
        return state_.update([id](uint64_t w) { return open(w, id); },
                             [](uint64_t w) { return w | kClosed; });
    }

    // Returns once no call is under way on the closed stream.
    void awaitIdle() {
        for (uint64_t word = state_.get(); calls(word) != 0; word = state_.get()) state_.wait(word);
    }

    // The release could not destroy the stream: it takes calls again.
    void reopen() { state_.clear(kClosed); }

    cudaStream_t handle = nullptr;

private:
    static constexpr uint64_t kClosed = uint64_t{1} << 31;
    static bool open(uint64_t word, int32_t id) {
        return rt::NamedWord::nameOf(word) == id && !(word & kClosed);
    }
    static uint32_t calls(uint64_t word) { return rt::NamedWord::lowOf(word) & ~uint32_t(kClosed); }

    rt::NamedWord state_;
};

// Holds a stream for one call: leaves it when the call ends. An empty use (the default stream)
// holds nothing.
class StreamUse {
public:
    StreamUse() = default;
    explicit StreamUse(CudaStream* stream) : stream_(stream) {}
    StreamUse(const StreamUse&) = delete;
    StreamUse& operator=(const StreamUse&) = delete;
    ~StreamUse() {
        if (stream_ != nullptr) stream_->leave();
    }

private:
    CudaStream* stream_ = nullptr;
};

}  // namespace orv::gpu
