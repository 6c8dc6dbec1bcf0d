#pragma once

#include <CL/cl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/page_array.h"

namespace bench {

struct Context;
class OpenClPeer;

// How a kernel's loops run on the host: one after the other, or as an OpenMP loop with a
// static schedule (the same iterations in the same order within each).
enum class Loop { Sequential, OpenMp };

template <class Body>
void forEachIndex(Loop loop, int64_t count, Body&& body) {
    if (loop == Loop::OpenMp) {
#pragma omp parallel for schedule(static)
        for (int64_t i = 0; i < count; ++i) body(i);
    } else {
        for (int64_t i = 0; i < count; ++i) body(i);
    }
}

// A real numerical kernel as each peer runs it, on arrays shared by all of them. The harness
// (real_kernels_case.cpp) resets the arrays before every run, times one run of a peer and
// compares the result with the sequential loops' for equality: the inputs are chosen so that
// every peer's result is exact, or adds in the same order.
class RealKernel {
public:
    virtual ~RealKernel() = default;

    // The case's name, the problem's shape in it.
    virtual std::string name() const = 0;
    // How many times faster than the sequential loops ours must be; 0 for no target.
    virtual double wantedSpeedUp() const { return 0; }
    // Every array the kernel uses, its result last.
    virtual std::vector<PageArray<float>*> arrays() = 0;
    // The inputs as at the start and the outputs spoilt (NaN), so that a run that writes
    // nothing cannot pass.
    virtual void reset() = 0;

    virtual void runLoops(Loop loop) = 0;
    // Our schedule through the plugin, made once; a run drives it as a host would.
    virtual void prepareOurs(Context& context) = 0;
    virtual void runOurs() = 0;
    // The OpenCL kernels and their arguments, over `buffers` (one per array, in order).
    virtual void preparePocl(OpenClPeer& pocl, const std::vector<cl_mem>& buffers) = 0;
    // Enqueues the launches of one run and waits for them.
    virtual void runPocl(OpenClPeer& pocl) = 0;
};

std::unique_ptr<RealKernel> matrixProduct();
std::unique_ptr<RealKernel> matrixVectorRows();
std::unique_ptr<RealKernel> matrixVectorColumns();
std::unique_ptr<RealKernel> iteratedStencil();
std::unique_ptr<RealKernel> columnSums();

// Small integers in [-8, 7], a different sequence for each seed: sums and products of them
// stay exact in floats in any order.
void fillSmallIntegers(PageArray<float>& array, uint32_t seed);
// Every element NaN.
void spoil(PageArray<float>& array);

}  // namespace bench
