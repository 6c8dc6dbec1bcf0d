/*
 * Parses one complete JSON text into a tree of values by recursive descent, and looks members up
 * in that tree. The first character of a value selects the method that reads it, and arrays and
 * objects recurse for their contents. The methods share one read position, which each successful
 * read leaves just past what it consumed. Any syntax error throws with the position reached, so a
 * caller gets a whole tree or none.
 */
#include "tools/orvtrace/json_reader.h"

#include <charconv>
#include <cstdlib>

namespace orv::tools {

// Null means either that this is not an object or that the key is absent. A member whose value is
// JSON null gives a non-null pointer. The pointer refers into this object and must not outlive it.
const Json* Json::find(std::string_view key) const {
    if (!isObject()) return nullptr;
    const auto it = object().find(key);
    return it == object().end() ? nullptr : &it->second;
}

namespace {

// Used for a single parse. It holds a view, so the text must outlive the parser; the resulting
// strings are copies.
class Parser {
public:
    explicit Parser(std::string_view text) : s(text) {}

    Json document() {
        Json v = value(0);
        blanks();
        // Without this check, input such as "1 2" would pass as 1.
        if (i != s.size()) fail("text after the value");
        return v;
    }

private:
    // Deep enough for any trace; deeper input is refused rather than exhausting the stack.
    static constexpr int kMaxDepth = 64;

    [[noreturn]] void fail(const char* what) const { throw JsonError(what, i); }

    void blanks() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    }

    // Skips blanks even when the character does not match, so callers may test for several
    // characters in turn.
    bool eat(char c) {
        blanks();
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    }

    void expect(char c) {
        if (!eat(c)) fail("unexpected character");
    }

    Json value(int depth) {
        // The root is at depth 0, so 65 nested empty arrays pass and a 66th is refused.
        if (depth > kMaxDepth) fail("nested too deeply");
        blanks();
        if (i >= s.size()) fail("unexpected end");
        switch (s[i]) {
            case '{':
                return object(depth);
            case '[':
                return array(depth);
            case '"':
                return Json{string()};
            case 't':
                return literal("true", Json{true});
            case 'f':
                return literal("false", Json{false});
            case 'n':
                return literal("null", Json{nullptr});
            default:
                // Anything unrecognised ends here too, and is refused as "expected a value".
                return Json{number()};
        }
    }

    // Compares only the word's own length: in "trueish" the rest is left over and refused by
    // whoever reads next.
    Json literal(std::string_view word, Json v) {
        if (s.substr(i, word.size()) != word) fail("unknown literal");
        i += word.size();
        return v;
    }

    Json object(int depth) {
        ++i;
        Json::Object members;
        // The empty object is handled apart because the loop demands a member after each comma,
        // which also refuses a trailing comma.
        if (eat('}')) return Json{std::move(members)};
        do {
            blanks();
            if (i >= s.size() || s[i] != '"') fail("expected a member name");
            std::string key = string();
            expect(':');
            // A repeated key keeps its last value.
            members.insert_or_assign(std::move(key), value(depth + 1));
        } while (eat(','));
        expect('}');
        return Json{std::move(members)};
    }

    Json array(int depth) {
        ++i;
        Json::Array items;
        if (eat(']')) return Json{std::move(items)};
        do {
            items.push_back(value(depth + 1));
        } while (eat(','));
        expect(']');
        return Json{std::move(items)};
    }

    // Checks the JSON grammar by hand before converting, since strtod alone would also accept
    // forms such as "+1", "0x10" or "inf".
    double number() {
        const std::size_t start = i;
        if (i < s.size() && s[i] == '-') ++i;
        if (i < s.size() && s[i] == '0') {
            // A leading zero stands alone: "01" reads as 0 and the "1" is then refused as leftover
            // text.
            ++i;
        } else if (!digits()) {
            fail("expected a value");
        }
        if (i < s.size() && s[i] == '.') {
            ++i;
            if (!digits()) fail("expected digits after the point");
        }
        if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
            ++i;
            if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
            if (!digits()) fail("expected an exponent");
        }
        // The copy supplies the terminating null that strtod needs and the view lacks.
        return std::strtod(std::string(s.substr(start, i - start)).c_str(), nullptr);
    }

    bool digits() {
        const std::size_t start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        return i > start;
    }

    unsigned hex4() {
        if (i + 4 > s.size()) fail("short \\u escape");
        unsigned v = 0;
        const auto r = std::from_chars(s.data() + i, s.data() + i + 4, v, 16);
        // from_chars stops at the first character that is not a hex digit, so fewer than four
        // digits show as an early end pointer.
        if (r.ptr != s.data() + i + 4) fail("bad \\u escape");
        i += 4;
        return v;
    }

    // Appends a code point as one to four bytes, six bits in each byte after the first: 0xe9
    // becomes 0xc3 0xa9. Surrogates must be combined or refused beforehand.
    static void utf8(std::string& out, unsigned c) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xc0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3f));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xe0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
            out += static_cast<char>(0x80 | (c & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3f));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
            out += static_cast<char>(0x80 | (c & 0x3f));
        }
    }

    // The length of a valid UTF-8 sequence at i (overlong forms and surrogates refused).
    std::size_t sequence() const {
        // Plain char may be signed; the cast keeps bytes from 0x80 up positive for the mask tests.
        const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
        const unsigned char lead = b(0);
        std::size_t n = 0;
        unsigned v = 0;
        // The smallest code point that needs this length. 0xc0 0xaf decodes to 0x2f, below 0x80,
        // and is refused as overlong.
        unsigned min = 0;
        if ((lead & 0xe0) == 0xc0) {
            n = 2, v = lead & 0x1f, min = 0x80;
        } else if ((lead & 0xf0) == 0xe0) {
            n = 3, v = lead & 0x0f, min = 0x800;
        } else if ((lead & 0xf8) == 0xf0) {
            n = 4, v = lead & 0x07, min = 0x10000;
        } else {
            return 0;
        }
        // Must come before the loop, which reads up to n bytes without checking the end.
        if (i + n > s.size()) return 0;
        for (std::size_t k = 1; k < n; ++k) {
            if ((b(k) & 0xc0) != 0x80) return 0;
            v = v << 6 | (b(k) & 0x3f);
        }
        if (v < min || v > 0x10ffff || (v >= 0xd800 && v <= 0xdfff)) return 0;
        return n;
    }

    // Expects the position on the opening quote and leaves it after the closing one. Escapes are
    // decoded; other text is copied unchanged once checked.
    std::string string() {
        ++i;
        std::string out;
        for (;;) {
            if (i >= s.size()) fail("unterminated string");
            const auto c = static_cast<unsigned char>(s[i]);
            if (c == '"') {
                ++i;
                return out;
            }
            if (c < 0x20) fail("control character in a string");
            if (c == '\\') {
                ++i;
                if (i >= s.size()) fail("unterminated escape");
                const char e = s[i++];
                switch (e) {
                    case '"':
                        out += '"';
                        break;
                    case '\\':
                        out += '\\';
                        break;
                    case '/':
                        out += '/';
                        break;
                    case 'b':
                        out += '\b';
                        break;
                    case 'f':
                        out += '\f';
                        break;
                    case 'n':
                        out += '\n';
                        break;
                    case 'r':
                        out += '\r';
                        break;
                    case 't':
                        out += '\t';
                        break;
                    case 'u': {
                        unsigned cp = hex4();
                        if (cp >= 0xd800 && cp <= 0xdbff) {
                            // A high surrogate is valid only when a second escape follows at once.
                            if (s.substr(i, 2) != "\\u") fail("lone surrogate");
                            i += 2;
                            const unsigned low = hex4();
                            if (low < 0xdc00 || low > 0xdfff) fail("lone surrogate");
                            cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
                        } else if (cp >= 0xdc00 && cp <= 0xdfff) {
                            fail("lone surrogate");
                        }
                        utf8(out, cp);
                        break;
                    }
                    default:
                        fail("unknown escape");
                }
            } else if (c < 0x80) {
                out += static_cast<char>(c);
                ++i;
            } else {
                const std::size_t n = sequence();
                if (n == 0) fail("not UTF-8");
                // Copies the checked sequence whole, so the next pass starts on a character
                // boundary.
                out.append(s.substr(i, n));
                i += n;
            }
        }
    }

    std::string_view s;
    std::size_t i = 0;
};

}  // namespace

Json parseJson(std::string_view text) { return Parser(text).document(); }

}  // namespace orv::tools
