#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/faults/fault_scenarios.h"
#include "tests/faults/platform_functions.h"

// What the host must see when one platform call of a scenario's call fails.
namespace faults {

struct Expected {
    int32_t status;
    std::optional<double> answer =
        std::nullopt;  // the property value read instead, when it is not a status
};

// The status each exported function answers for a failed platform call: the one named after
// the object it addresses, with the exceptions of the calls that concern another object.
Expected expectedFailure(const Scenario& scenario, const PlatformFunction& failed);

// The error lines the failure writes, in order; the body of each must end the line.
std::vector<std::string> expectedErrorLines(const Scenario& scenario,
                                            const PlatformFunction& failed);

}  // namespace faults
