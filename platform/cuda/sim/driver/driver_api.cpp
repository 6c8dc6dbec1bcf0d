// The exported driver functions: the argument and handle checks of each call, over the core.
#include <bit>

#include "cuda.h"
#include "platform.h"
#include "work.h"

namespace sim = orv::sim;
using sim::Function;
using sim::Status;

namespace {

// `driver` casts a Status number straight to CUresult, without a translation table. Each line here
// ties one shared code to the driver's own number, so a mismatch stops the build instead of
// handing callers the wrong error.
static_assert(int(Status::InvalidValue) == CUDA_ERROR_INVALID_VALUE);
static_assert(int(Status::OutOfMemory) == CUDA_ERROR_OUT_OF_MEMORY);
static_assert(int(Status::NotInitialized) == CUDA_ERROR_NOT_INITIALIZED);
static_assert(int(Status::NoDevice) == CUDA_ERROR_NO_DEVICE);
static_assert(int(Status::InvalidDevice) == CUDA_ERROR_INVALID_DEVICE);
static_assert(int(Status::InvalidImage) == CUDA_ERROR_INVALID_IMAGE);
static_assert(int(Status::InvalidContext) == CUDA_ERROR_INVALID_CONTEXT);
static_assert(int(Status::NoBinaryForGpu) == CUDA_ERROR_NO_BINARY_FOR_GPU);
static_assert(int(Status::FileNotFound) == CUDA_ERROR_FILE_NOT_FOUND);
static_assert(int(Status::InvalidHandle) == CUDA_ERROR_INVALID_HANDLE);
static_assert(int(Status::NotFound) == CUDA_ERROR_NOT_FOUND);
static_assert(int(Status::LaunchOutOfResources) == CUDA_ERROR_LAUNCH_OUT_OF_RESOURCES);
static_assert(int(Status::NotSupported) == CUDA_ERROR_NOT_SUPPORTED);
static_assert(int(Status::CaptureUnsupported) == CUDA_ERROR_STREAM_CAPTURE_UNSUPPORTED);
static_assert(int(Status::CaptureInvalidated) == CUDA_ERROR_STREAM_CAPTURE_INVALIDATED);
static_assert(int(Status::CaptureImplicit) == CUDA_ERROR_STREAM_CAPTURE_IMPLICIT);
static_assert(int(Status::CapturedEvent) == CUDA_ERROR_CAPTURED_EVENT);
static_assert(int(Status::Unknown) == CUDA_ERROR_UNKNOWN);

// Context creation flags: scheduling and host-mapping choices, accepted and not simulated.
constexpr unsigned context_flags = 0x1f;

// Runs a call's body through sim::call and turns the int it answers into a CUresult. The two
// Status numbers passed along are the codes for running out of memory and for an unknown failure.
// The cast also carries codes that no enumerator names: a planned failure with 950 reaches the
// caller as 950. `aftermath` receives the result code and by default does nothing.
template <class Body, class Aftermath = sim::NoAftermath>
CUresult driver(Function function, Body&& body, Aftermath&& aftermath = {}) {
    return static_cast<CUresult>(sim::call(function, std::forward<Body>(body),
                                           int(Status::OutOfMemory), int(Status::Unknown),
                                           std::forward<Aftermath>(aftermath)));
}

// For calls that work from a handle or an ordinal and so need no current context. Calls that do
// need one go through current_device, which tests the same flag itself.
Status initialized() {
    return sim::platform().driver_ready ? Status::Success : Status::NotInitialized;
}

// The device of the calling thread's current context.
Status current_device(sim::Device** device) {
    // Tested before the context, so a thread that calls before cuInit is told NotInitialized and
    // not InvalidContext. On either failure `*device` stays as it was.
    if (!sim::platform().driver_ready) return Status::NotInitialized;
    sim::Context* context = sim::thread_state().context;
    if (!context) return Status::InvalidContext;
    *device = context->device;
    return Status::Success;
}

// The stream a handle names; the null handle is the current context's null stream.
Status stream_of(CUstream handle, std::shared_ptr<sim::Stream>* stream) {
    // A real handle is looked up without asking for a current context, so a thread that has none
    // can still use it. The reference placed in `*stream` keeps the stream alive for the rest of
    // the call, even if its handle is removed meanwhile.
    if (handle) {
        *stream = sim::platform().streams.find(handle);
        return *stream ? Status::Success : Status::InvalidHandle;
    }
    // The null handle depends on the calling thread: the same call reaches different streams on
    // threads whose contexts belong to different devices, and fails with InvalidContext where
    // there is none.
    sim::Device* device = nullptr;
    if (auto status = current_device(&device); status != Status::Success) return status;
    *stream = device->legacy_stream();
    return Status::Success;
}

// `module` must stay a reference. Callers pass the load call and the pointer it fills as arguments
// of one call, and their order of evaluation is not fixed; a parameter taken by value could be
// copied while still null.
Status register_module(Status loaded, const std::shared_ptr<sim::Module>& module,
                       CUmodule* handle) {
    // The handle is written only after a successful load. The registry takes its own reference, so
    // the module outlives the caller's local pointer.
    if (loaded == Status::Success) *handle = sim::platform().modules.add<CUmod_st>(module);
    return loaded;
}

}  // namespace

extern "C" {

CUresult cuInit(unsigned int Flags) {
    return driver(Function::cuInit, [&] {
        sim::Platform& platform = sim::platform();
        // Bad flags are reported ahead of a missing device: cuInit(1) without devices answers
        // InvalidValue.
        if (Flags != 0) return Status::InvalidValue;
        if (platform.devices.empty() && !platform.config.empty_ok) return Status::NoDevice;
        // Set only once both checks have passed. Calling cuInit again just repeats the checks and
        // sets the flag again.
        platform.driver_ready = true;
        return Status::Success;
    });
}

CUresult cuDeviceGet(CUdevice* device, int ordinal) {
    return driver(Function::cuDeviceGet, [&] {
        if (auto status = initialized(); status != Status::Success) return status;
        if (!device) return Status::InvalidValue;
        // A CUdevice is the ordinal itself, not a registered handle, so later calls look the
        // device up again from the number they are given.
        if (!sim::platform().device(ordinal)) return Status::InvalidDevice;
        *device = ordinal;
        return Status::Success;
    });
}

CUresult cuDeviceGetAttribute(int* pi, CUdevice_attribute attrib, CUdevice dev) {
    return driver(Function::cuDeviceGetAttribute, [&] {
        if (auto status = initialized(); status != Status::Success) return status;
        if (!pi) return Status::InvalidValue;
        sim::Device* device = sim::platform().device(dev);
        if (!device) return Status::InvalidDevice;
        // The one attribute answered here; any other is refused. The device is checked first, so a
        // bad device with an unsupported attribute answers InvalidDevice.
        if (attrib != CU_DEVICE_ATTRIBUTE_MAX_SHARED_MEMORY_PER_BLOCK_OPTIN)
            return Status::InvalidValue;
        *pi = int(device->properties().sharedMemPerBlockOptin);
        return Status::Success;
    });
}

CUresult cuCtxCreate_v2(CUcontext* pctx, unsigned int flags, CUdevice dev) {
    return driver(Function::cuCtxCreate_v2, [&] {
        if (auto status = initialized(); status != Status::Success) return status;
        // Any bit outside the mask is refused: 0x20 & ~0x1f leaves 0x20 and fails, while 0x08
        // leaves 0 and passes.
        if (!pctx || (flags & ~context_flags)) return Status::InvalidValue;
        sim::Device* device = sim::platform().device(dev);
        if (!device) return Status::InvalidDevice;
        sim::Context* context = sim::platform().create_context(*device);
        sim::ThreadState& state = sim::thread_state();
        // The thread's contexts form a stack whose top is kept in `context` and the rest in
        // `below`. Creating A and then B gives context = B and below = [A]. The push is skipped
        // when nothing is current, so `below` gains no null entry.
        if (state.context) state.below.push_back(state.context);
        state.context = context;
        *pctx = reinterpret_cast<CUcontext>(context);
        return Status::Success;
    });
}

CUresult cuCtxPopCurrent_v2(CUcontext* pctx) {
    return driver(Function::cuCtxPopCurrent_v2, [&] {
        if (auto status = initialized(); status != Status::Success) return status;
        sim::ThreadState& state = sim::thread_state();
        if (!state.context) return Status::InvalidContext;
        // The popped context is reported only if the caller asks for it. It leaves this thread's
        // stack but is not destroyed here.
        if (pctx) *pctx = reinterpret_cast<CUcontext>(state.context);
        // Cleared first, so that popping the last context leaves the thread with none. After A and
        // B were created, the first pop makes A current, the second leaves nothing, and a third
        // answers InvalidContext.
        state.context = nullptr;
        if (!state.below.empty()) {
            state.context = state.below.back();
            state.below.pop_back();
        }
        return Status::Success;
    });
}

CUresult cuModuleLoad(CUmodule* module, const char* fname) {
    return driver(Function::cuModuleLoad, [&] {
        sim::Device* device = nullptr;
        // A module is loaded for one device, taken from the current context, so being initialized
        // is not enough here.
        if (auto status = current_device(&device); status != Status::Success) return status;
        if (!module || !fname) return Status::InvalidValue;
        std::shared_ptr<sim::Module> loaded;
        return register_module(sim::Module::load_file(*device, fname, &loaded), loaded, module);
    });
}

CUresult cuModuleLoadData(CUmodule* module, const void* image) {
    return driver(Function::cuModuleLoadData, [&] {
        sim::Device* device = nullptr;
        if (auto status = current_device(&device); status != Status::Success) return status;
        if (!module || !image) return Status::InvalidValue;
        std::shared_ptr<sim::Module> loaded;
        return register_module(sim::Module::load_image(*device, image, &loaded), loaded, module);
    });
}

CUresult cuModuleGetFunction(CUfunction* hfunc, CUmodule hmod, const char* name) {
    return driver(Function::cuModuleGetFunction, [&] {
        if (auto status = initialized(); status != Status::Success) return status;
        if (!hfunc || !name) return Status::InvalidValue;
        // Holding the module by shared pointer keeps it alive through the kernel lookup, whatever
        // happens to its handle on another thread.
        auto module = sim::platform().modules.find(hmod);
        if (!module) return Status::InvalidHandle;
        std::shared_ptr<sim::Kernel> kernel;
        // The module's own status is passed on and `*hfunc` stays unwritten. On success the kernel
        // gets a handle made from its address, so the same kernel object gives the same handle
        // again.
        if (auto status = module->kernel(name, &kernel); status != Status::Success) return status;
        *hfunc = sim::platform().kernels.add<CUfunc_st>(kernel);
        return Status::Success;
    });
}

CUresult cuFuncGetAttribute(int* pi, CUfunction_attribute attrib, CUfunction hfunc) {
    return driver(Function::cuFuncGetAttribute, [&] {
        if (auto status = initialized(); status != Status::Success) return status;
        if (!pi) return Status::InvalidValue;
        auto kernel = sim::platform().kernels.find(hfunc);
        if (!kernel) return Status::InvalidHandle;
        switch (attrib) {
            // Asked through a method and not read from the descriptor, where 0 stands for the
            // device's limit.
            case CU_FUNC_ATTRIBUTE_MAX_THREADS_PER_BLOCK:
                *pi = kernel->max_threads_per_block();
                return Status::Success;
            case CU_FUNC_ATTRIBUTE_SHARED_SIZE_BYTES:
                *pi = kernel->descriptor.static_shared_bytes;
                return Status::Success;
            case CU_FUNC_ATTRIBUTE_NUM_REGS:
                *pi = kernel->descriptor.num_regs;
                return Status::Success;
            default:  // the platform's header lists more attributes than are simulated
                return Status::InvalidValue;
        }
    });
}

CUresult cuLaunchKernel(CUfunction f, unsigned int gridDimX, unsigned int gridDimY,
                        unsigned int gridDimZ, unsigned int blockDimX, unsigned int blockDimY,
                        unsigned int blockDimZ, unsigned int sharedMemBytes, CUstream hStream,
                        void** kernelParams, void** extra) {
    return driver(
        Function::cuLaunchKernel,
        [&] {
            if (auto status = initialized(); status != Status::Success) return status;
            auto kernel = sim::platform().kernels.find(f);
            if (!kernel) return Status::InvalidHandle;
            sim::Geometry geometry{
                {gridDimX, gridDimY, gridDimZ}, {blockDimX, blockDimY, blockDimZ}, sharedMemBytes};
            std::shared_ptr<const sim::Launch> launch;
            // The launch is prepared before the stream is resolved, so an error in geometry or
            // parameters wins over a bad stream handle, and nothing has been queued by then. The
            // parameters are copied into the launch, which lets the caller reuse its arrays once
            // the call returns.
            if (auto status = sim::Launch::prepare(kernel, geometry, kernelParams, extra, &launch);
                status != Status::Success)
                return status;
            std::shared_ptr<sim::Stream> stream;
            if (auto status = stream_of(hStream, &stream); status != Status::Success) return status;
            return sim::queue_launch(stream, std::move(launch));
        },
        [&](int) { sim::invalidate_capture(hStream); });
}

CUresult cuEventCreate(CUevent* phEvent, unsigned int Flags) {
    return driver(Function::cuEventCreate, [&] {
        sim::Device* device = nullptr;
        if (auto status = current_device(&device); status != Status::Success) return status;
        // Only these two flags are accepted, alone or together. Flags = 4, the interprocess flag,
        // leaves a bit outside the mask and is refused.
        if (!phEvent || (Flags & ~unsigned(CU_EVENT_BLOCKING_SYNC | CU_EVENT_DISABLE_TIMING)))
            return Status::InvalidValue;
        *phEvent =
            sim::platform().events.add<CUevent_st>(std::make_shared<sim::Event>(*device, Flags));
        return Status::Success;
    });
}

CUresult cuEventRecord(CUevent hEvent, CUstream hStream) {
    return driver(
        Function::cuEventRecord,
        [&] {
            if (auto status = initialized(); status != Status::Success) return status;
            auto event = sim::platform().events.find(hEvent);
            if (!event) return Status::InvalidHandle;
            std::shared_ptr<sim::Stream> stream;
            if (auto status = stream_of(hStream, &stream); status != Status::Success) return status;
            return sim::queue_record(stream, *event);
        },
        [&](int) { sim::invalidate_capture(hStream); });
}

CUresult cuEventSynchronize(CUevent hEvent) {
    return driver(Function::cuEventSynchronize, [&] {
        if (auto status = initialized(); status != Status::Success) return status;
        // The local reference keeps the event alive during the wait, so another thread may destroy
        // its handle meanwhile. The registry's lock is released before the wait begins and does
        // not block other event calls.
        auto event = sim::platform().events.find(hEvent);
        return event ? event->synchronize() : Status::InvalidHandle;
    });
}

CUresult cuEventDestroy_v2(CUevent hEvent) {
    return driver(Function::cuEventDestroy_v2, [&] {
        if (auto status = initialized(); status != Status::Success) return status;
        // Removal drops the registry's reference; the event itself goes once no one else holds it.
        // Destroying the same handle a second time finds nothing and answers InvalidHandle.
        return sim::platform().events.remove(hEvent) ? Status::Success : Status::InvalidHandle;
    });
}

// The code is read as the integer it is, which may be one that no enumerator names.
CUresult cuGetErrorString(CUresult error, const char** pStr) {
    const int code = std::bit_cast<int>(error);
    return driver(Function::cuGetErrorString, [&] {
        // There is no check for initialization, so messages can be had before cuInit, including
        // the one for its own failure.
        if (!pStr) return Status::InvalidValue;
        *pStr = sim::status_text(code, sim::Library::driver);
        // For a code the driver lacks, `*pStr` has already been set to null when InvalidValue is
        // answered. Code 301 has a driver message, while 21 belongs to the runtime alone and is
        // refused.
        return *pStr ? Status::Success : Status::InvalidValue;
    });
}
}
