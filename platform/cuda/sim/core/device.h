#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "config.h"
#include "stream.h"

namespace orv::sim {

class Device;

// A driver context: the device work is issued to. The simulator keeps nothing else per
// context; modules, events and streams belong to the context's device.
struct Context {
    Device* device;
};

class Device {
public:
    Device(int index, const DeviceConfig& config);

    int index() const { return index_; }
    const DeviceConfig& config() const { return config_; }
    const cudaDeviceProp& properties() const { return config_.properties; }
    Context* primary() { return &primary_; }

    std::shared_ptr<Stream> create_stream();
    // The null stream, started on first use.
    std::shared_ptr<Stream> legacy_stream();
    // A retired stream whose worker has stopped.
    void forget(const Stream* stream);

    // Queues work on a stream of this device. The null stream's work waits for everything
    // queued before it on the device's other streams, and their later work waits for it.
    uint64_t submit(const std::shared_ptr<Stream>& stream, Work work);
    // Returns once all work queued on the device so far has finished.
    void synchronize();
    std::vector<std::shared_ptr<Stream>> streams() const;

private:
    const int index_;
    const DeviceConfig& config_;
    Context primary_;
    mutable std::mutex mutex_;
    std::shared_ptr<Stream> legacy_;
    std::vector<std::shared_ptr<Stream>> streams_;  // created ones, until their worker stops
};

}  // namespace orv::sim
