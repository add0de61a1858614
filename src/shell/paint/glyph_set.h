#pragma once
// The characters the shown texts use beyond those always baked: a label, a
// server's name or a system message in another script brings code points the
// atlas lacks, and the atlas is baked again with them at the end of the frame.
#include <cstddef>
#include <string_view>
#include <vector>

namespace hr::shell {

// Always baked: Latin, the common punctuation (dashes, quotes, ellipsis), the
// minus sign and the replacement character. Pairs of first and last, then 0.
inline constexpr char32_t BASE_RANGES[] = {0x0020, 0x017F, 0x2010, 0x2027, 0x2030, 0x203A,
                                           0x2212, 0x2212, 0xFFFD, 0xFFFD, 0};
bool in_base_ranges(char32_t code_point);

class GlyphSet {
public:
    // At most this many code points beyond the base ranges: each is baked at
    // every text size, so a pasted page of text must not grow the atlas
    // without end. Later ones keep the missing-glyph mark.
    static constexpr std::size_t MAX_EXTRA = 512;

    // Notes the code points of a text about to be shown, in every plane; true
    // when one of them is new. Cheap for ASCII, which most texts are.
    bool want(std::string_view utf8);
    // Whether a code point came since the last settle().
    bool changed() const { return changed_; }
    void settle() { changed_ = false; }
    // The code points beyond the base ranges, ascending.
    const std::vector<char32_t>& extra() const { return extra_; }

private:
    std::vector<bool> seen_ = std::vector<bool>(0x110000);  // noted before, or in the base ranges
    std::vector<char32_t> extra_;
    bool changed_ = false;
};

}  // namespace hr::shell
