#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>

#include "trace/trace.h"
#include "trace/trace_line.h"

namespace orvane::trace {

namespace detail {
constinit std::atomic<std::uint8_t> state{kUnknown};
}  // namespace detail

namespace {

using detail::Line;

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
constinit Writer writer;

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

constinit thread_local int t_tid = 0;
constinit thread_local bool t_named = false;
constinit thread_local ThreadBuffer* t_buffer = nullptr;
constinit thread_local bool t_unbuffered = false;  // found every buffer taken

void lockBuffer(ThreadBuffer& b) noexcept {
    while (b.busy.exchange(true, std::memory_order_acquire)) __builtin_ia32_pause();
}
void unlockBuffer(ThreadBuffer& b) noexcept { b.busy.store(false, std::memory_order_release); }

int threadId() noexcept {
    if (t_tid == 0) t_tid = static_cast<int>(syscall(SYS_gettid));
    return t_tid;
}

// With the lock held: turns tracing off for good and gives back what the writer holds. The
// file stays as it is.
void closeLocked() noexcept {
    detail::state.store(detail::kOff, std::memory_order_relaxed);
    // No thread's end may reach into this plugin any more: it may be unloaded next.
    if (writer.keyMade) pthread_key_delete(writer.threadExit);
    writer.keyMade = false;
    if (writer.fd >= 0) ::close(writer.fd);
    writer.fd = -1;
    std::free(writer.buffer);
    writer.buffer = nullptr;
    writer.used = 0;
    for (std::size_t i = 0; i < writer.labelCount; ++i) std::free(writer.labels[i].name);
    std::free(writer.labels);
    writer.labels = nullptr;
    writer.labelCount = 0;
    std::free(writer.path);
    writer.path = nullptr;
}

// One line on standard error, then tracing stays off: the program goes on without it.
void failLocked(const char* what, int error) noexcept {
    std::fprintf(stderr, "orvane: trace file %s: %s (%s); tracing is off\n",
                 writer.path ? writer.path : "?", what, std::strerror(error));
    closeLocked();
}

bool writeAll(const char* data, std::size_t size) noexcept {
    while (size > 0) {
        const ssize_t n = ::write(writer.fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool flushLocked() noexcept {
    if (writer.used == 0) return true;
    const bool written = writeAll(writer.buffer, writer.used);
    writer.used = 0;
    if (!written) failLocked("write failed", errno == 0 ? EIO : errno);
    return written;
}

void appendLocked(std::string_view text) noexcept {
    if (writer.buffer == nullptr) return;
    if (writer.used + text.size() > kBufferSize && !flushLocked()) return;
    std::memcpy(writer.buffer + writer.used, text.data(), text.size());
    writer.used += text.size();
}

void appendEventLocked(const Line& line) noexcept {
    if (writer.fd < 0 || line.overflowed()) return;
    appendLocked(line.view());
}

// With the writer's lock and the buffer's flag held: writes the buffer out.
void drainLocked(ThreadBuffer& b) noexcept {
    if (writer.fd >= 0 && b.used > 0 && !writeAll(b.data, b.used))
        failLocked("write failed", errno == 0 ? EIO : errno);
    b.used = 0;
}

// Every thread buffer written out, with the writer's lock held.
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

// The start of an event: its phase, name, process and thread (or lane). Every event but the
// first of the file, written when it opens, follows a comma.
Line& head(Line& line, char phase, std::string_view name, std::uint32_t tid,
           bool first = false) noexcept {
    const char ph[] = {'"', phase, '"', '\0'};
    line.raw(first ? "\n" : ",\n").raw("{\"ph\":").raw(ph).raw(",\"name\":").quoted(name);
    line.raw(",\"pid\":").integer(writer.pid).raw(",\"tid\":").integer(tid);
    return line;
}

Line& timed(Line& line, std::uint64_t ts) noexcept { return line.raw(",\"ts\":").micros(ts); }

void metadataLocked(std::string_view what, std::uint32_t tid, Arg value) noexcept {
    Line line;
    head(line, 'M', what, tid).raw(",").args(Args(&value, 1)).raw("}");
    appendEventLocked(line);
}

// Names the calling thread's lane the first time it records anything: worker threads name
// themselves; any other thread is one of the host's.
void nameCallerLocked(int tid) noexcept {
    if (!t_named) {
        t_named = true;
        char name[16 + 32] = "host thread ";
        char own[16] = "";
        if (pthread_getname_np(pthread_self(), own, sizeof own) == 0 && own[0] != '\0') {
            std::snprintf(name, sizeof name, "host thread %d (%s)", tid, own);
        } else {
            std::snprintf(name, sizeof name, "host thread %d", tid);
        }
        metadataLocked("thread_name", static_cast<std::uint32_t>(tid), Arg("name", name));
    }
}

// Runs `build(line)` for an event of the calling thread (lane 0) or of `lane`, and writes it.
template <class Build>
void record(Lane lane, Build&& build) noexcept {
    const int tid = threadId();
    if (lane == 0 && !t_named) {
        std::lock_guard lock(writer.mutex);
        if (writer.fd < 0) return;
        nameCallerLocked(tid);
    }
    Line line;
    build(line, lane == 0 ? static_cast<std::uint32_t>(tid) : lane);
    appendEvent(line);
}

// Completes the file when the process exits or the plugin is unloaded. Made when tracing
// starts, that is before the runtime whose end it may still record.
struct Completion {
    ~Completion() {
        std::lock_guard lock(writer.mutex);
        if (writer.fd < 0) return;
        drainAllLocked();
        // A forked child has no file of its own (tracing is off there, see below).
        if (flushLocked() && writer.fd >= 0 && !writeAll("\n]}\n", 4))
            failLocked("write failed", errno);
        closeLocked();
    }
};

// A child of fork() shares the parent's file: it records nothing and leaves the file to the
// parent, also when it exits. The lock is held across fork, so the child never inherits it
// held by a thread that does not exist there.
void beforeFork() noexcept { writer.mutex.lock(); }
void afterForkParent() noexcept { writer.mutex.unlock(); }
void afterForkChild() noexcept {
    // The events buffered for the parent stay the parent's.
    for (ThreadBuffer& b : threadBuffers) {
        b.used = 0;
        b.busy.store(false, std::memory_order_relaxed);  // held by a thread that is not here
    }
    closeLocked();
    writer.mutex.unlock();
}

// The file of this plugin: ORVANE_TRACE_FILE with the plugin's name put before the extension
// of its last component ("run.json" gives "run.host.json"), or after it when there is none.
std::string filePath(const char* pattern) {
    std::string path(pattern);
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    const bool extension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    path.insert(extension ? dot : path.size(), std::string(".") + kPluginName);
    return path;
}

bool open() noexcept {
    const char* pattern = std::getenv("ORVANE_TRACE_FILE");
    if (pattern == nullptr || *pattern == '\0') {
        detail::state.store(detail::kOff, std::memory_order_relaxed);
        return false;
    }
    static Completion completion;
    std::lock_guard lock(writer.mutex);
    try {
        writer.path = strdup(filePath(pattern).c_str());
    } catch (...) {
    }
    writer.buffer = static_cast<char*>(std::malloc(kBufferSize));
    writer.labels = static_cast<Writer::Label*>(std::calloc(kMaxLabels, sizeof(Writer::Label)));
    if (writer.path == nullptr || writer.buffer == nullptr || writer.labels == nullptr) {
        failLocked("no memory for the trace", ENOMEM);
        return false;
    }
    writer.fd = ::open(writer.path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (writer.fd < 0) {
        failLocked("cannot open", errno);
        return false;
    }
    if (pthread_key_create(&writer.threadExit, releaseBuffer) != 0) {
        failLocked("no thread key", EAGAIN);
        return false;
    }
    writer.keyMade = true;
    writer.pid = static_cast<int>(getpid());
    pthread_atfork(beforeFork, afterForkParent, afterForkChild);
    appendLocked("{\"displayTimeUnit\":\"ns\",\"traceEvents\":[");
    char process[64];
    std::snprintf(process, sizeof process, "orvane %s plugin", kPluginName);
    const Arg name("name", process);
    Line line;
    head(line, 'M', "process_name", 0, true).raw(",").args(Args(&name, 1)).raw("}");
    appendEventLocked(line);
    // The header goes out at once: a file that cannot be written is known now.
    if (!flushLocked()) return false;
    // Published with what the writer holds (the process identifier every event carries).
    detail::state.store(detail::kOn, std::memory_order_release);
    return true;
}

}  // namespace

bool detail::start() noexcept {
    static const bool started = open();
    return started && state.load(std::memory_order_relaxed) == kOn;
}

Lane lane(const void* key, const char* kind) noexcept {
    std::lock_guard lock(writer.mutex);
    if (writer.fd < 0) return 0;
    // Keys are numbered in order of first use, the null key (a default stream) first of all.
    std::size_t k = 0;
    if (key != nullptr) {
        k = 1;
        while (k < writer.keyCount && writer.keys[k] != key) ++k;
        if (k == kMaxLanes) {
            k = kMaxLanes - 1;  // past the last, every key shares it
        } else if (k == writer.keyCount) {
            writer.keys[writer.keyCount++] = key;
        }
    }
    std::size_t index = 0;
    std::size_t sibling = 0;  // lanes of the same key before this one
    for (; index < writer.laneCount; ++index) {
        if (writer.lanes[index].key != k) continue;
        if (std::strcmp(writer.lanes[index].kind, kind) == 0) break;
        ++sibling;
    }
    if (index == kMaxLanes) index = kMaxLanes - 1;
    const std::uint32_t tid = kLaneBase + static_cast<std::uint32_t>(index);
    if (index == writer.laneCount) {
        writer.lanes[writer.laneCount++] = {k, kind};
        char name[96];
        std::snprintf(name, sizeof name, "%s %zu", kind, k);
        metadataLocked("thread_name", tid, Arg("name", name));
        // After the threads, each key's lanes together.
        metadataLocked("thread_sort_index", tid, Arg("sort_index", 1000000 + 16 * k + sibling));
    }
    return tid;
}

void setLabel(const void* key, std::string_view name) noexcept {
    std::lock_guard lock(writer.mutex);
    if (writer.fd < 0) return;
    std::size_t i = 0;
    while (i < writer.labelCount && writer.labels[i].key != key) ++i;
    if (i == kMaxLabels) return;  // a program with more kernels than this names the first ones
    char* copy = strndup(name.data(), name.size());
    if (copy == nullptr) return;
    if (i == writer.labelCount) ++writer.labelCount;
    std::free(writer.labels[i].name);
    writer.labels[i] = {key, copy};
}

std::string_view label(const void* key) noexcept {
    std::lock_guard lock(writer.mutex);
    for (std::size_t i = 0; i < writer.labelCount; ++i)
        if (writer.labels[i].key == key) return writer.labels[i].name;
    return {};
}

void nameThread(std::string_view name, int sortIndex) noexcept {
    std::lock_guard lock(writer.mutex);
    if (writer.fd < 0) return;
    t_named = true;
    const auto tid = static_cast<std::uint32_t>(threadId());
    metadataLocked("thread_name", tid, Arg("name", name));
    metadataLocked("thread_sort_index", tid, Arg("sort_index", sortIndex));
}

void complete(std::string_view name, std::uint64_t begin, std::uint64_t end, Args args,
              Lane lane) noexcept {
    record(lane, [&](Line& line, std::uint32_t tid) {
        timed(head(line, 'X', name, tid), begin)
            .raw(",\"dur\":")
            .micros(end > begin ? end - begin : 0);
        line.raw(",").args(args).raw("}");
    });
}

void begin(std::string_view name, Args args) noexcept {
    const std::uint64_t ts = now();
    record(0, [&](Line& line, std::uint32_t tid) {
        timed(head(line, 'B', name, tid), ts).raw(",").args(args).raw("}");
    });
}

void end(Args args) noexcept {
    const std::uint64_t ts = now();
    record(0, [&](Line& line, std::uint32_t tid) {
        timed(head(line, 'E', "", tid), ts).raw(",").args(args).raw("}");
    });
}

void instant(std::string_view name, Args args, Lane lane) noexcept {
    const std::uint64_t ts = now();
    record(lane, [&](Line& line, std::uint32_t tid) {
        timed(head(line, 'i', name, tid), ts).raw(",\"s\":\"t\",").args(args).raw("}");
    });
}

void counter(std::string_view name, Args series) noexcept {
    const std::uint64_t ts = now();
    record(0, [&](Line& line, std::uint32_t tid) {
        timed(head(line, 'C', name, tid), ts).raw(",").args(series).raw("}");
    });
}

}  // namespace orvane::trace
