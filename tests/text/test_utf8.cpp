/*
 * Tests the UTF-8 helpers: decoding the first character, encoding one code point, and repairing a
 * whole string. A valid sequence decodes to its scalar value and full length. A bad start gives
 * U+FFFD, and the length shows how many bytes make up the malformed part. The repairer must agree
 * with is_valid_utf8 on which inputs it leaves unchanged.
 */
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace hr::text {
namespace {

// An invalid start that can never begin a character takes one byte. A sequence that is cut short
// takes the bytes of the valid prefix, so "\xE2\x82" counts as 2. This lets a caller skip exactly
// the maximal bad part.
TEST(DecodeFront, ScalarValuesAndTheBytesOfAMalformedStart) {
    struct Case {
        std::string in;
        char32_t code_point;
        std::size_t length;
        bool valid;
    };
    const Case cases[] = {
        {"A", U'A', 1, true},
        {std::string("\0x", 2), 0, 1, true},
        {"\xC3\xA9", 0xE9, 2, true},
        {"\xE2\x82\xAC", 0x20AC, 3, true},
        {"\xEF\xBF\xBF", 0xFFFF, 3, true},
        {"\xF0\x9F\x8F\xA0", 0x1F3E0, 4, true},  // the house emoji
        {"\xF0\xA0\xAE\xB7x", 0x20BB7, 4, true},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
        {"\x80", 0xFFFD, 1, false},           // a tail byte alone
        {"\xC0\xAF", 0xFFFD, 1, false},       // overlong, never valid
        {"\xC1\xBF", 0xFFFD, 1, false},
        {"\xE0\x80\xAF", 0xFFFD, 1, false},   // overlong
        {"\xED\xA0\x80", 0xFFFD, 1, false},   // a surrogate
        {"\xF4\x90\x80\x80", 0xFFFD, 1, false},  // past U+10FFFF
        {"\xF5\x80\x80\x80", 0xFFFD, 1, false},
        {"\xFF", 0xFFFD, 1, false},
        {"\xC3" "A", 0xFFFD, 1, false},       // cut short
        {"\xE2\x82", 0xFFFD, 2, false},
        {"\xF0\x9F\x8F", 0xFFFD, 3, false},
        {"\xF0\x9F\x8F" "A", 0xFFFD, 3, false},
    };
    for (const Case& c : cases) {
        const Decoded d = decode_front(c.in);
        EXPECT_EQ(d.code_point, c.code_point) << testing::PrintToString(c.in);
        EXPECT_EQ(d.length, c.length) << testing::PrintToString(c.in);
        EXPECT_EQ(d.valid, c.valid) << testing::PrintToString(c.in);
    }
}

// Each case appends after a "<" marker, which shows that append_utf8 adds to the string rather
// than replacing it.
TEST(AppendUtf8, ScalarValuesAsTheyAreAndTheRestAsTheReplacementCharacter) {
    struct Case {
        char32_t in;
        std::string out;
    };
    const Case cases[] = {
        {0, std::string(1, '\0')},
        {U'A', "A"},
        {0xE9, "\xC3\xA9"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0x20AC, "\xE2\x82\xAC"},
        {0x1F3E0, "\xF0\x9F\x8F\xA0"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0xD800, "\xEF\xBF\xBD"},
        {0xDFFF, "\xEF\xBF\xBD"},
        {0x110000, "\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        std::string out = "<";
        append_utf8(out, c.in);
        EXPECT_EQ(out, "<" + c.out) << std::hex << std::uint32_t(c.in);
    }
}

// Each maximal bad part becomes one U+FFFD. A truncated sequence counts as one part, while every
// byte that cannot continue any prefix counts as its own part.
TEST(ValidUtf8, KeepsValidTextAndReplacesEachMaximalBadPart) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::string R = "\xEF\xBF\xBD";  // U+FFFD
    const Case cases[] = {
        {"", ""},
        {"Home \xF0\x9F\x8F\xA0", "Home \xF0\x9F\x8F\xA0"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},  // NUL is a character
        // The examples of the Unicode Standard, chapter 3 (tables 3-8 to 3-11).
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" + R + R + R + "b" + R + "c" + R + R + "d"},
        {"\xC0\xAF\xE0\x80\xBF\xF0\x81\x82\x41", R + R + R + R + R + R + R + R + "A"},
        {"\xED\xA0\x80\xED\xBF\xBF\xED\xAF\x41", R + R + R + R + R + R + R + R + "A"},
        {"\xF4\x91\x92\x93\xFF\x41\x80\xBF\x42", R + R + R + R + R + "A" + R + R + "B"},
        {"\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41", R + R + R + R + "A"},
        {"Home \xF0\x9F\x8F", "Home " + R},  // cut inside the last character
    };
    for (const Case& c : cases) {
        EXPECT_EQ(valid_utf8(c.in), c.out) << testing::PrintToString(c.in);
        // is_valid_utf8 must be true exactly when valid_utf8 leaves the input unchanged.
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << testing::PrintToString(c.in);
    }
}

}  // namespace
}  // namespace hr::text
