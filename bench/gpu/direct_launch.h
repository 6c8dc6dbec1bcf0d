#pragma once

#include <cuda.h>
#include <cuda_runtime_api.h>

#include "bench/gpu/driver.h"

namespace bench::gpu {

// The peer: the same launches made straight on the platform, as a program that knows its
// kernel makes them: a context, the module, one stream, the parameter array built once; a
// graph captured from the launches; two events kept for timing.
class DirectLaunch : public Driver {
public:
    DirectLaunch(const Modules& modules, int commands, Mode mode);
    DirectLaunch(const DirectLaunch&) = delete;
    DirectLaunch& operator=(const DirectLaunch&) = delete;
    ~DirectLaunch() override;

    void run() override;
    void hold() override;
    void synchronize() override;
    double elapsedMilliseconds() override { return elapsed_; }

private:
    void launch();

    int commands_;
    Mode mode_;
    CUcontext context_ = nullptr;
    CUmodule module_ = nullptr;
    CUfunction kernel_ = nullptr;
    CUmodule gateModule_ = nullptr;
    CUfunction gateKernel_ = nullptr;
    cudaStream_t stream_ = nullptr;
    cudaGraph_t graph_ = nullptr;
    cudaGraphExec_t graphExec_ = nullptr;
    cudaEvent_t start_ = nullptr;
    cudaEvent_t end_ = nullptr;
    int64_t* countAt_ = &counter.value;
    void* params_[1] = {&countAt_};
    void* gateParams_[2] = {&gate.openAt, &gate.seenAt};
    float elapsed_ = 0;
};

}  // namespace bench::gpu
