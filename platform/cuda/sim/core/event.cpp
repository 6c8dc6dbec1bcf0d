/*
 * Tracks where in a stream an event was last recorded and when the stream got there. Recording
 * queues a small piece of work that reports back through reached, and waiting is done on that
 * work's ticket. The generation number ties each report to its recording, so times are given only
 * for the newest one.
 */
#include "event.h"

#include "device.h"

namespace orv::sim {

void Event::record(const std::shared_ptr<Stream>& stream) {
    // Held across the submission so that a concurrent wait sees the recording whole.
    std::lock_guard lock(mutex_);
    uint64_t generation = ++generation_;
    capture_ = 0;
    // The queued work holds this reference, so the event outlives its handle until the stream has
    // run the work.
    auto self = shared_from_this();
    uint64_t ticket =
        device_.submit(stream, {{}, [self, generation] { self->reached(generation); }});
    point_ = Dependency{stream, ticket};
}

void Event::captured(uint64_t capture) {
    std::lock_guard lock(mutex_);
    ++generation_;
    point_.reset();
    capture_ = capture;
}

uint64_t Event::capture() const {
    std::lock_guard lock(mutex_);
    return capture_;
}

std::optional<Dependency> Event::point() const {
    std::lock_guard lock(mutex_);
    return point_;
}

void Event::reached(uint64_t generation) {
    auto now = Clock::now();
    std::lock_guard lock(mutex_);
    // An older recording reached late on another stream must not overwrite a newer one.
    if (generation < reached_generation_) return;
    reached_generation_ = generation;
    reached_at_ = now;
}

Status Event::synchronize() const {
    auto point = this->point();
    if (capture()) return Status::CapturedEvent;
    // Waits on a copy of the point without holding the mutex: the stream's worker needs that mutex
    // in reached, and would otherwise never finish.
    if (point) point->stream->wait(point->ticket);
    return Status::Success;
}

Status Event::time(Clock::time_point* when) const {
    std::lock_guard lock(mutex_);
    if (flags_ & disable_timing) return Status::InvalidHandle;
    if (capture_) return Status::CapturedEvent;
    if (generation_ == 0) return Status::InvalidHandle;
    // After a second recording generation_ is 2; while only the first has been reached, the time
    // is not ready.
    if (reached_generation_ != generation_) return Status::NotReady;
    *when = reached_at_;
    return Status::Success;
}

Status Event::elapsed(const Event& start, const Event& end, float* milliseconds) {
    Clock::time_point from, to;
    if (auto status = start.time(&from); status != Status::Success) return status;
    if (auto status = end.time(&to); status != Status::Success) return status;
    *milliseconds = std::chrono::duration<float, std::milli>(to - from).count();
    return Status::Success;
}

}  // namespace orv::sim
