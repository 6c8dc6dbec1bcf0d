#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <string_view>

#include "log/log_manager.h"

namespace orvane::detail {

// Replacement fields of a format string with automatic numbering, nested ones (a width or a
// precision taken from a value) included; "{{" and "}}" are literal braces.
consteval std::size_t countFormatFields(std::string_view format) {
    std::size_t fields = 0;
    std::size_t depth = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (depth == 0 && (c == '{' || c == '}') && i + 1 < format.size() && format[i + 1] == c) {
            ++i;
        } else if (c == '{') {
            ++fields;
            ++depth;
        } else if (c == '}' && depth > 0) {
            --depth;
        }
    }
    return fields;
}

// Only named in unevaluated operands: its size counts the values plus one, the module column.
template <class... Values>
char (&countValues(Values&&...))[sizeof...(Values) + 1];

}  // namespace orvane::detail

#define ORVANE_BACKEND_LOG_FORMAT(body) "{} | \033[40m\033[97m" body "\033[0m"

// The one form every backend message takes: the module column, then the body in bright white on
// black. `module` and `colour` are string literals naming the backend, `level` an
// spdlog::level::level_enum value, `body` a format string literal. fmt refuses too few values at
// compile time and the static_assert refuses too many. A message below the logger's level, or
// any message with logging off, is not formatted: nothing after shouldLog() is evaluated, the
// values included. A message that cannot be built or written is dropped: nothing escapes to the
// caller. What follows the first, inline test is a function of its own, out of the caller's
// way.
#define ORVANE_BACKEND_LOG(module, colour, level, body, ...)                                     \
    do {                                                                                         \
        static_assert(::orvane::detail::countFormatFields(ORVANE_BACKEND_LOG_FORMAT(body)) ==    \
                          sizeof(::orvane::detail::countValues(__VA_ARGS__)),                    \
                      "the log body's fields and its values differ in number");                  \
        if (::orvane::LogManager::mayLog(level)) [[unlikely]] {                                  \
            [&]() __attribute__((noinline, cold)) {                                              \
                const ::orvane::LogManager& orvane_log_manager_ =                                \
                    ::orvane::LogManager::getInstance();                                         \
                if (!orvane_log_manager_.shouldLog(level)) return;                               \
                try {                                                                            \
                    orvane_log_manager_.write(                                                   \
                        level, fmt::format(ORVANE_BACKEND_LOG_FORMAT(body),                      \
                                           ::orvane::LogManager::format_module_column(           \
                                               module, 20, colour) __VA_OPT__(, ) __VA_ARGS__)); \
                } catch (...) {                                                                  \
                }                                                                                \
            }                                                                                    \
            ();                                                                                  \
        }                                                                                        \
    } while (false)
