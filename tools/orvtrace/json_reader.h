#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orv::tools {

// A JSON value as a trace file holds it. Numbers are doubles.
struct Json {
    using Array = std::vector<Json>;
    using Object = std::map<std::string, Json, std::less<>>;
    std::variant<std::nullptr_t, bool, double, std::string, Array, Object> value;

    bool isObject() const { return std::holds_alternative<Object>(value); }
    bool isArray() const { return std::holds_alternative<Array>(value); }
    bool isNumber() const { return std::holds_alternative<double>(value); }
    bool isString() const { return std::holds_alternative<std::string>(value); }
    const Object& object() const { return std::get<Object>(value); }
    const Array& array() const { return std::get<Array>(value); }
    double number() const { return std::get<double>(value); }
    const std::string& string() const { return std::get<std::string>(value); }

    // The member `key` of an object, or null when there is none (or this is no object).
    const Json* find(std::string_view key) const;
};

// Thrown with the byte offset where the text stops being JSON.
struct JsonError : std::runtime_error {
    JsonError(const std::string& what, std::size_t offset)
        : std::runtime_error(what + " at byte " + std::to_string(offset)), offset(offset) {}
    std::size_t offset;
};

// Parses exactly one JSON value (RFC 8259, strings in UTF-8) and nothing after it but blanks.
Json parseJson(std::string_view text);

}  // namespace orv::tools
