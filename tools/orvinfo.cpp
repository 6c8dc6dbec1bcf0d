// orvinfo: describes plugins the way a device-query tool does. Each plugin is loaded by path as
// a host runtime loads it, its functions resolved by name; then every property of its runtime
// and of each of its devices is printed, in human units or, with --json, as raw values for
// scripts. Properties are those the object lists under OP_Keys and any other it answers (the
// GPU answers its clock rates and bus width without listing them).
//
//   orvinfo [--json] <plugin.so>...
//
// Every plugin is loaded before anything is printed: a plugin that cannot be loaded or lacks a
// property query ends the run with one message and status 1.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "orv/orv.h"
#include "tools/plugin.h"

namespace {

// How a value is handed back, and how it reads to people.
enum class Form { Integer, Real, String };
// Selects the conversion human() applies. jsonObject() does not consult it, so the JSON keeps the
// plugin's own numbers.
enum class Unit { Plain, Bytes, KiloHertz, Bits, Percent, Milliseconds };

// The label is borrowed, either a literal or whatever orvGetPropName returns, so a Meaning owns no
// text.
struct Meaning {
    const char* label;
    Unit unit;
};

// Decides how read() interprets the returned bytes, and both output formats follow the same
// choice. Whatever is not named here is taken as an integer, so a new text or floating-point
// property has to be added or its raw bytes would print as a number.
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

// What a property means on a runtime (`device` false) or a device; sizes are in bytes and
// clock rates in kHz, as the plugins hand them out.
Meaning meaningOf(int32_t property, bool device) {
    switch (property) {
        case OP_Name:
            return {"Name", Unit::Plain};
        case OP_Type:
            return {"Type", Unit::Plain};
        case OP_Vendor:
            return {"Vendor", Unit::Plain};
        case OP_Architecture:
            return {"Architecture", Unit::Plain};
        case OP_Version:
            return {"Version", Unit::Plain};
        case OP_MajorVersion:
            return {device ? "Compute capability major" : "Major version", Unit::Plain};
        case OP_MinorVersion:
            return {device ? "Compute capability minor" : "Minor version", Unit::Plain};
        case OP_ID:
            return {"Identifier", Unit::Plain};
        case OP_Size:
            // describe() relies on the runtime sense of this id to know how many devices to query.
            return {device ? "Compute units" : "Devices", Unit::Plain};
        case OP_GlobalMemorySize:
            return {"Global memory", Unit::Bytes};
        case OP_CoreMemorySize:
            return {"Shared memory per block", Unit::Bytes};
        case OP_CoreRegisterSize:
            return {"Registers per block", Unit::Plain};
        case OP_SIMDSize:
            return {"SIMD width", Unit::Plain};
        case OP_CoreClockRate:
            return {"Core clock", Unit::KiloHertz};
        case OP_MemoryClockRate:
            return {"Memory clock", Unit::KiloHertz};
        case OP_MemoryBusWidth:
            return {"Memory bus width", Unit::Bits};
        case OP_MaxThreadsPerBlock:
            return {"Max threads per block", Unit::Plain};
        case OP_MaxBufferSize:
            return {"Max buffer size", Unit::Bytes};
        case OP_CoreUtilization:
            return {"Core utilization", Unit::Percent};
        case OP_MemoryUtilization:
            return {"Memory utilization", Unit::Percent};
        case OP_ElapsedTime:
            return {"Elapsed time", Unit::Milliseconds};
        default:
            // Properties without a wording of their own, such as OP_Description and OP_Location,
            // print under the library's name for them. Plain has no effect on text, because
            // human() returns strings before it looks at the unit.
            return {orvGetPropName(property), Unit::Plain};
    }
}

// One property as read through the property-output rule: a size query, then the value.
struct Property {
    int32_t id;
    int32_t status;  // negative when the object could not answer
    // formOf(id) tells which of the three value fields read() filled. The others keep their
    // defaults, and after a failure all three do.
    std::string text;
    int64_t integer = 0;
    double real = 0;
};

using Properties = std::vector<Property>;
using Query = std::function<int32_t(int32_t property, void* value, size_t* size)>;

// A null value pointer asks for the size alone. A refusal at either step returns early with the
// negative status kept in the result, so one unanswered property does not stop the others from
// being read.
Property read(const Query& query, int32_t id) {
    Property p{id, ORV_Success, {}};
    size_t size = 0;
    p.status = query(id, nullptr, &size);
    if (p.status < 0) return p;
    // The eight zeroed spare bytes end a string that arrives without its terminator, and keep the
    // eight-byte copies below inside the buffer when the value is shorter: a 4-byte answer gets 12
    // bytes.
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

// The listed properties in the object's order, then every other one it answers.
Properties readAll(const Query& query) {
    std::vector<int64_t> keys;
    size_t size = 0;
    // Keys are 64-bit integers, so 96 bytes mean 12 keys. If either query fails the list stays
    // empty and the probing loop below finds the properties alone.
    if (query(OP_Keys, nullptr, &size) >= 0) {
        keys.resize(size / sizeof(int64_t));
        if (query(OP_Keys, keys.data(), &size) < 0) keys.clear();
    }
    Properties properties;
    // A listed property is kept even when its read fails, so it is shown as unavailable instead of
    // vanishing.
    for (int64_t key : keys) properties.push_back(read(query, static_cast<int32_t>(key)));
    for (int32_t id = 0; id < ORV_PROPERTY_CNT; ++id) {
        // Starting as true for OP_Keys keeps this loop from adding the key list itself as a
        // property; the scan over the keys prevents a second entry for one already read.
        bool listed = id == OP_Keys;
        for (int64_t key : keys) listed = listed || key == id;
        // The size left by the previous query must not carry over, or a call that succeeds without
        // writing it would pass the size > 0 test. Ids that are refused or have size 0 are dropped
        // silently, unlike listed ones.
        size = 0;
        if (!listed && query(id, nullptr, &size) >= 0 && size > 0)
            properties.push_back(read(query, id));
    }
    return properties;
}

// A position in devices is the device number that was passed to orvGetDeviceProperty. The names in
// absent are pointers, not copies of the text.
struct Description {
    std::string path;
    std::vector<const char*> absent;
    Properties runtime;
    std::vector<Properties> devices;
};

// Calls both property functions without testing them, so the caller must first make sure that the
// plugin exports them, as main() does.
Description describe(const std::string& path, const Plugin& plugin) {
    Description d{path, plugin.absentFunctions(), {}, {}};
    d.runtime = readAll(
        [&](int32_t p, void* v, size_t* s) { return plugin.orvGetRuntimeProperty(p, v, s); });
    // Stays 0 when the runtime gives no readable OP_Size, and then no device is queried. A count
    // of 2 queries devices 0 and 1.
    int64_t devices = 0;
    for (const Property& p : d.runtime)
        if (p.id == OP_Size && p.status >= 0) devices = p.integer;
    // The callback refers to the loop variable, which works because readAll() is done with it
    // before the next pass.
    for (int32_t device = 0; device < devices; ++device)
        d.devices.push_back(readAll([&](int32_t p, void* v, size_t* s) {
            return plugin.orvGetDeviceProperty(device, p, v, s);
        }));
    return d;
}

// fmt must hold exactly one conversion, for a double. Text beyond 63 characters is cut.
std::string format(const char* fmt, double value) {
    char text[64];
    std::snprintf(text, sizeof text, fmt, value);
    return text;
}

// A number with up to two decimals, none when it is whole.
std::string decimal(double value) {
    // 2048.0 gives "2048" and 1.5 gives "1.50". A fraction too small for two decimals still takes
    // the second form, so 2.001 gives "2.00".
    return format(value == std::floor(value) ? "%.0f" : "%.2f", value);
}

// The exact count follows the scaled one because rounding loses digits: 1536 becomes "1.50 KiB
// (1536 bytes)", while 1023 is just "1023 B".
std::string bytes(int64_t value) {
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
    if (value < 1024) return std::to_string(value) + " B";
    double scaled = static_cast<double>(value);
    // Starts one before the table. The early return above guarantees at least one pass of the
    // loop, so the index is 0 or more when used, and the limit of 3 leaves larger values in TiB.
    int unit = -1;
    while (scaled >= 1024 && unit < 3) {
        scaled /= 1024;
        ++unit;
    }
    return decimal(scaled) + " " + units[unit] + " (" + std::to_string(value) + " bytes)";
}

// The status is tested first because a failed property holds defaults and would otherwise read as
// blank text or 0. Text and reals return from the first switch, so only integers reach the unit
// switch.
std::string human(const Property& p, bool device) {
    if (p.status < 0) return std::string("unavailable (") + orvGetStatusName(p.status) + ")";
    switch (formOf(p.id)) {
        case Form::String:
            return p.text;
        case Form::Real:
            return meaningOf(p.id, device).unit == Unit::Milliseconds ? format("%.3f ms", p.real)
                                                                      : format("%g", p.real);
        case Form::Integer:
            break;
    }
    switch (meaningOf(p.id, device).unit) {
        case Unit::Bytes:
            return bytes(p.integer);
        case Unit::KiloHertz:
            // Dividing as a double keeps the fraction: 1410000 kHz prints as "1410 MHz" and 877500
            // kHz as "877.50 MHz".
            return decimal(static_cast<double>(p.integer) / 1000) + " MHz";
        case Unit::Bits:
            return std::to_string(p.integer) + " bits";
        case Unit::Percent:
            return std::to_string(p.integer) + " %";
        default:
            return std::to_string(p.integer);
    }
}

// The flag must match where the properties came from, since it picks between the runtime and
// device labels of ids that both use.
void printObject(const char* title, const Properties& properties, bool device) {
    std::printf("  %s\n", title);
    for (const Property& p : properties)
        std::printf("    %-26s %s\n", meaningOf(p.id, device).label, human(p, device).c_str());
}

void printHuman(const Description& d) {
    std::printf("Plugin %s\n", d.path.c_str());
    const int exported = Plugin::kExportTableSize - static_cast<int>(d.absent.size());
    std::printf("  %-28s %d of %d", "Exported functions", exported, Plugin::kExportTableSize);
    // The first name opens the parenthesis and the line after the loop closes it, so two names
    // give " (absent: a, b)" and an empty list prints neither.
    for (size_t i = 0; i < d.absent.size(); ++i)
        std::printf("%s%s", i == 0 ? " (absent: " : ", ", d.absent[i]);
    std::printf("%s\n", d.absent.empty() ? "" : ")");
    printObject("Runtime", d.runtime, false);
    for (size_t i = 0; i < d.devices.size(); ++i)
        printObject(("Device " + std::to_string(i)).c_str(), d.devices[i], true);
}

std::string quoted(const std::string& s) {
    std::string out = "\"";
    // The unsigned type matters: where char is signed, bytes from 0x80 up would be negative, count
    // as below 0x20 and be escaped, which would break UTF-8 text.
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

// {"properties": {name: value}, "unavailable": {name: status}}, values in the plugin's units.
std::string jsonObject(const Properties& properties) {
    // Each property lands in one of the two lists by its status, so a script sees the reason for a
    // refusal rather than a misleading 0.
    std::string values, refused;
    for (const Property& p : properties) {
        const std::string key = quoted(orvGetPropName(p.id)) + ": ";
        if (p.status < 0) {
            refused += (refused.empty() ? "" : ", ") + key + quoted(orvGetStatusName(p.status));
            continue;
        }
        // Seventeen significant digits let a double be read back exactly.
        std::string value = formOf(p.id) == Form::String ? quoted(p.text)
                            : formOf(p.id) == Form::Real ? format("%.17g", p.real)
                                                         : std::to_string(p.integer);
        values += (values.empty() ? "" : ", ") + key + value;
    }
    return "{\"properties\": {" + values + "}, \"unavailable\": {" + refused + "}}";
}

// Commas go before each device except the first and after each plugin except the last, so neither
// array ends in one.
void printJson(const std::vector<Description>& descriptions) {
    std::printf("[\n");
    for (size_t i = 0; i < descriptions.size(); ++i) {
        const Description& d = descriptions[i];
        std::string absent;
        for (const char* name : d.absent) absent += (absent.empty() ? "" : ", ") + quoted(name);
        std::printf("  {\n    \"plugin\": %s,\n    \"absent_functions\": [%s],\n",
                    quoted(d.path).c_str(), absent.c_str());
        std::printf("    \"runtime\": %s,\n    \"devices\": [", jsonObject(d.runtime).c_str());
        for (size_t j = 0; j < d.devices.size(); ++j)
            std::printf("%s\n      %s", j == 0 ? "" : ",", jsonObject(d.devices[j]).c_str());
        // Without devices the bracket closes on the same line, giving "devices": [].
        std::printf("%s]\n  }%s\n", d.devices.empty() ? "" : "\n    ",
                    i + 1 < descriptions.size() ? "," : "");
    }
    std::printf("]\n");
}

// Hands back the status it was given, so main() can print and leave in one statement.
int usage(const char* program, FILE* out, int status) {
    std::fprintf(out,
                 "usage: %s [--json] <plugin.so>...\n"
                 "Describes each plugin's runtime and devices; --json prints raw values "
                 "(bytes, kHz, bits, percent) for scripts.\n",
                 program);
    return status;
}

}  // namespace

// Status 0 means that every plugin was described, even if some properties were unavailable, or
// that help was asked for; 2 means a command-line error.
int main(int argc, char** argv) {
    bool json = false;
    std::vector<std::string> paths;
    // Options may stand before, between or after the paths. Arguments are judged in order, so the
    // first help flag or unknown option ends the run before later ones are looked at.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--json") {
            json = true;
        } else if (arg == "-h" || arg == "--help") {
            return usage(argv[0], stdout, 0);
        } else if (arg.starts_with("-")) {
            // A plugin file whose name starts with a dash lands here too, and has to be given with
            // a folder, as in ./-name.so.
            std::fprintf(stderr, "orvinfo: unknown option %s\n", argv[i]);
            return usage(argv[0], stderr, 2);
        } else {
            paths.push_back(arg);
        }
    }
    if (paths.empty()) return usage(argv[0], stderr, 2);
    try {
        // Declared before the descriptions and so destroyed after them, which keeps the plugins
        // alive while the borrowed names in the descriptions are printed.
        std::vector<std::unique_ptr<Plugin>> plugins;
        for (const std::string& path : paths) {
            plugins.push_back(std::make_unique<Plugin>(path));
            const Plugin& plugin = *plugins.back();
            // Only the first missing function is named, even if both are absent.
            const char* missing = plugin.orvGetRuntimeProperty == nullptr  ? "orvGetRuntimeProperty"
                                  : plugin.orvGetDeviceProperty == nullptr ? "orvGetDeviceProperty"
                                                                           : nullptr;
            if (missing != nullptr) {
                std::fprintf(stderr, "orvinfo: %s does not export %s\n", path.c_str(), missing);
                return 1;
            }
        }
        std::vector<Description> descriptions;
        for (size_t i = 0; i < paths.size(); ++i)
            descriptions.push_back(describe(paths[i], *plugins[i]));
        if (json) {
            printJson(descriptions);
        } else {
            for (size_t i = 0; i < descriptions.size(); ++i) {
                if (i > 0) std::printf("\n");
                printHuman(descriptions[i]);
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orvinfo: %s\n", e.what());
        return 1;
    }
    return 0;
}
