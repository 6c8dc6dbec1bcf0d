/*
 * Launches one kernel a set number of times straight on the platform: as plain launches, as one
 * replay of a captured graph, or between two events that time them. The constructor makes
 * everything the mode needs, so run() only issues work. Plain and captured runs return without
 * waiting for the stream, which is what synchronize() is for. hold() queues the gate kernel on the
 * same stream, so later work starts only when that kernel has ended; a timed run() would wait for
 * it too.
 */
#include "bench/gpu/direct_launch.h"

#include <stdexcept>

namespace bench::gpu {

namespace {

// Driver and runtime results alike: 0 is success.
void check(int result, const char* what) {
    if (result != 0)
        throw std::runtime_error(std::string(what) + " failed with code " + std::to_string(result));
}

}  // namespace

DirectLaunch::DirectLaunch(const Modules& modules, int commands, Mode mode)
    : commands_(commands), mode_(mode) {
    CUdevice device = 0;
    check(cuInit(0), "cuInit");
    check(cuDeviceGet(&device, 0), "cuDeviceGet");
    check(cuCtxCreate_v2(&context_, 0, device), "cuCtxCreate");
    check(cuModuleLoad(&module_, modules.countRuns.c_str()), "cuModuleLoad");
    check(cuModuleGetFunction(&kernel_, module_, "count_runs"), "cuModuleGetFunction");
    check(cuModuleLoad(&gateModule_, modules.waitFlag.c_str()), "cuModuleLoad");
    check(cuModuleGetFunction(&gateKernel_, gateModule_, "wait_flag"), "cuModuleGetFunction");
    check(cudaStreamCreate(&stream_), "cudaStreamCreate");
    if (mode == Mode::Captured) {
        // While the stream captures, launch() records its kernels instead of running them: with 16
        // commands the graph gets 16 kernel nodes, which a single cudaGraphLaunch replays.
        check(cudaStreamBeginCapture(stream_, cudaStreamCaptureModeGlobal),
              "cudaStreamBeginCapture");
        launch();
        check(cudaStreamEndCapture(stream_, &graph_), "cudaStreamEndCapture");
        check(cudaGraphInstantiate(&graphExec_, graph_, 0), "cudaGraphInstantiate");
    } else if (mode == Mode::Timed) {
        check(cudaEventCreate(&start_), "cudaEventCreate");
        check(cudaEventCreate(&end_), "cudaEventCreate");
    }
}

// The platform has no call here to unload a module or destroy a context; the process ends
// soon after.
DirectLaunch::~DirectLaunch() {
    // Which handles exist depends on the mode, so each is tested before it is destroyed.
    if (graphExec_ != nullptr) cudaGraphExecDestroy(graphExec_);
    if (graph_ != nullptr) cudaGraphDestroy(graph_);
    if (start_ != nullptr) cudaEventDestroy(start_);
    if (end_ != nullptr) cudaEventDestroy(end_);
    if (stream_ != nullptr) cudaStreamDestroy(stream_);
}

void DirectLaunch::launch() {
    for (int i = 0; i < commands_; ++i)
        check(cuLaunchKernel(kernel_, 1, 1, 1, 1, 1, 1, 0, stream_, params_, nullptr),
              "cuLaunchKernel");
}

void DirectLaunch::hold() {
    check(cuLaunchKernel(gateKernel_, 1, 1, 1, 1, 1, 1, 0, stream_, gateParams_, nullptr),
          "cuLaunchKernel");
}

void DirectLaunch::run() {
    switch (mode_) {
        case Mode::Direct:
            launch();
            break;
        case Mode::Captured:
            check(cudaGraphLaunch(graphExec_, stream_), "cudaGraphLaunch");
            break;
        case Mode::Timed:
            check(cudaEventRecord(start_, stream_), "cudaEventRecord");
            launch();
            check(cudaEventRecord(end_, stream_), "cudaEventRecord");
            // The elapsed time can be read only once both events have completed; without this wait
            // the query could answer "not ready", which check() turns into an exception.
            check(cudaEventSynchronize(end_), "cudaEventSynchronize");
            check(cudaEventElapsedTime(&elapsed_, start_, end_), "cudaEventElapsedTime");
            break;
    }
}

void DirectLaunch::synchronize() { check(cudaStreamSynchronize(stream_), "cudaStreamSynchronize"); }

}  // namespace bench::gpu
