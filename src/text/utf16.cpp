/*
 * Converts raw UTF-16 bytes to UTF-8 one code unit at a time through append_utf8, and gives up on
 * the whole input at an odd length or any unpaired surrogate.
 */
#include "text/utf16.h"

#include <cstdint>

#include "text/utf8.h"

namespace hr::text {

std::optional<std::string> utf16_to_utf8(std::string_view bytes, bool big_endian) {
    if (bytes.size() % 2 != 0) return std::nullopt;
    std::string out;
    out.reserve(bytes.size() / 2);
    const auto unit = [&](std::size_t i) {
        const auto a = std::uint8_t(bytes[i]), b = std::uint8_t(bytes[i + 1]);
        return std::uint32_t(big_endian ? (a << 8 | b) : (b << 8 | a));
    };
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        std::uint32_t u = unit(i);
        if (u >= 0xDC00 && u <= 0xDFFF) return std::nullopt;
        if (u >= 0xD800 && u <= 0xDBFF) {
            // A high surrogate in the last unit has no low unit to pair with.
            if (i + 2 >= bytes.size()) return std::nullopt;
            const std::uint32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            // Example: D83D then DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; the extra i
            // += 2 skips the low unit.
            u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        append_utf8(out, char32_t(u));
    }
    return out;
}

}  // namespace hr::text
