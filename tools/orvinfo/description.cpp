/*
 * Collects what a plugin reports about its runtime and devices into a Description for later
 * printing. describe() reads the runtime's properties first, because the device count comes from
 * them, and then those of each device. readAll() and read() do the querying through a callback, so
 * the same code serves both kinds of object. A refused query is recorded as a status instead of
 * being thrown. For a device of type "cpu", readMachine() adds the processor model and memory size
 * from /proc.
 */
#include "tools/orvinfo/description.h"

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

namespace orvinfo {

namespace {

using Query = std::function<int32_t(int32_t property, void* value, size_t* size)>;

// A size query, then the value.
Property read(const Query& query, int32_t id) {
    Property p{id, ORV_Success, {}};
    size_t size = 0;
    p.status = query(id, nullptr, &size);
    if (p.status < 0) return p;
    // The zeroed padding terminates a string and gives the eight-byte copies enough to read when
    // the value is shorter.
    std::vector<unsigned char> value(size + 8, 0);
    p.status = query(id, value.data(), &size);
    if (p.status < 0) return p;
    switch (formOf(id)) {
        case Form::String:
            p.text = reinterpret_cast<const char*>(value.data());
            break;
        case Form::Real:
            std::memcpy(&p.real, value.data(), sizeof p.real);
            break;
        case Form::Integer:
            std::memcpy(&p.integer, value.data(), sizeof p.integer);
            break;
    }
    return p;
}

// The listed properties in the object's order, then every other one it answers (the GPU
// answers its clock rates and bus width without listing them).
Properties readAll(const Query& query) {
    std::vector<int64_t> keys;
    size_t size = 0;
    if (query(OP_Keys, nullptr, &size) >= 0) {
        keys.resize(size / sizeof(int64_t));
        // After a failed second query the resized list may hold nothing but zeros, so it is
        // discarded and the probing below takes over.
        if (query(OP_Keys, keys.data(), &size) < 0) keys.clear();
    }
    Properties properties;
    for (int64_t key : keys) properties.push_back(read(query, static_cast<int32_t>(key)));
    for (int32_t id = 0; id < ORV_PROPERTY_CNT; ++id) {
        bool listed = id == OP_Keys;
        for (int64_t key : keys) listed = listed || key == id;
        size = 0;
        if (!listed && query(id, nullptr, &size) >= 0 && size > 0)
            properties.push_back(read(query, id));
    }
    return properties;
}

// The match is exact and case-sensitive. A type that is missing or could not be read counts as no
// match.
bool hasType(const Properties& properties, const char* type) {
    const Property* p = find(properties, OP_Type);
    return p != nullptr && p->status >= 0 && p->text == type;
}

}  // namespace

Form formOf(int32_t property) {
    switch (property) {
        case OP_Name:
        case OP_Type:
        case OP_Vendor:
        case OP_Architecture:
        case OP_Description:
        case OP_Version:
        case OP_Location:
            return Form::String;
        case OP_ElapsedTime:
            return Form::Real;
        default:
            return Form::Integer;
    }
}

// The pointer leads into the vector and is good only until that changes or is destroyed. An entry
// with a failed status is returned too, so callers must test it.
const Property* find(const Properties& properties, int32_t id) {
    for (const Property& p : properties)
        if (p.id == id) return &p;
    return nullptr;
}

Description describe(const std::string& path, const Plugin& plugin) {
    Description d;
    d.path = path;
    d.absent = plugin.absentFunctions();
    d.runtime = readAll(
        [&](int32_t p, void* v, size_t* s) { return plugin.orvGetRuntimeProperty(p, v, s); });
    d.gpu = hasType(d.runtime, "gpu");
    const Property* count = find(d.runtime, OP_Size);
    const int64_t devices = count != nullptr && count->status >= 0 ? count->integer : 0;
    for (int32_t index = 0; index < devices; ++index) {
        Device device;
        device.index = index;
        device.properties = readAll([&](int32_t p, void* v, size_t* s) {
            return plugin.orvGetDeviceProperty(index, p, v, s);
        });
        device.host = hasType(device.properties, "cpu");
        if (device.host) device.machine = readMachine();
        d.devices.push_back(std::move(device));
    }
    return d;
}

// A file that cannot be opened yields no lines, which leaves its field at the default.
Machine readMachine() {
    Machine machine;
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.rfind("model name", 0) != 0) continue;
        // Without a colon, npos + 1 wraps to 0 and the search still runs, so the next line tests
        // for the colon before start is used.
        const std::size_t start = line.find_first_not_of(" \t", line.find(':') + 1);
        if (line.find(':') != std::string::npos && start != std::string::npos)
            machine.processorModel = line.substr(start);
        break;
    }
    std::ifstream meminfo("/proc/meminfo");
    for (std::string line; std::getline(meminfo, line);) {
        std::istringstream fields(line);
        std::string key;
        int64_t kib = 0;
        // Extraction stops after the number and ignores the unit behind it: "MemTotal: 16384 kB"
        // gives 16384 * 1024 = 16777216 bytes.
        if (fields >> key >> kib && key == "MemTotal:") {
            machine.memoryBytes = kib * 1024;
            break;
        }
    }
    return machine;
}

}  // namespace orvinfo
