/*
 * Loads driver modules and finds the functions in them, handing both out as identifiers. A load
 * selects the device, has the driver build the module and publishes its handle as a library;
 * getKernel looks that handle up again and publishes a function from it as a kernel, which
 * createCommand then takes. The property calls turn an identifier back into its handle and answer
 * from the handle or from the driver.
 */
#include <array>

#include "backends/gpu/cuda_log.h"
#include "backends/gpu/cuda_operations.h"
#include "backends/gpu/cuda_status.h"
#include "backends/gpu/cuda_trace.h"
#include "rt/property.h"

namespace orv::gpu {

namespace {

using rt::ObjectKind;

constexpr std::array<int64_t, 1> kLibraryKeys{OP_Value};
// The answer to OP_Keys. A property added to the switch in getKernelProperty has to be added here
// too, or callers that list the keys will not see it.
constexpr std::array<int64_t, 5> kKernelKeys{OP_Value, OP_CoreRegisterSize, OP_SIMDSize,
                                             OP_CoreMemorySize, OP_MaxThreadsPerBlock};

// Loads a module into the selected device's context and names it. Every call loads anew. A
// null image or a null or empty path is refused before the platform sees it.
template <class Load>
int32_t loadModule(CudaRuntime& runtime, int32_t device, bool given, Load&& load) {
    // Must come before the load: the driver puts a module into the calling thread's current
    // context, which this call sets.
    if (runtime.selectDevice(device) == nullptr) return ORV_InvalidDevice;
    if (!given) {
        CUDA_LOG(err, "createLibrary {}", "no module image or path given");
        return ORV_InvalidLibrary;
    }
    CUmodule module = nullptr;
    if (int32_t status = checkDriver(load(&module), ORV_InvalidLibrary)) return status;
    return runtime.publish(ObjectKind::Library, module);
}

int32_t kernelAttribute(CUfunction kernel, CUfunction_attribute attribute, void* value,
                        size_t* size) {
    // The driver writes an int, so the result lands here first; when the query fails, the caller's
    // value and size stay untouched.
    int result = 0;
    if (int32_t status =
            checkDriver(cuFuncGetAttribute(&result, attribute, kernel), ORV_InvalidKernel))
        return status;
    return rt::getPropertyInt(value, size, result);
}

}  // namespace

// No length comes with the image: the driver reads it from the image itself.
int32_t createLibrary(CudaRuntime& runtime, int32_t device, const void* image) {
    return loadModule(runtime, device, image != nullptr,
                      [&](CUmodule* module) { return cuModuleLoadData(module, image); });
}

int32_t createLibraryFromFile(CudaRuntime& runtime, int32_t device, const char* path) {
    // The null test has to stay first, since the second test reads the path's first character.
    return loadModule(runtime, device, path != nullptr && *path != '\0',
                      [&](CUmodule* module) { return cuModuleLoad(module, path); });
}

int32_t getLibraryProperty(CudaRuntime& runtime, int32_t library, int32_t property, void* value,
                           size_t* size) {
    CUmodule module = runtime.lookup<CUmodule>(library, ObjectKind::Library);
    if (module == nullptr) return ORV_InvalidLibrary;
    CUDA_LOG(info, "getLibraryProperty {}", property);
    switch (property) {
        case OP_Value:
            return rt::getPropertyInt(value, size, reinterpret_cast<intptr_t>(module));
        case OP_Keys:
            return rt::getPropertyKeys(value, size, kLibraryKeys);
        default:
            // An unknown property is an error here, whereas getCommandProperty answers ORV_Success
            // for one.
            return ORV_InvalidProperty;
    }
}

// Every call names the function anew, also for a name asked for before. A null name is
// refused before the platform sees it.
int32_t getKernel(CudaRuntime& runtime, int32_t library, const char* name) {
    CUmodule module = runtime.lookup<CUmodule>(library, ObjectKind::Library);
    if (module == nullptr) return ORV_InvalidLibrary;
    if (name == nullptr) {
        CUDA_LOG(err, "GetKernel {}", "no kernel name given");
        return ORV_InvalidKernel;
    }
    CUfunction function = nullptr;
    // The raw code is kept instead of going through checkDriver so that the log line can carry the
    // kernel name. Whatever the driver's reason, the caller gets ORV_InvalidKernel.
    const int result = resultCode(cuModuleGetFunction(&function, module, name));
    if (result != CUDA_SUCCESS) {
        CUDA_LOG(err, "GetKernel {} {}", name, driverErrorText(result));
        return ORV_InvalidKernel;
    }
    // Only the handle is published below, so the name is passed to the trace while both are at
    // hand.
    traceKernelName(function, name);
    return runtime.publish(ObjectKind::Kernel, function);
}

int32_t getKernelProperty(CudaRuntime& runtime, int32_t kernel, int32_t property, void* value,
                          size_t* size) {
    CUfunction function = runtime.lookup<CUfunction>(kernel, ObjectKind::Kernel);
    if (function == nullptr) return ORV_InvalidKernel;
    switch (property) {
        case OP_Value:
            return rt::getPropertyInt(value, size, reinterpret_cast<intptr_t>(function));
        case OP_Keys:
            return rt::getPropertyKeys(value, size, kKernelKeys);
        case OP_CoreMemorySize:
            // Counts the shared memory the kernel declares statically; the amount given to
            // finalizeCommand comes on top at launch.
            return kernelAttribute(function, CU_FUNC_ATTRIBUTE_SHARED_SIZE_BYTES, value, size);
        case OP_CoreRegisterSize:
            return kernelAttribute(function, CU_FUNC_ATTRIBUTE_NUM_REGS, value, size);
        case OP_SIMDSize:  // the block limit, as OP_MaxThreadsPerBlock: not a warp width
        case OP_MaxThreadsPerBlock:
            return kernelAttribute(function, CU_FUNC_ATTRIBUTE_MAX_THREADS_PER_BLOCK, value, size);
        default:
            return ORV_InvalidProperty;
    }
}

}  // namespace orv::gpu
