#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

namespace orv::sim {

enum class Function : int {
#define ORV_SIM_FUNCTION(library, name) name,
#include "functions.def"
#undef ORV_SIM_FUNCTION
};

inline constexpr std::size_t function_count = 0
#define ORV_SIM_FUNCTION(library, name) +1
#include "functions.def"
#undef ORV_SIM_FUNCTION
    ;

// Call counters and failure plans, one each per platform function.
class Control {
public:
    // `plans` is the ORV_SIM_FAIL list: "name:code,name:code", each failing every call.
    explicit Control(const char* plans);

    // Counts a call of f; gives the code to fail it with when a plan says so.
    std::optional<int> enter(Function f);

    int fail(const char* name, unsigned nth, unsigned times, int code);
    long long calls(const char* name) const;
    void reset();

private:
    // Fails the calls numbered from `first` up to, not including, `end` (0: no end).
    struct Plan {
        uint64_t first;
        uint64_t end;
        int code;
    };

    std::array<std::atomic<uint64_t>, function_count> calls_{};
    std::array<std::atomic<bool>, function_count> armed_{};
    std::mutex mutex_;
    std::array<std::optional<Plan>, function_count> plans_;
};

std::optional<Function> find_function(std::string_view name);

}  // namespace orv::sim
