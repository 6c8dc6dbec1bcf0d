#pragma once

#include <vector>

#include "tools/orvinfo/description.h"

namespace orvinfo {

// The version of the --json layout; it grows when a field changes meaning or goes away.
inline constexpr int kJsonSchemaVersion = 1;

// For people: each plugin with its runtime and devices in human units.
void printText(const std::vector<Description>& descriptions);

// For scripts: {"schema_version", "orvinfo_version", "plugins": [...]}, raw values in the
// plugins' units (bytes, kHz, bits, percent).
void printJson(const std::vector<Description>& descriptions);

}  // namespace orvinfo
