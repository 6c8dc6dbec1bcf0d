/*
 * Counts calls to the platform's functions and decides which of them fail. Plans come from the
 * ORV_SIM_FAIL list at construction or later from orv_sim_fail, and both go through Control::fail.
 * The call wrapper asks enter, which numbers the call and compares that number with the function's
 * plan. Counters and armed flags are atomic, while the plans are guarded by the mutex.
 */
#include "control.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "orv_sim/control.h"
#include "platform.h"
#include "status.h"

namespace orv::sim {

namespace {

// Expanded from the same list as the Function enum, so a name's index is its enum value.
constexpr std::array<std::string_view, function_count> function_names = {
#define ORV_SIM_FUNCTION(library, name) #name,
#include "functions.def"
#undef ORV_SIM_FUNCTION
};

std::size_t slot(Function f) { return static_cast<std::size_t>(f); }

}  // namespace

std::optional<Function> find_function(std::string_view name) {
    for (std::size_t i = 0; i < function_count; ++i)
        if (function_names[i] == name) return static_cast<Function>(i);
    return std::nullopt;
}

Control::Control(const char* plans) {
    std::string_view rest = plans ? plans : "";
    while (!rest.empty()) {
        auto comma = rest.find(',');
        auto item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        auto colon = item.find(':');
        std::string code_text(colon == std::string_view::npos ? "" : item.substr(colon + 1));
        char* end = nullptr;
        errno = 0;
        long code = std::strtol(code_text.c_str(), &end, 10);
        std::string name(item.substr(0, colon));
        if (code_text.empty() || *end != '\0' || errno != 0 || code != int(code) ||
            fail(name.c_str(), 1, 0, int(code)) != 0)
            std::fprintf(stderr,
                         "orv-sim: ignoring ORV_SIM_FAIL entry '%s' (an entry is function:code, "
                         "a platform function and a code from 0 to %d)\n",
                         std::string(item).c_str(), max_result_code);
    }
}

std::optional<int> Control::enter(Function f) {
    uint64_t number = calls_[slot(f)].fetch_add(1) + 1;
    // Spares functions without a plan the lock. The plan is still tested under the lock, since
    // reset may clear it in between.
    if (!armed_[slot(f)].load()) return std::nullopt;
    std::lock_guard lock(mutex_);
    const auto& plan = plans_[slot(f)];
    if (plan && number >= plan->first && (plan->end == 0 || number < plan->end)) return plan->code;
    return std::nullopt;
}

// Replaces the function's earlier plan, if there is one. Code 0 is accepted: the planned call then
// reports success without running its body.
int Control::fail(const char* name, unsigned nth, unsigned times, int code) {
    auto f = name ? find_function(name) : std::nullopt;
    if (!f || *f == Function::cudaGetErrorString || nth == 0 || code < 0 || code > max_result_code)
        return -1;
    std::lock_guard lock(mutex_);
    // nth counts from the calls already made: after 5 calls, nth 2 and times 3 give first 7 and
    // end 10, so calls 7, 8 and 9 fail.
    uint64_t first = calls_[slot(*f)].load() + nth;
    plans_[slot(*f)] = Plan{first, times == 0 ? 0 : first + times, code};
    armed_[slot(*f)] = true;
    return 0;
}

long long Control::calls(const char* name) const {
    auto f = name ? find_function(name) : std::nullopt;
    return f ? static_cast<long long>(calls_[slot(*f)].load()) : -1;
}

// Also drops the plans from ORV_SIM_FAIL, which are not read again. Call numbering restarts at 1.
void Control::reset() {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < function_count; ++i) {
        armed_[i] = false;
        plans_[i].reset();
        calls_[i] = 0;
    }
}

}  // namespace orv::sim

// Building the platform is the only step that can throw; a failure leaves nothing to control.
extern "C" {

// These controls do not go through the call wrapper, so using them changes no call count.
int orv_sim_fail(const char* function, unsigned int nth, unsigned int times, int code) {
    try {
        return orv::sim::platform().control.fail(function, nth, times, code);
    } catch (...) {
        return -1;
    }
}

long long orv_sim_calls(const char* function) {
    try {
        return orv::sim::platform().control.calls(function);
    } catch (...) {
        return -1;
    }
}

void orv_sim_reset(void) {
    try {
        orv::sim::platform().control.reset();
    } catch (...) {
    }
}
}
