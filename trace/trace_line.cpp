/*
 * Builds the text of one trace event as JSON, piece by piece, in the fixed storage of a Line. Each
 * appender returns the line so that calls chain, and their bytes all pass through put(), which
 * drops what does not fit and sets the overflow flag, so no appender checks for room. args()
 * combines the others into one object, while the event's outer braces and the commas between its
 * fields are left to the caller.
 */
#include "trace/trace_line.h"

#include <charconv>
#include <cmath>

namespace orvane::trace::detail {

namespace {

// The length of the UTF-8 sequence at s[i], or 0 when it is not one (overlong forms,
// surrogates and values above U+10FFFF included).
std::size_t utf8Length(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    std::size_t n = 0;
    unsigned min = 0;
    unsigned value = 0;
    if (lead < 0x80) return 1;
    if ((lead & 0xe0) == 0xc0) {
        n = 2, min = 0x80, value = lead & 0x1f;
    } else if ((lead & 0xf0) == 0xe0) {
        n = 3, min = 0x800, value = lead & 0x0f;
    } else if ((lead & 0xf8) == 0xf0) {
        n = 4, min = 0x10000, value = lead & 0x07;
    } else {
        return 0;
    }
    // Checked before the continuation bytes are read, so a sequence cut off by the end of the text
    // gives 0.
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xc0) != 0x80) return 0;
        value = value << 6 | (byte(i + k) & 0x3f);
    }
    // The bytes c0 80 decode to 0, below the minimum 0x80 for two bytes, and are refused.
    if (value < min || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return 0;
    return n;
}

}  // namespace

Line& Line::raw(std::string_view text) noexcept {
    for (char c : text) put(c);
    return *this;
}

Line& Line::quoted(std::string_view text) noexcept {
    static constexpr char kHex[] = "0123456789abcdef";
    put('"');
    // A longer text is cut: a name is for reading, and a line must stay short.
    const std::size_t limit = size_ + kMaxText;
    // The limit counts output bytes, escapes included, and is tested only between characters: a
    // six-byte escape begun at 255 ends at 261, never cut in half.
    for (std::size_t i = 0; i < text.size() && size_ < limit;) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            put('\\');
            put(static_cast<char>(c));
            ++i;
        } else if (c < 0x20) {
            raw("\\u00");
            put(kHex[c >> 4]);
            put(kHex[c & 15]);
            ++i;
        } else if (const std::size_t n = utf8Length(text, i); n == 0) {
            raw("\\ufffd");
            // Only one byte is skipped, so decoding resumes at the next: e2 82 41 gives two
            // replacements, then A.
            ++i;
        } else {
            raw(text.substr(i, n));
            i += n;
        }
    }
    put('"');
    return *this;
}

Line& Line::integer(std::int64_t value) noexcept {
    // The longest value, the minimum of int64, takes 20 characters, so the conversion cannot fail.
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    return raw(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
}

Line& Line::real(double value) noexcept {
    if (!std::isfinite(value)) return raw("null");  // JSON has no infinity or NaN
    char digits[32];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    return raw(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
}

Line& Line::micros(std::uint64_t nanoseconds) noexcept {
    integer(static_cast<std::int64_t>(nanoseconds / 1000));
    // Integer arithmetic keeps every nanosecond, and the padded digits keep the scale: 1234045
    // gives 1234.045.
    const auto fraction = static_cast<unsigned>(nanoseconds % 1000);
    put('.');
    put(static_cast<char>('0' + fraction / 100));
    put(static_cast<char>('0' + fraction / 10 % 10));
    put(static_cast<char>('0' + fraction % 10));
    return *this;
}

Line& Line::args(Args values) noexcept {
    raw("\"args\":{");
    bool first = true;
    for (const Arg& arg : values) {
        if (!first) put(',');
        first = false;
        quoted(arg.key).put(':');
        switch (arg.kind) {
            case Arg::Int:
                integer(arg.number);
                break;
            case Arg::Real:
                real(arg.real);
                break;
            case Arg::Text:
                quoted(arg.text);
                break;
            case Arg::Pointer: {
                char hex[2 + 16];
                hex[0] = '0', hex[1] = 'x';
                const auto result = std::to_chars(
                    hex + 2, hex + sizeof hex, reinterpret_cast<std::uintptr_t>(arg.pointer), 16);
                // Quoted because JSON has no hexadecimal numbers; a null pointer gives "0x0".
                quoted(std::string_view(hex, static_cast<std::size_t>(result.ptr - hex)));
                break;
            }
        }
    }
    put('}');
    return *this;
}

}  // namespace orvane::trace::detail
