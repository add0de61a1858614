#include <gtest/gtest.h>

#include "text/utf8.h"

namespace hr::text {
namespace {

// The encoding at each length's edges, bytes written from the standard's table.
TEST(Utf8, EachLengthAtItsEdges) {
    struct Case {
        char32_t cp;
        const char* bytes;
    };
    const Case cases[] = {
        {U'\0', "\x00"},          {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},       {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},  {0xFFFD, "\xEF\xBF\xBD"},
        {0xFFFF, "\xEF\xBF\xBF"}, {0x10000, "\xF0\x90\x80\x80"},
        {0x1F3E0, "\xF0\x9F\x8F\xA0"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const Case& c : cases) {
        std::string out = "a";
        append_utf8(out, c.cp);
        const std::string want = std::string("a") + (c.cp == 0 ? std::string(1, '\0') : std::string(c.bytes));
        EXPECT_EQ(out, want) << std::hex << std::uint32_t(c.cp);
    }
}

}  // namespace
}  // namespace hr::text
