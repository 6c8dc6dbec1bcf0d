/*
 * Creates and destroys streams and events, queues event records and waits on streams, and blocks
 * the caller until work is done. Handles are looked up in the platform's stream and event tables,
 * and the object found is passed to the queueing and waiting functions. Calls that queue on or
 * synchronize a named stream also carry an aftermath that invalidates the capture on that stream.
 * To time work, an event is recorded before it and another after it, and the two are then
 * compared.
 */
#include "runtime_call.h"
#include "work.h"

namespace sim = orv::sim;
using sim::Function;
using sim::Status;

namespace {

Status create_event(cudaEvent_t* event, unsigned flags) {
    // Any bit outside the two accepted flags is refused: with values 1 and 2, a flags word of 3
    // passes, while 4 leaves a bit after masking and fails.
    if (!event || (flags & ~unsigned(cudaEventBlockingSync | cudaEventDisableTiming)))
        return Status::InvalidValue;
    // The event is tied to the device current at creation, so a thread without a device cannot
    // make one.
    sim::Device* device = nullptr;
    if (auto status = sim::current_device(&device); status != Status::Success) return status;
    *event = sim::platform().events.add<CUevent_st>(std::make_shared<sim::Event>(*device, flags));
    return Status::Success;
}

}  // namespace

extern "C" {

cudaError_t cudaStreamCreate(cudaStream_t* pStream) {
    return sim::runtime(Function::cudaStreamCreate, [&] {
        if (!pStream) return Status::InvalidValue;
        sim::Device* device = nullptr;
        if (auto status = sim::current_device(&device); status != Status::Success) return status;
        *pStream = sim::platform().streams.add<CUstream_st>(device->create_stream());
        return Status::Success;
    });
}

cudaError_t cudaStreamDestroy(cudaStream_t stream) {
    return sim::runtime(Function::cudaStreamDestroy, [&] {
        // The null stream cannot be destroyed: a null handle becomes a null result here and is
        // answered like an unknown one.
        auto removed = stream ? sim::platform().streams.remove(stream) : nullptr;
        if (!removed) return Status::InvalidHandle;
        // The handle has already left the table, so new lookups miss it; the local pointer keeps
        // the stream alive while its capture is dropped and it is retired.
        sim::platform().captures.drop(*removed);
        // The call returns at once; the stream's queued work still runs, then it goes.
        removed->retire();
        return Status::Success;
    });
}

cudaError_t cudaStreamSynchronize(cudaStream_t stream) {
    return sim::runtime(
        Function::cudaStreamSynchronize,
        [&] {
            // This shared pointer holds the stream during the wait, even if another thread
            // destroys its handle meanwhile.
            std::shared_ptr<sim::Stream> found;
            if (auto status = sim::stream_of(stream, &found); status != Status::Success)
                return status;
            return sim::synchronize_stream(found);
        },
        [&](int) { sim::invalidate_capture(stream); });
}

cudaError_t cudaDeviceSynchronize(void) {
    return sim::runtime(Function::cudaDeviceSynchronize, [&] {
        sim::Device* device = nullptr;
        if (auto status = sim::current_device(&device); status != Status::Success) return status;
        // Names no stream, so unlike cudaStreamSynchronize it has no aftermath; the status of the
        // device-wide wait is the answer.
        return sim::synchronize_device(*device);
    });
}

cudaError_t cudaStreamWaitEvent(cudaStream_t stream, cudaEvent_t event, unsigned int flags) {
    return sim::runtime(
        Function::cudaStreamWaitEvent,
        [&] {
            if (flags != 0) return Status::InvalidValue;
            // The event is resolved before the stream, so nothing is queued unless both handles
            // are good.
            auto found_event = sim::platform().events.find(event);
            if (!found_event) return Status::InvalidHandle;
            std::shared_ptr<sim::Stream> found;
            if (auto status = sim::stream_of(stream, &found); status != Status::Success)
                return status;
            return sim::queue_wait(found, *found_event);
        },
        [&](int) { sim::invalidate_capture(stream); });
}

cudaError_t cudaEventCreate(cudaEvent_t* event) {
    return sim::runtime(Function::cudaEventCreate,
                        [&] { return create_event(event, cudaEventDefault); });
}

cudaError_t cudaEventCreateWithFlags(cudaEvent_t* event, unsigned int flags) {
    return sim::runtime(Function::cudaEventCreateWithFlags,
                        [&] { return create_event(event, flags); });
}

cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream) {
    return sim::runtime(
        Function::cudaEventRecord,
        [&] {
            // Same order as in cudaStreamWaitEvent: an unknown event is reported without the
            // stream being looked at.
            auto found_event = sim::platform().events.find(event);
            if (!found_event) return Status::InvalidHandle;
            std::shared_ptr<sim::Stream> found;
            if (auto status = sim::stream_of(stream, &found); status != Status::Success)
                return status;
            return sim::queue_record(found, *found_event);
        },
        [&](int) { sim::invalidate_capture(stream); });
}

cudaError_t cudaEventSynchronize(cudaEvent_t event) {
    return sim::runtime(Function::cudaEventSynchronize, [&] {
        auto found = sim::platform().events.find(event);
        // Needs no current device, since the event itself does the waiting, and its status is
        // passed on unchanged.
        return found ? found->synchronize() : Status::InvalidHandle;
    });
}

cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end) {
    return sim::runtime(Function::cudaEventElapsedTime, [&] {
        if (!ms) return Status::InvalidValue;
        auto first = sim::platform().events.find(start);
        auto last = sim::platform().events.find(end);
        // Both events must exist before they are compared; whether a time can be given is left to
        // elapsed, whose status is returned.
        if (!first || !last) return Status::InvalidHandle;
        return sim::Event::elapsed(*first, *last, ms);
    });
}

cudaError_t cudaEventDestroy(cudaEvent_t event) {
    return sim::runtime(Function::cudaEventDestroy, [&] {
        // Removal reports whether the handle was in the table, so an unknown handle gives
        // InvalidHandle here, where the graph calls give InvalidValue.
        return sim::platform().events.remove(event) ? Status::Success : Status::InvalidHandle;
    });
}
}
