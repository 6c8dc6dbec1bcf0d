#include "backends/host/cpu_properties.h"

#include <cpuinfo.h>

#include <array>
#include <cstring>

#include "backends/host/cpu_names.h"
#include "rt/property.h"

namespace orv::host {

namespace {

constexpr std::array<int64_t, 5> kRuntimeKeys{OP_Name, OP_Type, OP_Vendor, OP_Size, OP_ID};
constexpr std::array<int64_t, 4> kDeviceKeys{OP_Name, OP_Type, OP_Architecture, OP_Size};

int32_t putString(void* value, size_t* size, const char* s) {
    return rt::getPropertyStr(value, size, s, std::strlen(s));
}

// The core of logical processor `index`, or null when cpuinfo has no description of it (it
// failed to initialise, or there is no such processor).
const cpuinfo_core* coreOf(const CpuRuntime& runtime, int32_t index) {
    if (!runtime.cpuinfoReady || index < 0 ||
        static_cast<uint32_t>(index) >= cpuinfo_get_processors_count())
        return nullptr;
    const cpuinfo_processor* processor = cpuinfo_get_processor(static_cast<uint32_t>(index));
    return processor ? processor->core : nullptr;
}

}  // namespace

// A processor description cpuinfo cannot give, or a value it has no name for, answers
// ORV_DeviceNotAvailable.
int32_t getRuntimeProperty(CpuRuntime& runtime, int32_t property, void* value, size_t* size) {
    switch (property) {
        case OP_Name:
        case OP_Type:
            return putString(value, size, "cpu");
        case OP_ID:
            return rt::getPropertyInt(value, size, 0);
        case OP_Size:
            return rt::getPropertyInt(value, size, 1);
        case OP_Vendor: {
            const cpuinfo_core* core = coreOf(runtime, 0);
            const char* name = core ? vendorName(core->vendor) : nullptr;
            return name ? putString(value, size, name) : ORV_DeviceNotAvailable;
        }
        case OP_Keys:
            return rt::getPropertyKeys(value, size, kRuntimeKeys);
        default:
            return ORV_InvalidProperty;
    }
}

// Identifiers that pass the device rule but name no logical processor have no architecture:
// OP_Architecture refuses them with ORV_InvalidDevice.
int32_t getDeviceProperty(CpuRuntime& runtime, int32_t device, int32_t property, void* value,
                          size_t* size) {
    if (!runtime.validDevice(device)) return ORV_InvalidDevice;
    switch (property) {
        case OP_Name:
        case OP_Type:
            return putString(value, size, "cpu");
        case OP_Size:
            if (!runtime.cpuinfoReady) return ORV_DeviceNotAvailable;
            return rt::getPropertyInt(value, size, cpuinfo_get_processors_count());
        case OP_Architecture: {
            if (!runtime.cpuinfoReady) return ORV_DeviceNotAvailable;
            const cpuinfo_core* core = coreOf(runtime, device);
            if (core == nullptr) return ORV_InvalidDevice;
            const char* name = uarchName(core->uarch);
            return name ? putString(value, size, name) : ORV_DeviceNotAvailable;
        }
        case OP_Keys:
            return rt::getPropertyKeys(value, size, kDeviceKeys);
        default:
            return ORV_InvalidProperty;
    }
}

}  // namespace orv::host
