#pragma once

#include <cpuinfo.h>

namespace orv::host {

// The text of a vendor or micro-architecture value, or null when it has none.
const char* vendorName(enum cpuinfo_vendor value);
const char* uarchName(enum cpuinfo_uarch value);

}  // namespace orv::host
