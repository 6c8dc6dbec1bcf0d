/*
 * Turns ORV_SIM_ environment variables into the Config the simulated platform is built from.
 * read_config reads the machine-wide settings with a Reader that has no device number, then calls
 * read_device for each device, whose own Reader lets a per-device variable override the general
 * one. Numbers that do not parse or are out of range are reported and replaced by the default.
 */
#include "config.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace orv::sim {

namespace {

// A larger DEVICES value is refused, not clamped: 65 gives the default of one device, not 64.
constexpr int max_devices = 64;

// Reads ORV_SIM_<device>_<key>, falling back to ORV_SIM_<key> (device -1: only the latter). A value
// that does not parse is reported on standard error and the default is used, so a mistyped test
// setting is visible.
class Reader {
public:
    explicit Reader(int device) : device_(device) {}

    std::string text(const char* key, const char* fallback) {
        const char* value = find(key);
        return value ? value : fallback;
    }

    // The whole text must be a decimal number within the bounds. Values outside them are not
    // clamped: SM_COUNT=0 yields the fallback 28, not the lower bound 1.
    long long integer(const char* key, long long fallback, long long low, long long high) {
        const char* value = find(key);
        if (!value) return fallback;
        errno = 0;
        char* end = nullptr;
        long long parsed = std::strtoll(value, &end, 10);
        if (errno || end == value || *end != '\0' || parsed < low || parsed > high)
            return ignored(value, fallback);
        return parsed;
    }

    // A byte count with an optional K, M or G suffix (powers of 1024).
    unsigned long long bytes(const char* key, unsigned long long fallback) {
        const char* value = find(key);
        if (!value) return fallback;
        errno = 0;
        char* end = nullptr;
        unsigned long long parsed = std::strtoull(value, &end, 10);
        int shift = 0;
        // *end is tested first because strchr also finds the terminating zero, which would make a
        // plain number look suffixed. "48K" parses as 48 with shift 10 and gives 49152.
        if (*end && std::strchr("KMG", *end) && end[1] == '\0') {
            shift = *end == 'K' ? 10 : *end == 'M' ? 20 : 30;
            ++end;
        }
        // The shifted result must fit 64 bits: ~0ull >> shift is the largest count that loses no
        // bits, 2^34 - 1 for G. Zero is refused as well.
        if (errno || end == value || *end != '\0' || value[0] == '-' || parsed == 0 ||
            parsed > (~0ull >> shift))
            return ignored(value, fallback);
        return parsed << shift;
    }

    // A compute capability written "major.minor".
    std::pair<int, int> capability(const char* key, std::pair<int, int> fallback) {
        const char* value = find(key);
        if (!value) return fallback;
        int major = 0, minor = 0;
        char tail = 0;
        // The %c catches trailing text: "8.6" converts two fields and passes, while "8.6x"
        // converts three and "8" one, so both are refused.
        if (std::sscanf(value, "%d.%d%c", &major, &minor, &tail) != 2 || major < 1 || minor < 0 ||
            minor > 9)
            return ignored(value, fallback);
        return {major, minor};
    }

private:
    const char* find(const char* key) {
        // The device's own variable wins even when its value is bad: a malformed ORV_SIM_1_MEMORY
        // leads to the default, not to ORV_SIM_MEMORY.
        if (device_ >= 0) {
            name_ = "ORV_SIM_" + std::to_string(device_) + "_" + key;
            if (const char* value = std::getenv(name_.c_str())) return value;
        }
        name_ = "ORV_SIM_" + std::string(key);
        return std::getenv(name_.c_str());
    }

    template <class T>
    T ignored(const char* value, T fallback) {
        std::fprintf(stderr, "orv-sim: ignoring %s=%s\n", name_.c_str(), value);
        return fallback;
    }

    int device_;
    std::string name_;  // the variable find() read last
};

DeviceConfig read_device(int index) {
    Reader env(index);
    DeviceConfig config{};
    cudaDeviceProp& p = config.properties;

    std::string name = env.text("NAME", "ORV Simulated GPU");
    // strncpy writes no terminator when it cuts a long name; the last byte, zeroed by config{}
    // above, ends the string.
    std::strncpy(p.name, name.c_str(), sizeof(p.name) - 1);
    // Makes uuids differ between devices: device 0 gets bytes 0x40 to 0x4F, device 1 gets 0x41 to
    // 0x50.
    for (int i = 0; i < 16; ++i) p.uuid.bytes[i] = static_cast<char>(0x40 + index + i);
    auto [major, minor] = env.capability("CC", {8, 6});
    p.major = major;
    p.minor = minor;
    p.totalGlobalMem = env.bytes("MEMORY", 8ull << 30);
    p.multiProcessorCount = int(env.integer("SM_COUNT", 28, 1, 1 << 16));
    p.warpSize = int(env.integer("WARP_SIZE", 32, 1, 1024));
    p.clockRate = int(env.integer("CLOCK_KHZ", 1500000, 1, 1 << 30));
    p.memoryClockRate = int(env.integer("MEMORY_CLOCK_KHZ", 7000000, 1, 1 << 30));
    p.memoryBusWidth = int(env.integer("BUS_WIDTH", 256, 1, 1 << 16));
    p.maxThreadsPerBlock = int(env.integer("MAX_THREADS_PER_BLOCK", 1024, 1, 1 << 16));
    p.sharedMemPerBlock = env.bytes("SHARED_PER_BLOCK", 48 << 10);
    // Keeps the opt-in limit from falling below the ordinary one: with SHARED_PER_BLOCK=128K and
    // no opt-in setting, the default 99K is raised to 128K.
    p.sharedMemPerBlockOptin =
        std::max<std::size_t>(p.sharedMemPerBlock, env.bytes("SHARED_PER_BLOCK_OPTIN", 99 << 10));
    p.regsPerBlock = int(env.integer("REGS_PER_BLOCK", 65536, 1, 1 << 24));
    config.gpu_utilization = unsigned(env.integer("GPU_UTILIZATION", 0, 0, 100));
    config.memory_utilization = unsigned(env.integer("MEMORY_UTILIZATION", 0, 0, 100));

    p.memPitch = 2147483647;
    p.maxThreadsDim[0] = std::min(p.maxThreadsPerBlock, 1024);
    p.maxThreadsDim[1] = std::min(p.maxThreadsPerBlock, 1024);
    p.maxThreadsDim[2] = std::min(p.maxThreadsPerBlock, 64);
    p.maxGridSize[0] = 2147483647;
    p.maxGridSize[1] = 65535;
    p.maxGridSize[2] = 65535;
    p.totalConstMem = 64 << 10;
    p.textureAlignment = 512;
    p.texturePitchAlignment = 32;
    p.deviceOverlap = 1;
    p.canMapHostMemory = 1;
    p.concurrentKernels = 1;
    p.pciBusID = index + 1;
    p.asyncEngineCount = 2;
    p.unifiedAddressing = 1;
    p.l2CacheSize = 4 << 20;
    p.maxThreadsPerMultiProcessor = 1536;
    p.streamPrioritiesSupported = 1;
    p.globalL1CacheSupported = 1;
    p.localL1CacheSupported = 1;
    p.sharedMemPerMultiprocessor = p.sharedMemPerBlockOptin + (1 << 10);
    p.regsPerMultiprocessor = p.regsPerBlock;
    p.managedMemory = 1;
    p.multiGpuBoardGroupID = index;
    p.singleToDoublePrecisionPerfRatio = 32;
    p.concurrentManagedAccess = 1;
    p.computePreemptionSupported = 1;
    p.canUseHostPointerForRegisteredMem = 1;
    p.cooperativeLaunch = 1;
    return config;
}

}  // namespace

Config read_config() {
    Reader env(-1);
    Config config;
    int count = int(env.integer("DEVICES", 1, 0, max_devices));
    // Device keeps a reference to the DeviceConfig it is built from, so this vector must not be
    // resized once devices exist.
    for (int i = 0; i < count; ++i) config.devices.push_back(read_device(i));
    config.runtime_version = int(env.integer("RUNTIME_VERSION", 12080, 0, 1 << 30));
    config.empty_ok = env.integer("EMPTY_OK", 0, 0, 1) == 1;
    config.failures = env.text("FAIL", "");
    return config;
}

}  // namespace orv::sim
