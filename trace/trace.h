#pragma once

#include <time.h>

#include <atomic>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

// The timeline trace of a plugin, in the trace-event JSON format that timeline viewers open.
// ORVANE_TRACE_FILE turns it on; unset or empty, every hook is one load and a branch,
// and nothing is recorded or formatted. Every function here is safe from any thread and never
// throws; what cannot be recorded is dropped.
namespace orvane::trace {

// The plugin that links the writer ("host", "gpu"): each plugin defines it once. It goes into
// the file name, so that two plugins in one process never write one file.
extern const char* const kPluginName;

namespace detail {
enum : std::uint8_t { kUnknown, kOff, kOn };
extern std::atomic<std::uint8_t> state;
bool start() noexcept;
}  // namespace detail

// True while a trace is being written; the first call reads the environment. Off, this is one
// load (acquire, a plain load on x86: what open() set up is seen with the state) and a branch.
inline bool on() noexcept {
    const std::uint8_t s = detail::state.load(std::memory_order_acquire);
    if (s == detail::kOff) [[likely]]
        return false;
    return s == detail::kOn || detail::start();
}

// Nanoseconds of the monotonic clock, the time base of every event of both plugins.
inline std::uint64_t now() noexcept {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1000000000u +
           static_cast<std::uint64_t>(t.tv_nsec);
}

// One named value of an event's "args".
struct Arg {
    enum Kind : std::uint8_t { Int, Real, Text, Pointer };

    template <std::integral T>
    constexpr Arg(const char* k, T v) noexcept
        : key(k), kind(Int), number(static_cast<std::int64_t>(v)) {}
    constexpr Arg(const char* k, double v) noexcept : key(k), kind(Real), real(v) {}
    constexpr Arg(const char* k, std::string_view v) noexcept : key(k), kind(Text), text(v) {}
    constexpr Arg(const char* k, const char* v) noexcept
        : key(k), kind(Text), text(v ? std::string_view(v) : std::string_view("(null)")) {}
    constexpr Arg(const char* k, const void* v) noexcept : key(k), kind(Pointer), pointer(v) {}
    constexpr Arg() noexcept : key(""), kind(Int), number(0) {}

    const char* key;
    Kind kind;
    union {
        std::int64_t number;
        double real;
        std::string_view text;
        const void* pointer;
    };
};

using Args = std::span<const Arg>;

// Where an event goes: 0 is the calling thread; other lanes stand for what is not a thread
// (a GPU stream), made by lane().
using Lane = std::uint32_t;

// The lane of `kind` (a string literal) for `key` (a platform handle), named "<kind> <n>":
// keys are numbered in order of first use from 1, a null key is 0. Lanes are sorted after the
// threads, the lanes of one key together.
Lane lane(const void* key, const char* kind) noexcept;

// A name for a platform handle (a kernel function), looked up by label(); the latest wins, as
// handles are reused.
void setLabel(const void* key, std::string_view name) noexcept;
// The name, cut where an event line would cut it; valid until the calling thread's next
// label(), whatever other threads name meanwhile.
std::string_view label(const void* key) noexcept;

// Names the calling thread's lane and places it at `sortIndex` among the threads.
void nameThread(std::string_view name, int sortIndex) noexcept;

// A span ("X") from begin to end, in nanoseconds of now().
void complete(std::string_view name, std::uint64_t begin, std::uint64_t end, Args args,
              Lane lane = 0) noexcept;
// A span left open ("B") until end() on the same thread: a call that never returns still shows.
void begin(std::string_view name, Args args) noexcept;
void end(Args args) noexcept;
// A mark ("i") at one moment.
void instant(std::string_view name, Args args, Lane lane = 0) noexcept;
// Values of a counter track ("C"), one series per argument.
void counter(std::string_view name, Args series) noexcept;

inline void complete(std::string_view name, std::uint64_t b, std::uint64_t e,
                     std::initializer_list<Arg> args, Lane lane = 0) noexcept {
    complete(name, b, e, Args(args.begin(), args.size()), lane);
}
inline void begin(std::string_view name, std::initializer_list<Arg> args) noexcept {
    begin(name, Args(args.begin(), args.size()));
}
inline void end(std::initializer_list<Arg> args) noexcept { end(Args(args.begin(), args.size())); }
inline void instant(std::string_view name, std::initializer_list<Arg> args,
                    Lane lane = 0) noexcept {
    instant(name, Args(args.begin(), args.size()), lane);
}
inline void counter(std::string_view name, std::initializer_list<Arg> series) noexcept {
    counter(name, Args(series.begin(), series.size()));
}

// A span of the calling thread over the scope it lives in, with what add() gives it.
class Span {
public:
    explicit Span(std::string_view name) noexcept : name_(name), begin_(on() ? now() : 0) {}
    ~Span() {
        if (begin_ != 0) [[unlikely]]
            complete(name_, begin_, now(), Args(args_.items, count_));
    }
    Span(const Span&) = delete;
    Span& operator=(const Span&) = delete;

    bool active() const noexcept { return begin_ != 0; }
    std::uint64_t beginTime() const noexcept { return begin_; }
    void add(const Arg& arg) noexcept {
        if (begin_ != 0 && count_ < kMaxArgs) args_.items[count_++] = arg;
    }

private:
    static constexpr unsigned kMaxArgs = 8;
    // Left unmade: a span that is off writes nothing here.
    union Storage {
        Storage() noexcept {}
        Arg items[kMaxArgs];
    };
    std::string_view name_;
    std::uint64_t begin_;
    unsigned count_ = 0;
    Storage args_;
};

// An exported call on the calling thread: opened with the function's name (from the
// signature `function`, as std::source_location gives it) and its identifiers, closed with
// its result.
class CallSpan {
public:
    CallSpan(const char* function, std::initializer_list<Arg> ids) noexcept
        : open_(on() && open(function, Args(ids.begin(), ids.size()))) {}
    CallSpan(const CallSpan&) = delete;
    CallSpan& operator=(const CallSpan&) = delete;

    // Closes the span with `result` and hands it back.
    std::int32_t close(std::int32_t result) noexcept {
        if (open_) [[unlikely]]
            closeWith(result);
        return result;
    }

private:
    static bool open(const char* function, Args ids) noexcept;
    static void closeWith(std::int32_t result) noexcept;
    bool open_;
};

}  // namespace orvane::trace
