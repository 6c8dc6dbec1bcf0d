#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "status.h"
#include "stream.h"

namespace orv::sim {

class Device;

// An event: the point in a stream that its last recording marks, and the time the stream
// reached it. A recording made while its stream was capturing marks no point; the event is
// then "captured" until it is recorded again outside a capture.
class Event : public std::enable_shared_from_this<Event> {
public:
    using Clock = std::chrono::steady_clock;

    // Creation flags, the same bits in both interfaces.
    static constexpr unsigned blocking_sync = 0x1;
    static constexpr unsigned disable_timing = 0x2;

    Event(Device& device, unsigned flags) : device_(device), flags_(flags) {}

    Device& device() const { return device_; }

    // Marks the current end of a stream of the event's device.
    void record(const std::shared_ptr<Stream>& stream);
    void captured(uint64_t capture);
    // The capture that made the last recording, 0 when it was made outside one.
    uint64_t capture() const;
    // The point the last recording marks, nothing when there is none to wait for.
    std::optional<Dependency> point() const;

    Status synchronize() const;
    static Status elapsed(const Event& start, const Event& end, float* milliseconds);

private:
    void reached(uint64_t generation);
    Status time(Clock::time_point* when) const;

    Device& device_;
    const unsigned flags_;
    mutable std::mutex mutex_;
    uint64_t generation_ = 0;  // counts recordings
    std::optional<Dependency> point_;
    uint64_t capture_ = 0;
    uint64_t reached_generation_ = 0;
    Clock::time_point reached_at_{};
};

}  // namespace orv::sim
