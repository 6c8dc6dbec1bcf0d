/*
 * Puts launches, graphs, event records and event waits on a stream, offering each to the capture
 * registry first. A status from the registry settles the call; only an empty answer lets the work
 * go to the device. The host waits ask the registry in the same way before they block.
 */
#include "work.h"

#include "platform.h"

namespace orv::sim {

Status queue_launch(const std::shared_ptr<Stream>& stream, std::shared_ptr<const Launch> launch) {
    if (&launch->device() != &stream->device()) return Status::InvalidHandle;
    if (auto status = platform().captures.divert_launches(*stream, {launch})) return *status;
    stream->device().submit(stream, {{}, [launch] { launch->run(); }});
    return Status::Success;
}

Status queue_graph(const std::shared_ptr<Stream>& stream, GraphExec& exec) {
    if (auto status = platform().captures.divert_launches(*stream, exec.launches())) return *status;
    exec.submit(stream);
    return Status::Success;
}

Status queue_record(const std::shared_ptr<Stream>& stream, Event& event) {
    if (&event.device() != &stream->device()) return Status::InvalidHandle;
    if (auto status = platform().captures.divert_record(*stream, event)) return *status;
    event.record(stream);
    return Status::Success;
}

Status queue_wait(const std::shared_ptr<Stream>& stream, const Event& event) {
    if (auto status = platform().captures.divert_wait(*stream, event)) return *status;
    // An event without a point makes the wait succeed with nothing queued. Otherwise the empty
    // item holds back the stream's later items until the point is done.
    if (auto point = event.point()) stream->device().submit(stream, {{*point}, [] {}});
    return Status::Success;
}

void drop_capture(const void* stream) {
    if (auto found = stream ? platform().streams.find(stream) : nullptr)
        platform().captures.drop(*found);
}

void invalidate_capture(const void* stream) {
    if (auto found = stream ? platform().streams.find(stream) : nullptr)
        platform().captures.invalidate(*found);
}

Status synchronize_stream(const std::shared_ptr<Stream>& stream) {
    if (auto status = platform().captures.check_stream_sync(*stream)) return *status;
    // The ticket is read once, so items queued during the wait do not prolong it.
    stream->wait(stream->last().ticket);
    return Status::Success;
}

Status synchronize_device(Device& device) {
    if (auto status = platform().captures.check_device_sync(device)) return *status;
    device.synchronize();
    return Status::Success;
}

}  // namespace orv::sim
