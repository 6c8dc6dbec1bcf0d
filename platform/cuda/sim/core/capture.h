#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include "launch.h"
#include "status.h"
#include "stream.h"

namespace orv::sim {

class Device;
class Event;

using Launches = std::vector<std::shared_ptr<const Launch>>;

// How a capture restricts calls that are unsafe while it runs: a global capture forbids them
// to every thread, a thread-local one to the thread that began it, a relaxed one to nobody.
enum class CaptureMode { global = 0, per_thread = 1, relaxed = 2 };

// Work a stream records instead of running, between the beginning and the end of a capture.
struct Capture {
    uint64_t id;
    std::thread::id thread;  // that began it
    CaptureMode mode;
    bool invalidated = false;
    Launches launches;
};

// What a capture ended with: its kernel launches, in order.
struct Graph {
    Launches launches;
};

// An instantiated graph. Its launches run one after another, and one launch of the graph
// runs after the one before it, whichever streams they were queued on.
class GraphExec {
public:
    explicit GraphExec(Launches launches) : launches_(std::move(launches)) {}

    const Launches& launches() const { return launches_; }
    // Queues the graph's work on a stream.
    void submit(const std::shared_ptr<Stream>& stream);

private:
    const Launches launches_;
    std::mutex mutex_;
    std::optional<Dependency> previous_;
};

// Every capture of the process, and the rules for work that meets one. Each divert_* check
// answers nothing when the work is to run as usual, and otherwise the status its call returns
// (Success when the capture took the work).
class Captures {
public:
    Status begin(Stream& stream, CaptureMode mode);
    Status end(Stream& stream, std::unique_ptr<Graph>* graph);
    // Ends a capture without a graph: its stream was destroyed, or ending it failed.
    void drop(Stream& stream);
    // Work that failed to be queued on a capturing stream invalidates its capture.
    void invalidate(Stream& stream);

    std::optional<Status> divert_launches(Stream& stream, const Launches& launches);
    std::optional<Status> divert_record(Stream& stream, Event& event);
    std::optional<Status> divert_wait(Stream& stream, const Event& event);

    // Waiting for a stream, or for a whole device, while captures run there.
    std::optional<Status> check_stream_sync(Stream& stream);
    std::optional<Status> check_device_sync(Device& device);
    // Synchronous work issued through the device's null stream (copies, fills).
    std::optional<Status> check_legacy(Device& device);
    // Calls that captures forbid while they run (allocating and freeing memory).
    std::optional<Status> check_unsafe();

private:
    // The capturing streams of a device; needs mutex_.
    bool invalidate_device(Device& device);
    // The common path of work queued on `stream` while captures exist: legacy streams
    // invalidate their device's captures, a capturing stream hands its capture to `record`.
    template <class Record>
    std::optional<Status> divert(Stream& stream, Record&& record);

    std::mutex mutex_;
    std::atomic<int> active_{0};  // lets work skip the lock while nothing captures
    uint64_t next_id_ = 0;
    std::unordered_set<Stream*> capturing_;
};

}  // namespace orv::sim
