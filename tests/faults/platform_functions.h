#pragma once

#include <algorithm>
#include <string_view>
#include <vector>

// Every platform function the simulated GPU counts and can fail, from the same list that
// drives its counters, with the library that exports it.
namespace faults {

enum class Library { driver, runtime, nvml };

struct PlatformFunction {
    Library library;
    const char* name;
};

inline constexpr PlatformFunction kPlatformFunctions[] = {
#define ORV_SIM_FUNCTION(library, name) {Library::library, #name},
#include "platform/cuda/sim/functions.def"
#undef ORV_SIM_FUNCTION
};

// A kind of platform handle whose creations can fail only when a failure is planned, with the
// calls that make and free one.
struct Handles {
    const char* name;
    std::vector<std::string_view> makers, freers;

    bool makes(std::string_view function) const {
        return std::find(makers.begin(), makers.end(), function) != makers.end();
    }
    bool frees(std::string_view function) const {
        return std::find(freers.begin(), freers.end(), function) != freers.end();
    }
};

inline const Handles kHandles[] = {
    {"events",
     {"cuEventCreate", "cudaEventCreate", "cudaEventCreateWithFlags"},
     {"cuEventDestroy_v2", "cudaEventDestroy"}},
    {"streams", {"cudaStreamCreate"}, {"cudaStreamDestroy"}},
};

}  // namespace faults
