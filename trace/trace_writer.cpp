#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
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

#include "trace/writer.h"

namespace orvane::trace::detail {

constinit std::atomic<std::uint8_t> state{kUnknown};
constinit Writer writer;

namespace {
constinit thread_local int t_tid = 0;
constinit thread_local bool t_named = false;  // the calling thread's lane has its name
}  // namespace

int threadId() noexcept {
    if (t_tid == 0) t_tid = static_cast<int>(syscall(SYS_gettid));
    return t_tid;
}

namespace {

// With the lock held: turns tracing off for good and gives back what the writer holds. The
// file stays as it is.
void closeLocked() noexcept {
    state.store(kOff, std::memory_order_relaxed);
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

}  // namespace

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

namespace {

void appendLocked(std::string_view text) noexcept {
    if (writer.buffer == nullptr) return;
    if (writer.used + text.size() > kBufferSize && !flushLocked()) return;
    std::memcpy(writer.buffer + writer.used, text.data(), text.size());
    writer.used += text.size();
}

}  // namespace

void appendEventLocked(const Line& line) noexcept {
    if (writer.fd < 0 || line.overflowed()) return;
    appendLocked(line.view());
}

namespace {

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

}  // namespace

void metadataLocked(std::string_view what, std::uint32_t tid, Arg value) noexcept {
    Line line;
    head(line, 'M', what, tid).raw(",").args(Args(&value, 1)).raw("}");
    appendEventLocked(line);
}

namespace {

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
    forgetThreadBuffers();  // the events buffered for the parent stay the parent's
    closeLocked();
    writer.mutex.unlock();
}

// The file of this plugin: ORVANE_TRACE_FILE with `name` (the plugin's name, or that and the
// process identifier) put before the extension of its last component ("run.json" gives
// "run.host.json"), or after it when there is none.
std::string filePath(const char* pattern, const std::string& name) {
    std::string path(pattern);
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    const bool extension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    path.insert(extension ? dot : path.size(), "." + name);
    return path;
}

// A trace file is written by one process only. The writer holds an exclusive lock (flock) on
// it from opening to completion and empties it only once the lock is held: a file no process
// holds (left by an earlier run, also a killed one, whose lock went with it) is replaced, and a
// file another process is writing is left alone. The lock belongs to the open file, not to a
// process: a forked child closes its copy and the parent keeps the lock; a program it execs
// finds the file held. Opens `path` so; -1 with errno EWOULDBLOCK when another process holds
// it. Where the file system has no locks, the file is written without one.
int openExclusive(const char* path) noexcept {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    int error = 0;
    struct stat file {};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        error = EWOULDBLOCK;
    } else if (::fstat(fd, &file) != 0 || (S_ISREG(file.st_mode) && ::ftruncate(fd, 0) != 0)) {
        error = errno;
    }
    if (error == 0) return fd;
    ::close(fd);
    errno = error;
    return -1;
}

// Opens this process's trace file: the one ORVANE_TRACE_FILE names, or, while another process
// writes that one, "<name>.<pid>.json" beside it, said in one line on standard error.
bool openFileLocked(const char* pattern) {
    writer.fd = openExclusive(writer.path);
    if (writer.fd >= 0 || errno != EWOULDBLOCK) return writer.fd >= 0;
    char* own = strdup(
        filePath(pattern, std::string(kPluginName) + "." + std::to_string(writer.pid)).c_str());
    if (own == nullptr) {
        errno = ENOMEM;
        return false;
    }
    std::fprintf(stderr, "orvane: trace file %s is being written by another process; writing %s\n",
                 writer.path, own);
    std::free(writer.path);
    writer.path = own;
    writer.fd = openExclusive(writer.path);
    return writer.fd >= 0;
}

bool open() noexcept {
    const char* pattern = std::getenv("ORVANE_TRACE_FILE");
    if (pattern == nullptr || *pattern == '\0') {
        state.store(kOff, std::memory_order_relaxed);
        return false;
    }
    static Completion completion;
    std::lock_guard lock(writer.mutex);
    writer.pid = static_cast<int>(getpid());
    try {
        writer.path = strdup(filePath(pattern, kPluginName).c_str());
    } catch (...) {
    }
    writer.buffer = static_cast<char*>(std::malloc(kBufferSize));
    writer.labels = static_cast<Writer::Label*>(std::calloc(kMaxLabels, sizeof(Writer::Label)));
    if (writer.path == nullptr || writer.buffer == nullptr || writer.labels == nullptr) {
        failLocked("no memory for the trace", ENOMEM);
        return false;
    }
    bool opened = false;
    try {
        opened = openFileLocked(pattern);
    } catch (...) {
        errno = ENOMEM;
    }
    if (!opened) {
        failLocked(errno == EWOULDBLOCK ? "held by another process" : "cannot open", errno);
        return false;
    }
    if (pthread_key_create(&writer.threadExit, releaseBuffer) != 0) {
        failLocked("no thread key", EAGAIN);
        return false;
    }
    writer.keyMade = true;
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
    state.store(kOn, std::memory_order_release);
    return true;
}

}  // namespace

bool start() noexcept {
    static const bool started = open();
    return started && state.load(std::memory_order_relaxed) == kOn;
}

}  // namespace orvane::trace::detail

namespace orvane::trace {

using detail::Line;
using detail::writer;

void nameThread(std::string_view name, int sortIndex) noexcept {
    std::lock_guard lock(writer.mutex);
    if (writer.fd < 0) return;
    detail::t_named = true;
    const auto tid = static_cast<std::uint32_t>(detail::threadId());
    detail::metadataLocked("thread_name", tid, Arg("name", name));
    detail::metadataLocked("thread_sort_index", tid, Arg("sort_index", sortIndex));
}

void complete(std::string_view name, std::uint64_t begin, std::uint64_t end, Args args,
              Lane lane) noexcept {
    detail::record(lane, [&](Line& line, std::uint32_t tid) {
        detail::timed(detail::head(line, 'X', name, tid), begin)
            .raw(",\"dur\":")
            .micros(end > begin ? end - begin : 0);
        line.raw(",").args(args).raw("}");
    });
}

void begin(std::string_view name, Args args) noexcept {
    const std::uint64_t ts = now();
    detail::record(0, [&](Line& line, std::uint32_t tid) {
        detail::timed(detail::head(line, 'B', name, tid), ts).raw(",").args(args).raw("}");
    });
}

void end(Args args) noexcept {
    const std::uint64_t ts = now();
    detail::record(0, [&](Line& line, std::uint32_t tid) {
        detail::timed(detail::head(line, 'E', "", tid), ts).raw(",").args(args).raw("}");
    });
}

void instant(std::string_view name, Args args, Lane lane) noexcept {
    const std::uint64_t ts = now();
    detail::record(lane, [&](Line& line, std::uint32_t tid) {
        detail::timed(detail::head(line, 'i', name, tid), ts)
            .raw(",\"s\":\"t\",")
            .args(args)
            .raw("}");
    });
}

void counter(std::string_view name, Args series) noexcept {
    const std::uint64_t ts = now();
    detail::record(0, [&](Line& line, std::uint32_t tid) {
        detail::timed(detail::head(line, 'C', name, tid), ts).raw(",").args(series).raw("}");
    });
}

}  // namespace orvane::trace
