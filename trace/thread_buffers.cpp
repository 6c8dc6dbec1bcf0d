#include <cerrno>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "trace/writer.h"

namespace orvane::trace::detail {

namespace {

// Each recording thread appends to a buffer of its own, so that threads that record at the same
// moment (every worker at the end of its task) do not queue for one lock: the writer's lock is
// taken only to write a full buffer out. The buffers are static, so that a thread still
// recording while the process exits never reaches freed memory; a thread beyond the last
// buffer records through the writer's lock. A buffer's flag is held by its thread while it
// appends and by whoever writes the buffer out.
constexpr std::size_t kThreadBuffers = 64;
constexpr std::size_t kThreadBufferSize = 64 * 1024;
struct ThreadBuffer {
    std::atomic<bool> busy{false};
    std::atomic<bool> taken{false};  // by a live thread
    std::size_t used = 0;
    char data[kThreadBufferSize] = {};  // zeroed, so clang can constant-initialise the array
};
static_assert(std::is_trivially_destructible_v<ThreadBuffer>);
constinit ThreadBuffer threadBuffers[kThreadBuffers];

constinit thread_local ThreadBuffer* t_buffer = nullptr;
constinit thread_local bool t_unbuffered = false;  // found every buffer taken

void lockBuffer(ThreadBuffer& b) noexcept {
    while (b.busy.exchange(true, std::memory_order_acquire)) __builtin_ia32_pause();
}
void unlockBuffer(ThreadBuffer& b) noexcept { b.busy.store(false, std::memory_order_release); }

}  // namespace

// With the writer's lock and the buffer's flag held: writes the buffer out.
void drainLocked(ThreadBuffer& b) noexcept {
    if (writer.fd >= 0 && b.used > 0 && !writeAll(b.data, b.used))
        failLocked("write failed", errno == 0 ? EIO : errno);
    b.used = 0;
}

void drainAllLocked() noexcept {
    for (ThreadBuffer& b : threadBuffers) {
        lockBuffer(b);
        drainLocked(b);
        unlockBuffer(b);
    }
}

// What a thread without a buffer leaves at its end: the writer's own buffer is written out.
constinit char unbuffered = 0;

// A thread's buffer goes back when the thread ends, written out.
void releaseBuffer(void* buffer) noexcept {
    if (buffer == &unbuffered) {
        std::lock_guard lock(writer.mutex);
        if (writer.fd >= 0) flushLocked();
        return;
    }
    auto& b = *static_cast<ThreadBuffer*>(buffer);
    {
        std::lock_guard lock(writer.mutex);
        lockBuffer(b);
        drainLocked(b);
        unlockBuffer(b);
    }
    b.taken.store(false, std::memory_order_release);
}

// The calling thread's buffer, claimed on its first event; null when every buffer is taken.
ThreadBuffer* ownBuffer() noexcept {
    if (t_buffer != nullptr || t_unbuffered) return t_buffer;
    for (ThreadBuffer& b : threadBuffers) {
        bool expected = false;
        if (b.taken.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
            std::lock_guard lock(writer.mutex);
            if (writer.fd < 0 || pthread_setspecific(writer.threadExit, &b) != 0) {
                b.taken.store(false, std::memory_order_release);
                break;
            }
            return t_buffer = &b;
        }
    }
    t_unbuffered = true;
    std::lock_guard lock(writer.mutex);
    if (writer.fd >= 0) pthread_setspecific(writer.threadExit, &unbuffered);
    return nullptr;
}

// Appends one event of the calling thread to its buffer, or through the lock without one.
void appendEvent(const Line& line) noexcept {
    if (line.overflowed()) return;
    ThreadBuffer* b = ownBuffer();
    if (b == nullptr) {
        std::lock_guard lock(writer.mutex);
        appendEventLocked(line);
        return;
    }
    const std::string_view text = line.view();
    const auto append = [&] {
        // After completion the event is dropped: the buffer was written out for the last time.
        if (detail::state.load(std::memory_order_relaxed) != detail::kOn) return;
        std::memcpy(b->data + b->used, text.data(), text.size());
        b->used += text.size();
    };
    lockBuffer(*b);
    if (b->used + text.size() <= kThreadBufferSize) {
        append();
        unlockBuffer(*b);
        return;
    }
    // A full buffer is written out under the writer's lock, always taken before a buffer's flag.
    unlockBuffer(*b);
    std::lock_guard lock(writer.mutex);
    lockBuffer(*b);
    drainLocked(*b);
    append();
    unlockBuffer(*b);
}

void forgetThreadBuffers() noexcept {
    for (ThreadBuffer& b : threadBuffers) {
        b.used = 0;
        b.busy.store(false, std::memory_order_relaxed);  // held by a thread that is not here
    }
}

}  // namespace orvane::trace::detail
