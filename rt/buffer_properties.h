#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "orv/orv.h"
#include "rt/buffer.h"
#include "rt/property.h"

namespace orv::rt {

// What a buffer answers in both backends: its data address and its key list. The key list
// names OP_Name, OP_Type, OP_Shape and OP_Size, which no buffer answers.
inline int32_t getBufferProperty(const Buffer& buffer, int32_t property, void* value,
                                 size_t* size) {
    static constexpr std::array<int64_t, 5> kKeys{OP_Name, OP_Type, OP_Shape, OP_Size, OP_Value};
    switch (property) {
        case OP_Value:
            return getPropertyInt(value, size, reinterpret_cast<intptr_t>(buffer.data));
        case OP_Keys:
            return getPropertyKeys(value, size, kKeys);
        default:
            return ORV_InvalidProperty;
    }
}

}  // namespace orv::rt
