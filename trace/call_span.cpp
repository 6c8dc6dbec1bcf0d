/*
 * Brackets an exported call with a begin and an end event, named after the bare function and
 * closed with its result and status text.
 */
#include <cstring>

#include "orv/orv.h"
#include "trace/trace.h"

namespace orvane::trace {

namespace {

// "int32_t orvRunSchedule(int32_t, int32_t, uint32_t)" gives "orvRunSchedule".
std::string_view functionName(const char* signature) noexcept {
    // The parameter list is cut off first, so the last space left is the one before the name.
    std::string_view s(signature);
    const std::size_t paren = s.find('(');
    if (paren != std::string_view::npos) s = s.substr(0, paren);
    const std::size_t space = s.rfind(' ');
    if (space != std::string_view::npos) s = s.substr(space + 1);
    return s;
}

}  // namespace

bool CallSpan::open(const char* function, Args ids) noexcept {
    begin(functionName(function), ids);
    return true;
}

void CallSpan::closeWith(std::int32_t result) noexcept {
    // Positive results count as success too; only negative ones are looked up.
    const char* status = result >= 0 ? "success" : orvGetStatusName(result);
    end({Arg("result", result), Arg("status", status)});
}

}  // namespace orvane::trace
