// Characters beyond the always-baked ranges: which texts bring them, which font
// draws them, and what a bake with them holds.
#include <imgui.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "shell/paint/font_sources.h"
#include "shell/paint/fonts.h"
#include "shell/paint/glyph_set.h"

namespace hr::shell {
namespace {

const char* const CJK_FONT = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

std::optional<std::string> read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(GlyphSet, KeepsWhatTextsBringBeyondTheBakedRanges) {
    struct {
        const char* text;
        std::vector<char32_t> extra;
    } cases[] = {
        {"Head Office 12:00", {}},
        {"Z\xc3\xbcrich \xe2\x80\x93 \xe2\x88\x92", {}},  // Zürich – −: Latin and punctuation
        {"\xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0", {0x0430, 0x0432, 0x043A, 0x041C, 0x043E, 0x0441}},  // Москва
        {"\xe6\x9d\xb1\xe4\xba\xac", {0x4EAC, 0x6771}},                          // 東京
        {"\xf0\x9f\x98\x80", {0x1F600}},            // 😀, beyond the basic plane
        {"Home \xf0\x9f\x8f\xa0 \xf0\xa0\xae\xb7", {0x1F3E0, 0x20BB7}},  // 🏠 𠮷
        {"\xed\xa0\x80", {}},                        // a lone surrogate
        {"\xe6\x9d", {}},                        // cut short
        {"\xc0\xaf \xe0\x80\xaf", {}},           // overlong forms of "/"
    };
    for (const auto& c : cases) {
        GlyphSet g;
        EXPECT_EQ(g.want(c.text), !c.extra.empty()) << c.text;
        std::vector<char32_t> expected = c.extra;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(g.extra(), expected) << c.text;
        EXPECT_EQ(g.changed(), !c.extra.empty()) << c.text;
    }
}

TEST(GlyphSet, ChangesOnlyForNewCharactersAndStopsAtItsLimit) {
    GlyphSet g;
    EXPECT_TRUE(g.want("\xd0\x90"));  // А
    g.settle();
    EXPECT_FALSE(g.want("\xd0\x90\xd0\x90 abc"));
    EXPECT_FALSE(g.changed());
    EXPECT_TRUE(g.want("\xd0\x91"));  // Б
    EXPECT_EQ(g.extra(), (std::vector<char32_t>{0x0410, 0x0411}));

    // A long run of CJK: the set fills to its limit and no further.
    std::string page;
    for (char32_t cp = 0x4E00; cp < 0x4E00 + 600; ++cp) {
        page += char(0xE0 | (cp >> 12));
        page += char(0x80 | ((cp >> 6) & 0x3F));
        page += char(0x80 | (cp & 0x3F));
    }
    g.want(page);
    EXPECT_EQ(g.extra().size(), GlyphSet::MAX_EXTRA);
    g.settle();
    EXPECT_FALSE(g.want("\xe9\xbe\x8d"));  // 龍, past the limit
}

// A lookup that answers from a table and counts its calls.
struct FakeSystem {
    std::map<char32_t, std::vector<FontPlace>> fonts;
    std::vector<char32_t> asked;
    FontSources sources{[this](char32_t cp) {
                            asked.push_back(cp);
                            auto it = fonts.find(cp);
                            return it == fonts.end() ? std::vector<FontPlace>{} : it->second;
                        },
                        [](const std::string& path) -> std::optional<std::string> {
                            if (path == "garbage") return std::string(4096, 'x');
                            if (path == "short") return std::string("ttcf");
                            return read_whole(path);
                        }};
};

// An atlas baked from a plan, at scale pixels per point.
struct Baked {
    ImFontAtlas atlas;
    std::unique_ptr<FontSet> fonts;
    Baked(const FontPlan& plan, float scale) {
        fonts = std::make_unique<FontSet>(atlas, scale, plan);
    }
};

TEST(FontSources, CompiledInFontsFirstThenTheSystemsAskedOncePerCharacter) {
    if (!read_whole(CJK_FONT)) GTEST_SKIP() << CJK_FONT << " is not installed";
    FakeSystem sys;
    // Unusable answers come first and are passed over.
    sys.fonts[U'東'] = {{"missing.ttf", 0}, {"garbage", 0}, {"short", 0}, {CJK_FONT, 7}, {CJK_FONT, 0}};
    sys.fonts[U'京'] = {{CJK_FONT, 0}};
    const std::vector<char32_t> extra{U'Ж', U'東', U'京', 0xE000};  // U+E000: nobody's
    Baked b(sys.sources.plan(extra), 1.0f);

    // Cyrillic is DejaVu's own; only the CJK and the private-use point were
    // asked for, and 京 came from the file already read for 東.
    EXPECT_EQ(sys.asked, (std::vector<char32_t>{U'東', 0xE000}));
    EXPECT_EQ(sys.sources.files_read(), 4);  // missing, garbage, short, the CJK file
    for (float s : PROPORTIONAL_SIZES) {
        ImFont* f = b.fonts->closest(gfx::Font::Proportional, s);
        for (char32_t cp : {U'Ж', U'東', U'京', U'A'}) EXPECT_NE(f->FindGlyphNoFallback(cp), nullptr) << s << " " << int(cp);
        EXPECT_EQ(f->FindGlyphNoFallback(0xE000), nullptr);
        EXPECT_EQ(f->FallbackChar, 0xFFFD);  // the missing-glyph mark stays
    }
    ImFont* mono = b.fonts->closest(gfx::Font::Monospace, 11);
    for (char32_t cp : {U'Ж', U'東'}) EXPECT_NE(mono->FindGlyphNoFallback(cp), nullptr);

    // Planned again (the next bake): nothing more is asked or read.
    sys.sources.plan(extra);
    EXPECT_EQ(sys.asked.size(), 2u);
    EXPECT_EQ(sys.sources.files_read(), 4);
}

TEST(FontSources, CharactersBeyondTheBasicPlaneAreBakedFromTheFontThatHasThem) {
    const std::string bold_serif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf";
    if (!read_whole(bold_serif)) GTEST_SKIP() << bold_serif << " is not installed";
    FakeSystem sys;
    sys.fonts[0x1D400] = {{bold_serif, 0}};  // 𝐀, which DejaVu Sans lacks
    // 😀 is DejaVu Sans's own; nobody has 🏠 or 𠮷.
    const std::vector<char32_t> extra{0x1D400, 0x1F3E0, 0x1F600, 0x20BB7};
    Baked b(sys.sources.plan(extra), 1.0f);
    EXPECT_EQ(sys.asked, (std::vector<char32_t>{0x1D400, 0x1F3E0, 0x20BB7}));
    for (float s : PROPORTIONAL_SIZES) {
        ImFont* f = b.fonts->closest(gfx::Font::Proportional, s);
        for (char32_t cp : {0x1D400, 0x1F600}) {
            const ImFontGlyph* g = f->FindGlyphNoFallback(ImWchar(cp));
            ASSERT_NE(g, nullptr) << s << " " << std::hex << std::uint32_t(cp);
            EXPECT_GT(g->X1 - g->X0, 2.0f) << "drawn, not blank";
        }
        for (char32_t cp : {0x1F3E0, 0x20BB7}) {
            EXPECT_EQ(f->FindGlyphNoFallback(ImWchar(cp)), nullptr);
            EXPECT_EQ(f->FindGlyph(ImWchar(cp)), f->FindGlyph(0xFFFD)) << "the missing-glyph mark";
        }
    }
}

// The rectangle of a glyph in the atlas, as alpha rows.
std::vector<unsigned char> glyph_pixels(ImFontAtlas& atlas, const ImFontGlyph& g) {
    unsigned char* alpha = nullptr;
    int w = 0, h = 0;
    atlas.GetTexDataAsAlpha8(&alpha, &w, &h);
    const int x0 = int(g.U0 * float(w) + 0.5f), x1 = int(g.U1 * float(w) + 0.5f);
    const int y0 = int(g.V0 * float(h) + 0.5f), y1 = int(g.V1 * float(h) + 0.5f);
    std::vector<unsigned char> out;
    for (int y = y0; y < y1; ++y) out.insert(out.end(), alpha + y * w + x0, alpha + y * w + x1);
    return out;
}

TEST(FontSources, LatinIsBakedExactlyAsWithoutOtherScripts) {
    FakeSystem sys;
    Baked plain(base_plan(), 2.0f);
    Baked more(sys.sources.plan(std::vector<char32_t>{U'Ж', U'Ω', U'ა'}), 2.0f);
    for (float s : PROPORTIONAL_SIZES)
        for (char32_t cp : {U'A', U'g', U'\u00fc', U'\u2026'}) {
            const ImFontGlyph* a = plain.fonts->closest(gfx::Font::Proportional, s)->FindGlyphNoFallback(cp);
            const ImFontGlyph* b = more.fonts->closest(gfx::Font::Proportional, s)->FindGlyphNoFallback(cp);
            ASSERT_TRUE(a && b);
            EXPECT_EQ(a->AdvanceX, b->AdvanceX);
            EXPECT_EQ(a->X0, b->X0);
            EXPECT_EQ(a->Y0, b->Y0);
            EXPECT_EQ(glyph_pixels(plain.atlas, *a), glyph_pixels(more.atlas, *b)) << s << " " << int(cp);
            ASSERT_GT(glyph_pixels(plain.atlas, *a).size(), 20u);
        }
    // And the base plan is what an empty set of extra characters plans.
    const FontPlan none = sys.sources.plan({});
    EXPECT_EQ(none.proportional.size(), 1u);
    EXPECT_EQ(none.proportional[0].ranges, base_plan().proportional[0].ranges);
    EXPECT_EQ(none.monospace[0].ranges, base_plan().monospace[0].ranges);
}

TEST(FontSources, TheSystemsGlyphsAreBakedForTheDisplayScale) {
    if (!read_whole(CJK_FONT)) GTEST_SKIP() << CJK_FONT << " is not installed";
    FakeSystem sys;
    sys.fonts[U'東'] = {{CJK_FONT, 0}};
    const std::vector<char32_t> extra{U'東'};
    Baked one(sys.sources.plan(extra), 1.0f), two(sys.sources.plan(extra), 2.0f);
    const ImFontGlyph* a = one.fonts->closest(gfx::Font::Proportional, 14)->FindGlyphNoFallback(U'東');
    const ImFontGlyph* b = two.fonts->closest(gfx::Font::Proportional, 14)->FindGlyphNoFallback(U'東');
    ASSERT_TRUE(a && b);
    // Baked at the pixels a point covers: twice the pixels, twice the texels.
    EXPECT_NEAR(b->Y1 - b->Y0, 2.0f * (a->Y1 - a->Y0), 1.5f);
    unsigned char* alpha = nullptr;
    int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
    one.atlas.GetTexDataAsAlpha8(&alpha, &w1, &h1);
    two.atlas.GetTexDataAsAlpha8(&alpha, &w2, &h2);
    const float texels_one = (a->V1 - a->V0) * float(h1), texels_two = (b->V1 - b->V0) * float(h2);
    EXPECT_NEAR(texels_two, 2.0f * texels_one, 2.0f);
    EXPECT_GE(texels_one, 11.0f);  // a 14-pixel CJK glyph fills most of its height
}

}  // namespace
}  // namespace hr::shell
