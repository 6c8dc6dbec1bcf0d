#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "trace/trace.h"

namespace orvane::trace::detail {

// One event of the trace file, built in a fixed buffer. A text is cut to about kMaxText bytes
// and is always valid JSON (quotes, backslashes and control characters escaped, bytes that are
// not UTF-8 replaced), whatever the host passed as a name; a line that still does not fit is
// marked overflowed and must be dropped, never written cut.
class Line {
public:
    static constexpr std::size_t kCapacity = 2048;
    static constexpr std::size_t kMaxText = 256;

    Line& raw(std::string_view text) noexcept;
    Line& quoted(std::string_view text) noexcept;
    Line& integer(std::int64_t value) noexcept;
    Line& real(double value) noexcept;
    // Nanoseconds as microseconds with three decimals, the unit of "ts" and "dur".
    Line& micros(std::uint64_t nanoseconds) noexcept;
    // `"args":{...}` from a list of values.
    Line& args(Args values) noexcept;

    std::string_view view() const noexcept { return {data_, size_}; }
    bool overflowed() const noexcept { return overflowed_; }

private:
    void put(char c) noexcept {
        if (size_ < kCapacity) {
            data_[size_++] = c;
        } else {
            overflowed_ = true;
        }
    }
    char data_[kCapacity];
    std::size_t size_ = 0;
    bool overflowed_ = false;
};

}  // namespace orvane::trace::detail
