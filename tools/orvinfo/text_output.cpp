/*
 * Prints plugin descriptions to standard output as indented text for people. For each property one
 * step picks a label and a unit from the identifier, and another turns the stored value into text
 * by its status, its form and that unit. The runtime and the devices go through the same printing
 * path, told apart by a null or non-null device pointer. Values are converted only here, so the
 * descriptions keep the plugins' raw units.
 */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/orvinfo/output.h"

namespace orvinfo {

namespace {

// How a number is scaled and suffixed. Milliseconds matters only for real values, the other units
// only for integers.
enum class Unit { Plain, Bytes, KiloHertz, Bits, Percent, Milliseconds };

struct Meaning {
    const char* label;
    Unit unit;
};

// What a property means on a runtime (`device` null) or on a device; sizes are in bytes and
// clock rates in kHz, as the plugins hand them out.
Meaning meaningOf(int32_t property, const Description& d, const Device* device) {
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
            return {device ? "Compute units" : "Devices", Unit::Plain};
        case OP_GlobalMemorySize:
            return {"Global memory", Unit::Bytes};
        case OP_CoreMemorySize:
            // A GPU device answers the most a kernel may opt in to, above the default.
            return {d.gpu ? "Shared memory per block (opt-in)" : "Shared memory per block",
                    Unit::Bytes};
        case OP_MaxThreadgroupMemorySize:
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
        case OP_MaxThreadsPerThreadgroup:
            return {"Work-items per block", Unit::Plain};
        case OP_MaxBufferSize:
            return {"Max buffer size", Unit::Bytes};
        case OP_CoreUtilization:
            return {"Core utilization", Unit::Percent};
        case OP_MemoryUtilization:
            return {"Memory utilization", Unit::Percent};
        case OP_ElapsedTime:
            return {"Elapsed time", Unit::Milliseconds};
        default:
            // A property without a case still gets a line, under the library's own name for it and
            // with no unit.
            return {orvGetPropName(property), Unit::Plain};
    }
}

// The format must consume exactly one double; output beyond 63 characters is cut.
std::string format(const char* fmt, double value) {
    char text[64];
    std::snprintf(text, sizeof text, fmt, value);
    return text;
}

// A number with up to two decimals, none when it is whole.
std::string decimal(double value) {
    return format(value == std::floor(value) ? "%.0f" : "%.2f", value);
}

// Below 1024 the count stands alone; above, the exact count follows the rounded one: 1536 becomes
// "1.50 KiB (1536 bytes)".
std::string bytes(int64_t value) {
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
    if (value < 1024) return std::to_string(value) + " B";
    double scaled = static_cast<double>(value);
    // Starts one below the table. The value is at least 1024 here, so the loop runs at least once
    // and the index becomes valid.
    int unit = -1;
    // Stops at TiB, the last entry, so larger sizes show as 1024 TiB and up.
    while (scaled >= 1024 && unit < 3) {
        scaled /= 1024;
        ++unit;
    }
    return decimal(scaled) + " " + units[unit] + " (" + std::to_string(value) + " bytes)";
}

std::string human(const Property& p, Unit unit) {
    // The status comes first: a failed query has no value to show, and its error name is printed
    // instead.
    if (p.status < 0) return std::string("unavailable (") + orvGetStatusName(p.status) + ")";
    switch (formOf(p.id)) {
        case Form::String:
            return p.text;
        case Form::Real:
            return unit == Unit::Milliseconds ? format("%.3f ms", p.real) : format("%g", p.real);
        case Form::Integer:
            break;
    }
    switch (unit) {
        case Unit::Bytes:
            return bytes(p.integer);
        case Unit::KiloHertz:
            // 877500 kHz prints as 877.50 MHz, 1410000 kHz as 1410 MHz.
            return decimal(static_cast<double>(p.integer) / 1000) + " MHz";
        case Unit::Bits:
            return std::to_string(p.integer) + " bits";
        case Unit::Percent:
            return std::to_string(p.integer) + " %";
        default:
            return std::to_string(p.integer);
    }
}

// Four spaces and a 32-wide label put values in the same column as the two spaces and 34-wide
// label of the "Exported functions" line; change both widths together.
void line(const char* label, const std::string& value) {
    std::printf("    %-32s %s\n", label, value.c_str());
}

// Prints the properties in the order they were collected. The device pointer is null for the
// runtime, which changes some labels, such as "Devices" against "Compute units" for OP_Size.
void printObject(const std::string& title, const Properties& properties, const Description& d,
                 const Device* device) {
    std::printf("  %s\n", title.c_str());
    for (const Property& p : properties) {
        const Meaning meaning = meaningOf(p.id, d, device);
        line(meaning.label, human(p, meaning.unit));
    }
}

void printPlugin(const Description& d) {
    std::printf("Plugin %s\n", d.path.c_str());
    // The description holds the names that failed to resolve, so the exported count is the table
    // size less those.
    const int exported = Plugin::kExportTableSize - static_cast<int>(d.absent.size());
    std::string functions =
        std::to_string(exported) + " of " + std::to_string(Plugin::kExportTableSize);
    // The first name opens the parenthesis and later ones add a comma: two absent names give "
    // (absent: a, b)". With none absent, no parenthesis is opened or closed.
    for (std::size_t i = 0; i < d.absent.size(); ++i)
        functions += std::string(i == 0 ? " (absent: " : ", ") + d.absent[i];
    if (!d.absent.empty()) functions += ")";
    std::printf("  %-34s %s\n", "Exported functions", functions.c_str());
    printObject("Runtime", d.runtime, d, nullptr);
    if (d.devices.empty()) {
        const char* log = std::getenv("ORVANE_LOG_ENABLE");
        // Only a nonzero number counts as enabled; a word such as "true" reads as 0 and still gets
        // the hint.
        if (log != nullptr && std::atoi(log) != 0)
            std::printf("  No devices. The plugin's log says why.\n");
        else
            std::printf(
                "  No devices. The plugin says why in its log: run again with "
                "ORVANE_LOG_ENABLE=1\n"
                "  (ORVANE_LOG_LEVEL and ORVANE_LOG_FILE choose the level and a file; see\n"
                "  docs/environment.md).\n");
    }
    for (const Device& device : d.devices) {
        printObject("Device " + std::to_string(device.index), device.properties, d, &device);
        // The machine lines follow the properties of host devices only.
        if (!device.host) continue;
        const Machine& m = device.machine;
        line("Processor model (machine)", m.processorModel.empty() ? "unknown" : m.processorModel);
        // A size of zero or less stands for a size that could not be found.
        line("Memory (machine)", m.memoryBytes > 0 ? bytes(m.memoryBytes) : "unknown");
    }
}

}  // namespace

void printText(const std::vector<Description>& descriptions) {
    for (std::size_t i = 0; i < descriptions.size(); ++i) {
        if (i > 0) std::printf("\n");
        printPlugin(descriptions[i]);
    }
}

}  // namespace orvinfo
