/*
 * Decides what becomes of work and waits that meet a capturing stream, and replays captured
 * launches as a graph. A capture lives on its stream from begin until end or drop, and capturing_
 * lists those streams so that device-wide checks can find them. In between, the divert functions
 * hand work to the capture or choose the status to return, while the check functions invalidate
 * captures that a call would break. The stream's capture, capturing_ and active_ change together
 * under mutex_; active_ is also read without it, to skip the lock when nothing captures.
 */
#include "capture.h"

#include "device.h"
#include "event.h"

namespace orv::sim {

// The lock spans both the submission and the update of previous_, so launches from several threads
// form one chain: the second waits for the first one's ticket, even on another stream.
void GraphExec::submit(const std::shared_ptr<Stream>& stream) {
    std::lock_guard lock(mutex_);
    // The closure holds its own copy of the launch list, so queued work stays valid if this object
    // is destroyed before it runs.
    Work work{{}, [launches = launches_] {
                  for (const auto& launch : launches) launch->run();
              }};
    if (previous_) work.after.push_back(*previous_);
    uint64_t ticket = stream->device().submit(stream, std::move(work));
    previous_ = Dependency{stream, ticket};
}

Status Captures::begin(Stream& stream, CaptureMode mode) {
    if (stream.legacy()) return Status::CaptureUnsupported;
    std::lock_guard lock(mutex_);
    if (stream.capture) return Status::IllegalState;
    // Made first and kept only once listed: a stream is never left capturing unlisted.
    std::unique_ptr<Capture> capture(
        new Capture{next_id_ + 1, std::this_thread::get_id(), mode, false, {}});
    // Inserting can throw, and nothing after it does, so a failure here leaves the stream, the id
    // and the count as they were.
    capturing_.insert(&stream);
    stream.capture = std::move(capture);
    // The first id is 1, because divert_wait takes 0 to mean an event that was not recorded in a
    // capture.
    ++next_id_;
    ++active_;
    return Status::Success;
}

Status Captures::end(Stream& stream, std::unique_ptr<Graph>* graph) {
    std::lock_guard lock(mutex_);
    if (!stream.capture) return Status::InvalidValue;
    // Checked before anything is moved, so a call from the wrong thread leaves the capture running
    // for its owner to end.
    if (stream.capture->mode != CaptureMode::relaxed &&
        stream.capture->thread != std::this_thread::get_id())
        return Status::CaptureWrongThread;
    // From here the capture is over whatever is returned; an invalidated one leaves *graph
    // untouched.
    auto capture = std::move(stream.capture);
    capturing_.erase(&stream);
    --active_;
    if (capture->invalidated) return Status::CaptureInvalidated;
    graph->reset(new Graph{std::move(capture->launches)});
    return Status::Success;
}

void Captures::drop(Stream& stream) {
    std::lock_guard lock(mutex_);
    if (!stream.capture) return;
    stream.capture.reset();
    capturing_.erase(&stream);
    --active_;
}

void Captures::invalidate(Stream& stream) {
    std::lock_guard lock(mutex_);
    if (stream.capture) stream.capture->invalidated = true;
}

// Also returns true when the captures it finds were already invalidated: the answer is whether the
// device has any, not whether one changed.
bool Captures::invalidate_device(Device& device) {
    bool any = false;
    for (Stream* stream : capturing_)
        if (&stream->device() == &device) {
            stream->capture->invalidated = true;
            any = true;
        }
    return any;
}

template <class Record>
std::optional<Status> Captures::divert(Stream& stream, Record&& record) {
    if (active_ == 0) return std::nullopt;
    std::lock_guard lock(mutex_);
    if (stream.legacy())
        return invalidate_device(stream.device()) ? std::optional(Status::CaptureImplicit)
                                                  : std::nullopt;
    if (!stream.capture) return std::nullopt;
    if (stream.capture->invalidated) return Status::CaptureInvalidated;
    // Runs with mutex_ held, so the callback must not call a locking method of this class; the
    // mutex is not recursive.
    record(*stream.capture);
    return Status::Success;
}

std::optional<Status> Captures::divert_launches(Stream& stream, const Launches& launches) {
    return divert(stream, [&](Capture& capture) {
        capture.launches.insert(capture.launches.end(), launches.begin(), launches.end());
    });
}

std::optional<Status> Captures::divert_record(Stream& stream, Event& event) {
    return divert(stream, [&](Capture& capture) { event.captured(capture.id); });
}

// Take an event recorded in capture 3. A stream in capture 3 gets Success and nothing is added;
// one in capture 4 is invalidated with CaptureIsolation; an ordinary stream gets CapturedEvent. An
// event recorded outside captures also breaks a capturing stream, but leaves an ordinary one to
// wait as usual.
std::optional<Status> Captures::divert_wait(Stream& stream, const Event& event) {
    uint64_t recorded_in = event.capture();
    if (active_ > 0) {
        std::lock_guard lock(mutex_);
        if (stream.legacy() && invalidate_device(stream.device())) return Status::CaptureImplicit;
        if (Capture* capture = stream.capture.get()) {
            if (capture->invalidated) return Status::CaptureInvalidated;
            // Order within one capture is the stream's own order; an event never recorded
            // stands for no work at all.
            if (recorded_in == capture->id || (!recorded_in && !event.point()))
                return Status::Success;
            capture->invalidated = true;
            return Status::CaptureIsolation;
        }
    }
    // Another stream would join the capture here; joining captures is not simulated.
    if (recorded_in) return Status::CapturedEvent;
    return std::nullopt;
}

std::optional<Status> Captures::check_stream_sync(Stream& stream) {
    if (active_ == 0) return std::nullopt;
    std::lock_guard lock(mutex_);
    if (stream.legacy())
        return invalidate_device(stream.device()) ? std::optional(Status::CaptureImplicit)
                                                  : std::nullopt;
    // Waiting for a stream that is not capturing leaves captures on other streams intact, unlike
    // waiting for the null stream or the device.
    if (!stream.capture) return std::nullopt;
    stream.capture->invalidated = true;
    return Status::CaptureUnsupported;
}

std::optional<Status> Captures::check_device_sync(Device& device) {
    if (active_ == 0) return std::nullopt;
    std::lock_guard lock(mutex_);
    return invalidate_device(device) ? std::optional(Status::CaptureUnsupported) : std::nullopt;
}

std::optional<Status> Captures::check_legacy(Device& device) {
    if (active_ == 0) return std::nullopt;
    std::lock_guard lock(mutex_);
    return invalidate_device(device) ? std::optional(Status::CaptureImplicit) : std::nullopt;
}

// The calling thread interacts with captures in global mode (nothing provided changes that):
// its own captures forbid unsafe calls unless relaxed, other threads' only when global.
std::optional<Status> Captures::check_unsafe() {
    if (active_ == 0) return std::nullopt;
    std::lock_guard lock(mutex_);
    bool forbidden = false;
    // The loop does not stop at the first match, since each capture that forbids the call must be
    // invalidated. If thread A holds a per_thread capture and B a global one, a call from A
    // invalidates both, and one from a third thread only B's.
    for (Stream* stream : capturing_) {
        Capture& capture = *stream->capture;
        bool own = capture.thread == std::this_thread::get_id();
        if ((own && capture.mode != CaptureMode::relaxed) ||
            (!own && capture.mode == CaptureMode::global)) {
            capture.invalidated = true;
            forbidden = true;
        }
    }
    return forbidden ? std::optional(Status::CaptureUnsupported) : std::nullopt;
}

}  // namespace orv::sim
