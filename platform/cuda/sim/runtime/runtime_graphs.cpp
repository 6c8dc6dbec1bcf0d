/*
 * Records the work of a stream into a graph, turns the graph into an executable one and queues
 * that on a stream. The order is begin, end, instantiate, launch: end yields the graph handle that
 * instantiate reads, and instantiate yields the exec handle that launch needs. Graphs and execs
 * live in separate platform tables, so each kind of handle is destroyed by its own call. A stream
 * handle is resolved by stream_of, where null means the current device's null stream.
 */
#include "runtime_call.h"
#include "work.h"

namespace sim = orv::sim;
using sim::Function;
using sim::Status;

extern "C" {

cudaError_t cudaStreamBeginCapture(cudaStream_t stream, enum cudaStreamCaptureMode mode) {
    return sim::runtime(Function::cudaStreamBeginCapture, [&] {
        // The unsigned cast lets one comparison cover both ends: Relaxed is 2, so 3 is refused,
        // and so is -1, which becomes 4294967295.
        if (unsigned(mode) > unsigned(cudaStreamCaptureModeRelaxed)) return Status::InvalidValue;
        std::shared_ptr<sim::Stream> found;
        if (auto status = sim::stream_of(stream, &found); status != Status::Success) return status;
        return sim::platform().captures.begin(*found, sim::CaptureMode(mode));
    });
}

cudaError_t cudaStreamEndCapture(cudaStream_t stream, cudaGraph_t* pGraph) {
    return sim::runtime(
        Function::cudaStreamEndCapture,
        [&] {
            if (!pGraph) return Status::InvalidValue;
            std::shared_ptr<sim::Stream> found;
            if (auto status = sim::stream_of(stream, &found); status != Status::Success)
                return status;
            std::unique_ptr<sim::Graph> graph;
            Status status = sim::platform().captures.end(*found, &graph);
            // The table takes ownership of the graph, and the caller's handle is written on this
            // path alone; otherwise the unique_ptr frees whatever it holds on return.
            if (status == Status::Success)
                *pGraph = sim::platform().graphs.add<CUgraph_st>(std::move(graph));
            return status;
        },
        // A failed end still ends the capture, without a graph, unless the call had nowhere to
        // put one or came from a thread that may not end it.
        [&](int code) {
            if (!pGraph || code == int(Status::CaptureWrongThread)) return;
            sim::drop_capture(stream);
            *pGraph = nullptr;
        });
}

cudaError_t cudaGraphInstantiate(cudaGraphExec_t* pGraphExec, cudaGraph_t graph,
                                 unsigned long long flags) {
    return sim::runtime(Function::cudaGraphInstantiate, [&] {
        auto found = sim::platform().graphs.find(graph);
        // No flag is supported, so a nonzero value is refused along with a null output or an
        // unknown graph.
        if (!pGraphExec || !found || flags != 0) return Status::InvalidValue;
        *pGraphExec = sim::platform().execs.add<CUgraphExec_st>(
            std::make_shared<sim::GraphExec>(found->launches));
        return Status::Success;
    });
}

cudaError_t cudaGraphLaunch(cudaGraphExec_t graphExec, cudaStream_t stream) {
    return sim::runtime(
        Function::cudaGraphLaunch,
        [&] {
            // An unknown exec gives InvalidValue, and is reported ahead of a bad stream handle,
            // which gives InvalidHandle.
            auto exec = sim::platform().execs.find(graphExec);
            if (!exec) return Status::InvalidValue;
            std::shared_ptr<sim::Stream> found;
            if (auto status = sim::stream_of(stream, &found); status != Status::Success)
                return status;
            return sim::queue_graph(found, *exec);
        },
        [&](int) { sim::invalidate_capture(stream); });
}

cudaError_t cudaGraphExecDestroy(cudaGraphExec_t graphExec) {
    return sim::runtime(Function::cudaGraphExecDestroy, [&] {
        return sim::platform().execs.remove(graphExec) ? Status::Success : Status::InvalidValue;
    });
}

cudaError_t cudaGraphDestroy(cudaGraph_t graph) {
    return sim::runtime(Function::cudaGraphDestroy, [&] {
        return sim::platform().graphs.remove(graph) ? Status::Success : Status::InvalidValue;
    });
}
}
