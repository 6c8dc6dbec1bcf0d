#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bench/opencl_peer.h"
#include "bench/report.h"
#include "bench/sampling.h"
#include "tools/plugin.h"

namespace bench {

// What every case works with.
struct Context {
    const Plugin& plugin;
    std::string kernelDir;
    OpenClPeer* pocl;     // null when no OpenCL CPU device was found
    uint32_t processors;  // P: logical processors, the backend's worker count
    Report& report;

    // The path of the host kernel library lib<name>.so.
    std::string library(const char* name) const { return kernelDir + "/lib" + name + ".so"; }
};

// Each case measures its peers side by side, checks every result, prints what it did and adds
// its rows to the report. A wrong result throws.
void runMemoryCase(Context& context);
void runLaunchCase(Context& context);
void runTriadCase(Context& context);
void runReduceCase(Context& context);
void runProcessorTimeCase(Context& context);
void runMappingsCase(Context& context);
void runRealKernelsCase(Context& context);

// The peers' runners, pinned as our workers are (each thread to one processor); only the
// peer's own process gets the setting, so it cannot move our launching thread.
Runner openmpRunner(std::function<double()> sample, std::string name = "openmp");
Runner poclRunner(std::function<double()> sample, std::string name = "pocl");

// Throws the report of a wrong result: a benchmark of a wrong answer is worthless.
[[noreturn]] void mismatch(const std::string& who, std::size_t index, double got, double want);

// Checks that each of the `count` counters is `expected` (each work-item counted every launch).
void checkCounts(const std::string& who, const int32_t* calls, std::size_t count, int32_t expected);

// Runs host code that reads or writes a peer's arrays between its runs: directly, or across a
// mapping of the OpenCL buffer over them for PoCL.
using HostAccess = std::function<void(const std::function<void()>&)>;
HostAccess directAccess();
HostAccess mappedAccess(OpenClPeer& pocl, cl_mem buffer, void* host, std::size_t bytes);

}  // namespace bench
