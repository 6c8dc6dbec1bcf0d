#pragma once

// What the parts of the trace writer share; not for the plugins.
#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "trace/trace.h"
#include "trace/trace_line.h"

namespace orvane::trace::detail {

// Lanes that stand for no thread get identifiers above every Linux thread identifier
// (at most 2^22), so that they never share a row with a thread.
constexpr std::uint32_t kLaneBase = 1u << 24;
constexpr std::size_t kMaxLanes = 256;
constexpr std::size_t kMaxLabels = 4096;
// Events collect here and go to the file in writes of about this size.
constexpr std::size_t kBufferSize = 64 * 1024;

// The writer is never destroyed: at exit a worker may still be inside a kernel launch and
// record its end after the file was completed. It only ever holds trivially destructible
// members, and completion gives back what it allocated; a late event finds it closed.
struct Writer {
    std::mutex mutex;
    int fd = -1;
    int pid = 0;
    pthread_key_t threadExit{};  // gives a thread's buffer back when the thread ends
    bool keyMade = false;
    char* buffer = nullptr;  // metadata, and the events of threads without a buffer
    std::size_t used = 0;
    char* path = nullptr;
    // Lanes in order of first use: the key they stand for (its position in `keys`) and kind.
    struct LaneKey {
        std::size_t key;
        const char* kind;
    };
    LaneKey lanes[kMaxLanes] = {};
    std::size_t laneCount = 0;
    const void* keys[kMaxLanes] = {};  // keys[0] stands for the null key
    std::size_t keyCount = 1;
    struct Label {
        const void* key;
        char* name;
    };
    Label* labels = nullptr;
    std::size_t labelCount = 0;
};
static_assert(std::is_trivially_destructible_v<Writer>);
extern Writer writer;

int threadId() noexcept;
bool writeAll(const char* data, std::size_t size) noexcept;
// With the writer's lock held.
void failLocked(const char* what, int error) noexcept;
bool flushLocked() noexcept;  // the writer's own buffer
void appendEventLocked(const Line& line) noexcept;
void metadataLocked(std::string_view what, std::uint32_t tid, Arg value) noexcept;

// The calling thread's buffers (thread_buffers.cpp).
void appendEvent(const Line& line) noexcept;
void drainAllLocked() noexcept;             // with the writer's lock held
void releaseBuffer(void* buffer) noexcept;  // the destructor of writer.threadExit
void forgetThreadBuffers() noexcept;        // in a forked child

}  // namespace orvane::trace::detail
