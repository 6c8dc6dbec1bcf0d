#pragma once

#include <memory>

#include "capture.h"
#include "event.h"
#include "launch.h"
#include "status.h"
#include "stream.h"

namespace orv::sim {

// Queueing work on a stream as the platform does, capture rules included: while the stream
// captures, the work is recorded into the capture instead of run.
Status queue_launch(const std::shared_ptr<Stream>& stream, std::shared_ptr<const Launch> launch);
Status queue_graph(const std::shared_ptr<Stream>& stream, GraphExec& exec);
Status queue_record(const std::shared_ptr<Stream>& stream, Event& event);
Status queue_wait(const std::shared_ptr<Stream>& stream, const Event& event);

// What failed calls leave on the capture of the stream a handle names, if it captures (the
// null handle names a legacy stream, which never does): a failed end has ended it; a failed
// call that queues work has invalidated it.
void drop_capture(const void* stream);
void invalidate_capture(const void* stream);

// Host waits.
Status synchronize_stream(const std::shared_ptr<Stream>& stream);
Status synchronize_device(Device& device);

}  // namespace orv::sim
