/*
 * Runs a stream's items in order on a detached worker thread. Callers append under the mutex and
 * receive a ticket; the worker takes items out, runs them with the mutex released and then
 * advances the completed count that waiters watch.
 */
#include "stream.h"

#include <thread>

#include "capture.h"
#include "device.h"

namespace orv::sim {

std::shared_ptr<Stream> Stream::start(Device& device, bool legacy) {
    std::shared_ptr<Stream> stream(new Stream(device, legacy));
    // Weak, so the stream does not own itself; last() turns it into the owning reference a
    // dependency carries.
    stream->self_ = stream;
    // Detached: the platform lives until the process ends and so do idle workers, as the
    // driver's own threads do; a retired stream's worker ends once its queue is empty.
    std::thread([stream] { stream->serve(); }).detach();
    return stream;
}

Stream::Stream(Device& device, bool legacy) : device_(device), legacy_(legacy) {}

Stream::~Stream() = default;

uint64_t Stream::queue(Work work) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
    work_ready_.notify_one();
    return ++submitted_;
}

Dependency Stream::last() const {
    std::lock_guard lock(mutex_);
    return {self_.lock(), submitted_};
}

void Stream::wait(uint64_t ticket) const {
    std::unique_lock lock(mutex_);
    work_done_.wait(lock, [&] { return completed_ >= ticket; });
}

bool Stream::busy() const {
    std::lock_guard lock(mutex_);
    return completed_ < submitted_;
}

void Stream::retire() {
    std::lock_guard lock(mutex_);
    retired_ = true;
    work_ready_.notify_one();
}

void Stream::serve() {
    for (;;) {
        Work work;
        {
            std::unique_lock lock(mutex_);
            work_ready_.wait(lock, [&] { return !queue_.empty() || retired_; });
            // Retirement alone does not end the loop: with two items left, both still run before
            // the empty queue breaks it.
            if (queue_.empty()) break;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        // The mutex is free here, so callers can keep queueing while another stream is awaited.
        for (const auto& dependency : work.after) dependency.stream->wait(dependency.ticket);
        work.run();
        std::lock_guard lock(mutex_);
        ++completed_;
        work_done_.notify_all();
    }
    device_.forget(this);
}

}  // namespace orv::sim
