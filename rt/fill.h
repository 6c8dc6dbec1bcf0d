#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace orv::rt {

inline bool allZero(const unsigned char* bytes, uint32_t count) {
    return std::all_of(bytes, bytes + count, [](unsigned char b) { return b == 0; });
}

namespace detail {

// Stores `value` into every whole element of sizeof(Word) bytes; a shorter tail is kept.
template <class Word>
void fillWords(unsigned char* out, uint64_t byteSize, const void* value) {
    Word word;
    std::memcpy(&word, value, sizeof word);
    for (uint64_t offset = 0; offset + sizeof word <= byteSize; offset += sizeof word)
        std::memcpy(out + offset, &word, sizeof word);
}

}  // namespace detail

// Writes a fill value of `valueSize` bytes repeatedly over `byteSize` bytes at `out`, the same
// way in both backends. Values of 2 and 4 bytes go into every whole 16- or 32-bit element and a
// shorter tail keeps its bytes; a value of any other size is copied to offsets 0, size,
// 2 x size, ... with the last copy cut at the end, so nothing is written past it.
inline void fillRepeated(void* out, uint64_t byteSize, const void* value, uint32_t valueSize) {
    auto* bytes = static_cast<unsigned char*>(out);
    if (valueSize == 2) return detail::fillWords<uint16_t>(bytes, byteSize, value);
    if (valueSize == 4) return detail::fillWords<uint32_t>(bytes, byteSize, value);
    for (uint64_t offset = 0; offset < byteSize; offset += valueSize)
        std::memcpy(bytes + offset, value, std::min<uint64_t>(valueSize, byteSize - offset));
}

}  // namespace orv::rt
