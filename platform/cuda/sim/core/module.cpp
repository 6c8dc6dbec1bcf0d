/*
 * Loads simulated GPU modules, which are ELF shared objects for the host, and finds kernels in
 * them. A file or an in-memory image is first measured from its ELF headers, then written to a
 * memory file and opened with the dynamic loader. Kernels are looked up by name afterwards,
 * checked to be real descriptors of that very module, and remembered.
 */
#include "module.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "device.h"

namespace orv::sim {

namespace {

#if defined(__x86_64__)
constexpr uint16_t host_machine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t host_machine = EM_AARCH64;
#else
#error "the simulated GPU runs modules built for x86-64 or AArch64 hosts"
#endif

// Images larger than this are taken for a corrupt header rather than read.
constexpr std::size_t max_image = std::size_t(1) << 30;

// The size of an ELF shared object from its headers: the furthest of the section header
// table, the program header table and the segments' file contents.
Status image_size(const void* image, std::size_t* size) {
    // The image comes as a bare pointer with no length, so its size has to be worked out from what
    // the headers say.
    const auto* bytes = static_cast<const unsigned char*>(image);
    if (std::memcmp(bytes, ELFMAG, SELFMAG) != 0) return Status::InvalidImage;
    if (bytes[EI_CLASS] != ELFCLASS64 || bytes[EI_DATA] != ELFDATA2LSB) return Status::InvalidImage;
    // Copied out rather than read in place, as the image may not be aligned for the header type.
    Elf64_Ehdr header;
    std::memcpy(&header, image, sizeof header);
    if (header.e_type != ET_DYN) return Status::InvalidImage;
    // A well-formed object for another processor gets its own status, apart from a malformed one.
    if (header.e_machine != host_machine) return Status::NoBinaryForGpu;
    // Bounding the offset first keeps the sum below from wrapping; the count is only 16 bits wide.
    if (header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum == 0 ||
        header.e_phoff > max_image)
        return Status::InvalidImage;
    std::size_t end =
        std::max<std::size_t>(sizeof header, header.e_phoff + header.e_phnum * sizeof(Elf64_Phdr));
    // An offset of zero means there is no section header table.
    if (header.e_shoff && header.e_shoff < max_image)
        end = std::max<std::size_t>(
            end, header.e_shoff + std::size_t(header.e_shnum) * header.e_shentsize);
    // Program headers at 64, two of 56 bytes, end at 176. A segment at 4096 with 512 bytes moves
    // the end to 4608, and ten 64-byte section headers at 5000 set it to 5640, whichever is taken
    // first.
    for (int i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        std::memcpy(&segment, bytes + header.e_phoff + i * sizeof segment, sizeof segment);
        if (segment.p_offset > max_image || segment.p_filesz > max_image)
            return Status::InvalidImage;
        end = std::max<std::size_t>(end, segment.p_offset + segment.p_filesz);
    }
    if (end > max_image) return Status::InvalidImage;
    *size = end;
    return Status::Success;
}

// write may accept only part of the data, so this goes on from where it stopped. An interrupted
// call is retried; a write of nothing counts as failure, which keeps the loop from spinning.
bool write_all(int file, const void* bytes, std::size_t size) {
    const auto* at = static_cast<const char*>(bytes);
    while (size > 0) {
        ssize_t written = ::write(file, at, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        at += written;
        size -= std::size_t(written);
    }
    return true;
}

bool read_all(int file, std::vector<char>* contents) {
    char chunk[1 << 16];
    for (;;) {
        ssize_t got = ::read(file, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        contents->insert(contents->end(), chunk, chunk + got);
    }
}

}  // namespace

Device& Kernel::device() const { return module.device(); }

int Kernel::max_threads_per_block() const {
    int device_limit = device().properties().maxThreadsPerBlock;
    int own = descriptor.max_threads_per_block;
    // A limit of zero or less means the kernel sets none. On a device allowing 1024, an own limit
    // of 256 gives 256 and one of 2048 gives 1024.
    return own > 0 ? std::min(own, device_limit) : device_limit;
}

Status Module::load_file(Device& device, const char* path, std::shared_ptr<Module>* module) {
    int file = ::open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0) return Status::FileNotFound;
    std::vector<char> contents;
    bool read = read_all(file, &contents);
    ::close(file);
    if (!read) return Status::FileNotFound;
    // image_size reads a whole ELF header at once, so shorter files must be turned away first.
    if (contents.size() < sizeof(Elf64_Ehdr)) return Status::InvalidImage;
    std::size_t size = 0;
    if (auto status = image_size(contents.data(), &size); status != Status::Success) return status;
    // Headers that reach past the end of the file mean it was cut short.
    if (size > contents.size()) return Status::InvalidImage;
    return load_bytes(device, contents.data(), contents.size(), module);
}

Status Module::load_image(Device& device, const void* image, std::shared_ptr<Module>* module) {
    std::size_t size = 0;
    if (auto status = image_size(image, &size); status != Status::Success) return status;
    return load_bytes(device, image, size, module);
}

Status Module::load_bytes(Device& device, const void* bytes, std::size_t size,
                          std::shared_ptr<Module>* module) {
    int file = ::memfd_create("orv-sim-module", MFD_CLOEXEC);
    if (file < 0) return Status::OutOfMemory;
    if (!write_all(file, bytes, size)) {
        ::close(file);
        return Status::OutOfMemory;
    }
    // The loader knows the module by the memory file's path, so the file stays open for good:
    // its path must never name another module.
    std::string path = "/proc/self/fd/" + std::to_string(file);
    // RTLD_NOW makes an unresolved symbol fail the load here instead of a later launch. RTLD_LOCAL
    // keeps this module's symbols from resolving those of modules loaded later.
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        ::close(file);
        return Status::InvalidImage;
    }
    module->reset(new Module(device, library));
    return Status::Success;
}

Status Module::kernel(const char* name, std::shared_ptr<Kernel>* kernel) {
    // Held from lookup to insertion, so two threads asking for a new name at once get the same
    // kernel.
    std::lock_guard lock(mutex_);
    if (auto it = kernels_.find(name); it != kernels_.end()) {
        *kernel = it->second;
        return Status::Success;
    }
    void* symbol = ::dlsym(library_, name);
    if (!symbol) return Status::NotFound;
    // Only an object of this module of a descriptor's size with a descriptor's first word is
    // a kernel: dlsym also finds functions, other data and the names of the module's
    // dependencies.
    Dl_info info;
    void* entry_address = nullptr;
    void* holder = nullptr;
    link_map* own = nullptr;
    // Each dladdr1 call returns one extra item, so two are needed: the symbol's table entry and
    // the link map of the object holding it. dlinfo gives this module's own link map to compare
    // with.
    if (!::dladdr1(symbol, &info, &entry_address, RTLD_DL_SYMENT) || !entry_address ||
        ::dlinfo(library_, RTLD_DI_LINKMAP, &own) != 0 ||
        !::dladdr1(symbol, &info, &holder, RTLD_DL_LINKMAP))
        return Status::NotFound;
    const auto* entry = static_cast<const ElfW(Sym)*>(entry_address);
    // The size is checked before any descriptor field is read, so the reads below stay inside the
    // object.
    if (holder != own || ELF64_ST_TYPE(entry->st_info) != STT_OBJECT ||
        entry->st_size != sizeof(orv_sim_kernel))
        return Status::NotFound;
    const auto* descriptor = static_cast<const orv_sim_kernel*>(symbol);
    if (descriptor->magic != ORV_SIM_KERNEL_MAGIC || !descriptor->run ||
        descriptor->param_count > ORV_SIM_KERNEL_MAX_PARAMS)
        return Status::NotFound;
    *kernel = std::make_shared<Kernel>(Kernel{*this, *descriptor});
    // Only successes are remembered; a name that was not found is looked up afresh next time.
    kernels_.emplace(name, *kernel);
    return Status::Success;
}

}  // namespace orv::sim
