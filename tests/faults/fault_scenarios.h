#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string_view>
#include <vector>

#include "tests/gpu/execution_support.h"

// The objects one exported function needs, how to make them, and how to make one normal call
// of it: the sweep fails each platform call of that call in turn.
namespace faults {

// The kernel the scenarios look up and launch.
inline constexpr const char* kKernelName = "saxpy";

// What one case made; teardown releases whatever still holds an identifier.
struct Objects {
    std::unique_ptr<gpu_test::Saxpy> saxpy;
    int32_t schedule = -1;
    int32_t stream = -1;
    int32_t event = -1;
    int32_t buffer = -1;
    int32_t command = -1;
    int32_t released = -1;         // what a release call gave back, failed or not
    std::optional<double> answer;  // a property value the call read
};

// What a failed call of a release function leaves of the object it releases.
enum class Release {
    none,           // the call releases nothing
    keptOnFailure,  // the identifier stays live: the host can release it again
    goneOnFailure,  // the identifier is given back whatever the platform answered
};

struct Scenario {
    const char* name;
    const char* exported;  // the function of the interface it calls
    void (*setup)(Objects&);
    int32_t (*call)(Objects&);  // a status or an identifier
    Release release = Release::none;
    // The platform calls that this call makes while its stream is being captured: a failure
    // there invalidates the capture, which its end then reports as well.
    std::vector<std::string_view> captured = {};
};

const std::vector<Scenario>& scenarios();

// Names a scenario in test output.
inline void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

// Waits for the device, then releases every object of `objects` still named.
void teardown(Objects& objects);

}  // namespace faults
