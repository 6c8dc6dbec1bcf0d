#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace orv::sim {

class Device;
class Stream;
struct Capture;

// A point in a stream's work: done once the stream has finished its ticket-th item.
struct Dependency {
    std::shared_ptr<Stream> stream;
    uint64_t ticket;
};

struct Work {
    std::vector<Dependency> after;  // waited for before `run` starts
    std::function<void()> run;
};

// An in-order queue of device work with one worker thread. Tickets number the queued items
// from 1; `completed` counts the finished ones, so a ticket is done when it is at most that.
class Stream {
public:
    // The worker holds the stream until it has been retired and has drained its queue.
    static std::shared_ptr<Stream> start(Device& device, bool legacy);
    ~Stream();

    Device& device() const { return device_; }
    // The device's null stream, which orders itself with the device's other streams.
    bool legacy() const { return legacy_; }

    uint64_t queue(Work work);
    Dependency last() const;
    void wait(uint64_t ticket) const;
    bool busy() const;
    // No more work will come: the worker finishes what is queued and stops.
    void retire();

    // The capture recording this stream's work, if any; guarded by the capture registry.
    std::unique_ptr<Capture> capture;

private:
    Stream(Device& device, bool legacy);
    void serve();

    Device& device_;
    const bool legacy_;
    mutable std::mutex mutex_;
    std::condition_variable work_ready_;
    mutable std::condition_variable work_done_;
    std::deque<Work> queue_;
    uint64_t submitted_ = 0;
    uint64_t completed_ = 0;
    bool retired_ = false;
    std::weak_ptr<Stream> self_;
};

}  // namespace orv::sim
