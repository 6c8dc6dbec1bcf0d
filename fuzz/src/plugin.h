// What the call-sequence driver needs to know of the plugin under test: its exported functions
// (resolved by name, as a host does; a function the plugin does not export stays null), the
// kernels it can load, and its own end-of-input checks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "orv/orv.h"

namespace orv::fuzz {

struct Api {
#define ORV_FUZZ_POINTER(name, params) name##_fn name = nullptr;
    ORV_EXPORTED_FUNCTIONS(ORV_FUZZ_POINTER)
#undef ORV_FUZZ_POINTER
};

// Resolves every exported function of the plugin linked into the program.
Api resolveApi();

// One argument of a kernel: a buffer of float elements or a 32-bit scalar.
enum class Param { Floats, Scalar };

// A kernel that a command may be run with: its parameters, and the rule that says which
// argument values and geometry it can run with without reading or writing outside its buffers.
struct KernelSignature {
    std::string library;  // path of the library or module that holds it
    std::string name;
    std::vector<Param> params;
    // The element count, from the scalar values, that every float buffer must hold; and how
    // many floats the buffer at `outIndex` needs per block along x (0: none).
    int countIndex = -1;
    int outIndex = -1;
    bool runnable = true;  // false: loaded and bound, never run (it waits or needs a layout)
};

struct Plugin {
    const char* name;
    std::vector<KernelSignature> kernels;
    bool releasesLibraries;     // orvReleaseLibrary and orvReleaseKernel give objects back
    bool streamsAreObjects;     // orvCreateStream makes an object (else it answers 0 every time)
    bool refusesLargeLaunches;  // the device refuses extents beyond its limits before running
    bool callerMemoryOnDevice;  // a buffer's caller memory is device memory it frees
    // Largest geometry a run may have before it is too slow for a fuzzer (work-items along x
    // are fibers on the host backend).
    uint64_t maxBlocks;
    uint32_t maxBlockX;
    // Called once all objects of an input are released: fails when the platform still holds
    // something (device memory, ...). Empty when there is nothing to check.
    void (*checkIdle)() = nullptr;
};

// The plugin's description, defined by each fuzzer.
const Plugin& plugin();

// Resolves the plugin's functions and loads what the driver needs; from LLVMFuzzerInitialize.
void startDriver(int32_t devices);

// Reports a fault of the plugin and aborts, so that libFuzzer keeps the input.
[[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace orv::fuzz
