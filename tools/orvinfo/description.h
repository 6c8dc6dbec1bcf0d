#pragma once

// What orvinfo learns from one plugin: every property of its runtime and of each device, read
// through the property-output rule, and for a host processor what the machine itself says.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/plugin.h"

namespace orvinfo {

// How a value is handed back.
enum class Form { Integer, Real, String };
Form formOf(int32_t property);

struct Property {
    int32_t id;
    int32_t status;  // negative when the object could not answer
    std::string text;
    int64_t integer = 0;
    double real = 0;
};
using Properties = std::vector<Property>;

// The machine under a host plugin's device, from /proc; empty or 0 where it cannot be read.
struct Machine {
    std::string processorModel;
    int64_t memoryBytes = 0;
};

struct Device {
    int32_t index = 0;
    Properties properties;
    bool host = false;  // the device is the host processor (type "cpu"): `machine` is filled
    Machine machine;
};

struct Description {
    std::string path;
    std::vector<const char*> absent;
    Properties runtime;
    std::vector<Device> devices;
    bool gpu = false;  // the runtime's type is "gpu"
};

// The plugin's runtime, then devices 0 .. OP_Size - 1.
Description describe(const std::string& path, const Plugin& plugin);

// The property `id` among `properties`, or null.
const Property* find(const Properties& properties, int32_t id);

Machine readMachine();

}  // namespace orvinfo
