#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "orv/orv.h"

namespace orv::rt {

// The one rule by which every property query hands back a value of `required` bytes;
// `write` puts them into the caller's buffer. On a caller error nothing is written and the
// size word keeps its value.
template <class Write>
int32_t putProperty(void* value, size_t* size, size_t required, Write&& write) {
    if (value == nullptr) {
        if (size != nullptr) *size = required;
        return ORV_Success;
    }
    if (size == nullptr) return ORV_InvalidArgSize;
    if (*size < required) return ORV_InvalidArgValue;
    write(static_cast<unsigned char*>(value));
    *size = required;
    return ORV_Success;
}

inline int32_t getPropertyInt(void* value, size_t* size, int64_t v) {
    return putProperty(value, size, sizeof v,
                       [&](unsigned char* out) { std::memcpy(out, &v, sizeof v); });
}

inline int32_t getPropertyReal(void* value, size_t* size, double v) {
    return putProperty(value, size, sizeof v,
                       [&](unsigned char* out) { std::memcpy(out, &v, sizeof v); });
}

// The string s of `length` characters, handed back with its terminating NUL.
inline int32_t getPropertyStr(void* value, size_t* size, const char* s, size_t length) {
    return putProperty(value, size, length + 1, [&](unsigned char* out) {
        std::memcpy(out, s, length);
        out[length] = '\0';
    });
}

// A key list: 8 bytes per property identifier, in the order given.
inline int32_t getPropertyKeys(void* value, size_t* size, std::span<const int64_t> keys) {
    return putProperty(value, size, keys.size_bytes(), [&](unsigned char* out) {
        std::memcpy(out, keys.data(), keys.size_bytes());
    });
}

}  // namespace orv::rt
