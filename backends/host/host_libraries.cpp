#include "backends/host/host_libraries.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include "backends/host/host_log.h"

namespace orv::host {

namespace {

using rt::ObjectKind;

const char* loaderError() {
    const char* text = dlerror();
    return text ? text : "unknown loader error";
}

// False when the loader describes `address` as a symbol that is not code (a data object, a
// descriptor of a module for another device): calling it would run data. An address no dynamic
// symbol covers is taken as code: an indirect function resolves to an implementation that is
// often local to its library.
bool isCode(void* address) {
    Dl_info info;
    void* entry = nullptr;
    if (dladdr1(address, &info, &entry, RTLD_DL_SYMENT) == 0 || entry == nullptr) return true;
    const auto* symbol = static_cast<const ElfW(Sym)*>(entry);
    const unsigned type = ELF64_ST_TYPE(symbol->st_info);
    return type == STT_FUNC || type == STT_GNU_IFUNC;
}

}  // namespace

// A null or empty path is refused: dlopen would hand back the main program, and a kernel
// lookup in it would search the whole process.
int32_t createLibraryFromFile(CpuRuntime& runtime, int32_t device, const char* path) {
    if (!runtime.validDevice(device)) return ORV_InvalidDevice;
    if (path == nullptr || *path == '\0') {
        CPU_LOG(err, "createLibraryFromFile {}", "no library path given");
        return ORV_InvalidLibrary;
    }
    void* handle = dlopen(path, RTLD_NOW);
    if (handle == nullptr) {
        CPU_LOG(err, "createLibraryFromFile {}", loaderError());
        return ORV_InvalidLibrary;
    }
    return runtime.publish(ObjectKind::Library, handle, [handle] { dlclose(handle); });
}

// Libraries load from files only.
int32_t createLibrary(CpuRuntime& runtime, int32_t device) {
    return runtime.validDevice(device) ? ORV_InvalidLibrary : ORV_InvalidDevice;
}

int32_t releaseLibrary(CpuRuntime& runtime, int32_t library) {
    void* handle = runtime.take<void>(library, ObjectKind::Library);
    if (handle == nullptr) return ORV_InvalidLibrary;
    dlclose(handle);
    return ORV_Success;
}

int32_t getKernel(CpuRuntime& runtime, int32_t library, const char* name) {
    CPU_LOG(info, "getKernel {} - {}", library, name ? name : "(null)");
    void* handle = runtime.lookup<void>(library, ObjectKind::Library);
    if (handle == nullptr) return ORV_InvalidProgram;
    if (name == nullptr) {
        CPU_LOG(err, "getKernel {}", "no kernel name given");
        return ORV_InvalidKernel;
    }
    dlerror();
    void* address = dlsym(handle, name);
    if (address == nullptr) {
        CPU_LOG(err, "getKernel {}", loaderError());
        return ORV_InvalidKernel;
    }
    if (!isCode(address)) {
        CPU_LOG(err, "getKernel {}: the symbol is not a function", name);
        return ORV_InvalidKernel;
    }
    return runtime.objects.acquire(ObjectKind::Kernel, address);
}

int32_t getKernelProperty(CpuRuntime& runtime, int32_t kernel) {
    return runtime.lookup<void>(kernel, ObjectKind::Kernel) ? ORV_InvalidProperty
                                                            : ORV_InvalidKernel;
}

int32_t releaseKernel(CpuRuntime& runtime, int32_t kernel) {
    return runtime.take<void>(kernel, ObjectKind::Kernel) ? ORV_Success : ORV_InvalidKernel;
}

}  // namespace orv::host
