/*
 * Tests utf16_to_utf8 on raw bytes in both byte orders. Each case is written little-endian, and
 * the big-endian input is derived by swapping each byte pair, so one expected result covers both.
 * Broken input, such as an odd length or an unpaired surrogate, gives no value at all rather than
 * replacement characters. NUL is kept.
 */
#include <gtest/gtest.h>

#include "text/utf16.h"

namespace hr::text {
namespace {

using namespace std::string_literals;

// Code units written out byte by byte, little end first; the big-endian
// reading of each case swaps every pair.
TEST(Utf16, WholeTextsReadAndBrokenOnesRefused) {
    struct Case {
        const char* what;
        std::string le;
        std::optional<std::string> utf8;
    };
    const Case cases[] = {
        {"empty", "", ""},
        {"ASCII", "{\0a\0"s, "{a"},
        {"two bytes in UTF-8", "\xE9\0"s, "\xC3\xA9"},
        {"three bytes in UTF-8", "\x71\x5C"s, "\xE5\xB1\xB1"},
        {"a surrogate pair", "\x3C\xD8\xE0\xDF"s, "\xF0\x9F\x8F\xA0"},
        {"NUL stays", "\0\0"s, "\0"s},
        {"an odd byte", "a\0b"s, std::nullopt},
        {"a lone high surrogate at the end", "a\0\x3C\xD8"s, std::nullopt},
        {"a high surrogate before a letter", "\x3C\xD8" "a\0"s, std::nullopt},
        {"a lone low surrogate", "\xE0\xDF"s, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(utf16_to_utf8(c.le, false), c.utf8);
        std::string be = c.le;
        // The bound i + 1 < size leaves an odd last byte unswapped, so the odd-length case stays
        // odd in both orders.
        for (std::size_t i = 0; i + 1 < be.size(); i += 2) std::swap(be[i], be[i + 1]);
        EXPECT_EQ(utf16_to_utf8(be, true), c.utf8);
    }
}

}  // namespace
}  // namespace hr::text
