/*
 * Decodes and encodes UTF-8 by hand. decode_front checks one sequence at a time, is_valid_utf8 and
 * valid_utf8 walk a string with it, and append_utf8 writes code points back, so validation and
 * repair agree on where each malformed sequence ends.
 */
#include "text/utf8.h"

#include <cstdint>

namespace hr::text {

Decoded decode_front(std::string_view s) {
    const auto b0 = std::uint8_t(s[0]);
    if (b0 < 0x80) return {b0, 1, true};
    std::size_t tail = 0;
    char32_t cp = 0;
    // The range of the second byte narrows after E0, ED, F0 and F4, which
    // rules out overlong forms, surrogates and values past U+10FFFF.
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        tail = 1;
        cp = b0 & 0x1Fu;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        tail = 2;
        cp = b0 & 0x0Fu;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        tail = 3;
        cp = b0 & 0x07u;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        // Stray continuation bytes 80–BF, C0 and C1 (which could only give overlong two-byte
        // forms), and F5 upward never start a sequence.
        return {REPLACEMENT_CHARACTER, 1, false};
    }
    std::size_t i = 1;
    for (; i <= tail; ++i) {
        // The length returned is the bytes read so far: E2 41 gives length 1, so the 41 is decoded
        // again by the next call.
        if (i >= s.size()) return {REPLACEMENT_CHARACTER, i, false};
        const auto b = std::uint8_t(s[i]);
        if (b < lo || b > hi) return {REPLACEMENT_CHARACTER, i, false};
        // Only the second byte has a narrowed range; every later byte may be any continuation
        // byte.
        lo = 0x80;
        hi = 0xBF;
        cp = (cp << 6) | (b & 0x3Fu);
    }
    return {cp, i, true};
}

void append_utf8(std::string& out, char32_t cp) {
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = REPLACEMENT_CHARACTER;
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

bool is_valid_utf8(std::string_view s) {
    while (!s.empty()) {
        const Decoded d = decode_front(s);
        if (!d.valid) return false;
        s.remove_prefix(d.length);
    }
    return true;
}

std::string valid_utf8(std::string_view s) {
    // Text that is already valid is copied whole rather than rebuilt.
    if (is_valid_utf8(s)) return std::string(s);
    std::string out;
    out.reserve(s.size() + 8);
    while (!s.empty()) {
        const Decoded d = decode_front(s);
        // Valid sequences keep their original bytes; each invalid stretch becomes the three bytes
        // EF BF BD.
        if (d.valid)
            out.append(s.substr(0, d.length));
        else
            append_utf8(out, REPLACEMENT_CHARACTER);
        s.remove_prefix(d.length);
    }
    return out;
}

}  // namespace hr::text
