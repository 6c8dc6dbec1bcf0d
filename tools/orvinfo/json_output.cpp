/*
 * Writes the collected descriptions to stdout as one JSON document, headed by a schema version and
 * a program version. printJson() lays out the plugins, while the helpers return fragments as
 * strings: jsonDevice() extends what jsonProperties() builds, and both escape text through
 * quoted(). No plugin is queried here.
 */
#include <cstdio>
#include <string>

#include "tools/orvinfo/output.h"

namespace orvinfo {

namespace {

std::string quoted(const std::string& s) {
    std::string out = "\"";
    // Read as unsigned so that UTF-8 bytes from 0x80 up do not turn negative and get escaped as
    // control characters.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string join(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
}

// "properties": {name: value}, "unavailable": {name: status}
std::string jsonProperties(const Properties& properties) {
    // The result has no enclosing braces, so that jsonDevice() can put further members beside
    // these in one object.
    std::vector<std::string> values, refused;
    for (const Property& p : properties) {
        const std::string key = quoted(orvGetPropName(p.id)) + ": ";
        if (p.status < 0) {
            refused.push_back(key + quoted(orvGetStatusName(p.status)));
            continue;
        }
        // The longest results, such as -1.7976931348623157e+308, take 24 characters, so 32 are
        // enough.
        char real[32];
        std::snprintf(real, sizeof real, "%.17g", p.real);
        values.push_back(key + (formOf(p.id) == Form::String ? quoted(p.text)
                                : formOf(p.id) == Form::Real ? std::string(real)
                                                             : std::to_string(p.integer)));
    }
    return "\"properties\": {" + join(values) + "}, \"unavailable\": {" + join(refused) + "}";
}

std::string jsonDevice(const Device& device) {
    std::string out =
        "{\"index\": " + std::to_string(device.index) + ", " + jsonProperties(device.properties);
    // Present only for a host processor. A value that could not be read appears as "" or 0.
    if (device.host)
        out += ", \"machine\": {\"processor_model\": " + quoted(device.machine.processorModel) +
               ", \"memory_bytes\": " + std::to_string(device.machine.memoryBytes) + "}";
    return out + "}";
}

}  // namespace

void printJson(const std::vector<Description>& descriptions) {
    std::printf("{\n  \"schema_version\": %d,\n  \"orvinfo_version\": \"%s\",\n  \"plugins\": [",
                kJsonSchemaVersion, ORV_VERSION_STRING);
    for (std::size_t i = 0; i < descriptions.size(); ++i) {
        const Description& d = descriptions[i];
        std::vector<std::string> absent, devices;
        for (const char* name : d.absent) absent.push_back(quoted(name));
        for (const Device& device : d.devices) devices.push_back(jsonDevice(device));
        // Every entry brings its own line break, and the closing bracket gets one only if there
        // are entries, so an empty list prints as [].
        std::string deviceList;
        for (const std::string& device : devices)
            deviceList += (deviceList.empty() ? "\n        " : ",\n        ") + device;
        std::printf("%s\n    {\n      \"plugin\": %s,\n      \"absent_functions\": [%s],\n",
                    i == 0 ? "" : ",", quoted(d.path).c_str(), join(absent).c_str());
        std::printf("      \"runtime\": {%s},\n      \"devices\": [%s%s]\n    }",
                    jsonProperties(d.runtime).c_str(), deviceList.c_str(),
                    devices.empty() ? "" : "\n      ");
    }
    std::printf("%s]\n}\n", descriptions.empty() ? "" : "\n  ");
}

}  // namespace orvinfo
