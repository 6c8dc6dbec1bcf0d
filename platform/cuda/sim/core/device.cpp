#include "device.h"

#include <algorithm>

namespace orv::sim {

Device::Device(int index, const DeviceConfig& config)
    : index_(index), config_(config), primary_{this} {}

std::shared_ptr<Stream> Device::create_stream() {
    auto stream = Stream::start(*this, false);
    std::lock_guard lock(mutex_);
    streams_.push_back(stream);
    return stream;
}

std::shared_ptr<Stream> Device::legacy_stream() {
    std::lock_guard lock(mutex_);
    if (!legacy_) legacy_ = Stream::start(*this, true);
    return legacy_;
}

void Device::forget(const Stream* stream) {
    std::lock_guard lock(mutex_);
    std::erase_if(streams_, [&](const auto& s) { return s.get() == stream; });
}

uint64_t Device::submit(const std::shared_ptr<Stream>& stream, Work work) {
    std::lock_guard lock(mutex_);
    if (stream->legacy()) {
        for (const auto& other : streams_)
            if (other->busy()) work.after.push_back(other->last());
    } else if (legacy_ && legacy_->busy()) {
        work.after.push_back(legacy_->last());
    }
    return stream->queue(std::move(work));
}

// Walks the streams by index instead of copying the list, so that waiting for the device needs
// no memory: cudaFree waits so, and must work when memory has run out. Walking from the back, a
// stream that stops meanwhile (and leaves the list) never makes the walk skip another.
void Device::synchronize() {
    auto at = [this](std::size_t i) {
        std::lock_guard lock(mutex_);
        return i < streams_.size() ? streams_[i] : i == streams_.size() ? legacy_ : nullptr;
    };
    std::size_t count;
    {
        std::lock_guard lock(mutex_);
        count = streams_.size();
    }
    for (std::size_t i = count + 1; i-- > 0;) {
        if (std::shared_ptr<Stream> stream = at(i)) stream->wait(stream->last().ticket);
    }
}

std::vector<std::shared_ptr<Stream>> Device::streams() const {
    std::lock_guard lock(mutex_);
    auto all = streams_;
    if (legacy_) all.push_back(legacy_);
    return all;
}

}  // namespace orv::sim
