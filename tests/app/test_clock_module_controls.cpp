// The module's controls driven with the mouse and keyboard on a headless
// context: the actions they ask for, the STYLE and COLOUR menus, 12/24 hours.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/clock_module.h"
#include "app/support/modules_rig.h"
#include "gfx/recording_painter.h"

namespace hr {
namespace {

using test::ModuleRig;

// Defaults to a UTC LED clock in the Red preset's colour.
ClockCfg make_clock(std::uint64_t id, Style style = Style::Led, Rgb colour = {255, 38, 28}) {
    ClockCfg c;
    c.id = id;
    c.zone = "UTC";
    c.style = style;
    c.colour = colour;
    return c;
}

// Ids start at 10, so the clock at position i has id 10 + i; the cases below rely on this.
std::vector<ClockCfg> clocks(std::size_t n) {
    std::vector<ClockCfg> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(make_clock(10 + i));
    return out;
}

// Clicks a row-2 button of clock id in a fresh rack of n clocks and returns
// what the frame was asked to do.
PendingAction click_button(std::size_t n, std::uint64_t id, const char* label) {
    ModuleRig rig(clocks(n));
    rig.frame();
    ImGuiWindow* w = rig.controls(id);
    EXPECT_NE(w, nullptr);
    if (!w) return std::nullopt;
    EXPECT_TRUE(rig.click_item(w, ModuleRig::id_in(w, label))) << label;
    return rig.last_action;
}

// Index is the clock's position in a rack of count clocks; its id is 10 + index.
struct ButtonCase {
    std::size_t count;
    std::size_t index;
    const char* label;
    PendingAction expected;
};

// Disabled buttons leave the slot empty: UP on the first clock, DOWN on the last, X on a lone
// clock; ZONE reports the clock's id (11), not its position (1).
TEST(ModuleControls, MoveAndRemoveAreEnabledOnlyWhereTheyCanAct) {
    const ButtonCase cases[] = {
        {1, 0, "UP", std::nullopt},
        {1, 0, "DOWN", std::nullopt},
        {1, 0, "X", std::nullopt},
        {3, 0, "UP", std::nullopt},
        {3, 0, "DOWN", MoveDown{0}},
        {3, 1, "UP", MoveUp{1}},
        {3, 1, "DOWN", MoveDown{1}},
        {3, 2, "DOWN", std::nullopt},
        {3, 2, "UP", MoveUp{2}},
        {3, 2, "X", Remove{2}},
        {2, 0, "X", Remove{0}},
        {2, 1, "ZONE", ChangeZone{11}},
    };
    for (const ButtonCase& c : cases) {
        const PendingAction got = click_button(c.count, 10 + c.index, c.label);
        EXPECT_EQ(test::describe(got), test::describe(c.expected)) << c.label << " of clock " << c.index << " of " << c.count;
    }
}

TEST(ModuleControls, LaterRequestInTheFrameReplacesTheEarlier) {
    ModuleRig rig(clocks(2));
    // Something drawn before the modules already asked for a zone change.
    rig.preset_action = ChangeZone{99};
    rig.frame();
    // Drawing with no input leaves the preset in place.
    EXPECT_EQ(test::describe(rig.last_action), "ChangeZone 99");  // drawing alone keeps it
    ImGuiWindow* first = rig.controls(10);
    ASSERT_NE(first, nullptr);
    // The click's request replaces the preset within the same frame, and the frame then carries it
    // out.
    ASSERT_TRUE(rig.click_item(first, ModuleRig::id_in(first, "DOWN")));
    EXPECT_EQ(test::describe(rig.last_action), "MoveDown 0");
    EXPECT_EQ(rig.settings.clocks[0].id, 11u);  // and the frame carried it out
    EXPECT_EQ(rig.settings.clocks[1].id, 10u);
}

TEST(ModuleControls, HourSwitchFlipsTheModeAndKeepsItsIdentity) {
    ModuleRig rig(clocks(1));
    rig.frame();
    ImGuiWindow* w = rig.controls(10);
    ASSERT_NE(w, nullptr);
    // Only the text after "###" goes into the ID, so the button keeps its ID while its label
    // switches between 24 HR and 12 HR.
    const ImGuiID hour = ModuleRig::id_in(w, "24 HR###hour");
    EXPECT_EQ(hour, ModuleRig::id_in(w, "12 HR###hour"));
    ASSERT_TRUE(rig.click_item(w, hour));
    EXPECT_FALSE(rig.settings.clocks[0].hour24);
    // The switch edits the setting directly, with no pending action.
    EXPECT_EQ(test::describe(rig.last_action), "none");
    ASSERT_TRUE(rig.click_item(w, hour));
    EXPECT_TRUE(rig.settings.clocks[0].hour24);
}

// Hovers a control of clock id in a rack of n clocks; whether a tooltip shows.
bool tooltip_over(std::size_t n, std::uint64_t id, const char* label) {
    ModuleRig rig(clocks(n));
    rig.frame();
    ImGuiWindow* w = rig.controls(id);
    EXPECT_NE(w, nullptr);
    if (!w) return false;
    const std::optional<ImRect> r = rig.rect_of(w, ModuleRig::id_in(w, label));
    EXPECT_TRUE(r.has_value()) << label;
    if (!r) return false;
    rig.hover(r->GetCenter());
    rig.frame();
    return rig.window("##Tooltip_00") != nullptr;
}

TEST(ModuleControls, TooltipsOnTheHourSwitchAndOnAnEnabledRemove) {
    EXPECT_TRUE(tooltip_over(1, 10, "24 HR###hour"));
    EXPECT_TRUE(tooltip_over(2, 11, "X"));
    EXPECT_FALSE(tooltip_over(1, 10, "X"));  // a single clock cannot be removed
    // ZONE shows no tooltip, and neither does X while only one clock exists.
    EXPECT_FALSE(tooltip_over(1, 10, "ZONE"));
}

TEST(ModuleControls, StyleMenuSetsAStyleAndTheSelectedEntryChangesNothing) {
    ModuleRig rig({make_clock(10, Style::Led), make_clock(11, Style::Nixie)});
    rig.frame();
    ImGuiWindow* w = rig.controls(11);
    ASSERT_NE(w, nullptr);
    // The combo's ID comes from the salt and the clock id, so only clock 11's menu opens, and
    // clock 10's stays closed.
    const ImGuiID combo = ModuleRig::combo_id("style", 11);

    ASSERT_TRUE(rig.click_item(w, combo));
    ASSERT_TRUE(rig.menu_open("style", 11));
    EXPECT_FALSE(rig.menu_open("style", 10));
    // The popup window first exists and takes its size in the frame after the click.
    rig.frame();
    ImGuiWindow* menu = rig.menu_window();
    ASSERT_NE(menu, nullptr);
    EXPECT_GE(menu->Size.x, 210.0f);
    for (const char* entry : {"LED", "LCD (colour is the backlight)", "LCD negative", "VFD", "Nixie tube",
                              "Dot matrix", "Flip cards"}) {
        EXPECT_TRUE(rig.exists(menu, ModuleRig::id_in(menu, entry))) << entry;
    }
    ASSERT_TRUE(rig.click_item(menu, ModuleRig::id_in(menu, "Dot matrix")));
    EXPECT_EQ(rig.settings.clocks[1].style, Style::DotMatrix);
    EXPECT_EQ(rig.settings.clocks[0].style, Style::Led);
    EXPECT_FALSE(rig.menu_open("style", 11));

    // Picking the entry that is already selected must leave every setting equal, while still
    // closing the menu.
    const Settings before = rig.settings;
    ASSERT_TRUE(rig.click_item(w, combo));
    rig.frame();
    menu = rig.menu_window();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(rig.click_item(menu, ModuleRig::id_in(menu, "Dot matrix")));
    EXPECT_EQ(rig.settings, before);
    EXPECT_FALSE(rig.menu_open("style", 11));  // closes all the same
}

TEST(ModuleControls, StyleMenuClosesOnAClickOnItsPadding) {
    ModuleRig rig({make_clock(10, Style::Vfd)});
    rig.frame();
    ImGuiWindow* w = rig.controls(10);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(rig.click_item(w, ModuleRig::combo_id("style", 10)));
    rig.frame();
    const ImGuiWindow* menu = rig.menu_window();
    ASSERT_NE(menu, nullptr);
    // The padding must be at least 4 points, so that a click 2 points below the menu's top lands
    // on it and not on the first entry.
    ASSERT_GE(menu->WindowPadding.y, 4.0f);
    // Inside the menu, above its first entry.
    rig.click({menu->Pos.x + menu->Size.x / 2, menu->Pos.y + 2});
    rig.frame();
    EXPECT_FALSE(rig.menu_open("style", 10));
    EXPECT_EQ(rig.settings.clocks[0].style, Style::Vfd);
}

// Vertices of text glyphs in the window's draw list that lie inside r.
int glyph_vertices_in(const ImGuiWindow* w, const ImRect& r) {
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    int n = 0;
    for (const ImDrawVert& v : w->DrawList->VtxBuffer) {
        if ((v.uv.x != white.x || v.uv.y != white.y) && r.Contains(v.pos)) ++n;
    }
    return n;
}

TEST(ModuleControls, ColourSliderValuesAreShownBesideTheSliders) {
    ModuleRig rig({make_clock(10, Style::Led, {1, 2, 3})});
    rig.frame();
    ImGuiWindow* w = rig.controls(10);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(rig.click_item(w, ModuleRig::combo_id("colour", 10)));
    rig.frame();
    ImGuiWindow* menu = rig.menu_window();
    ASSERT_NE(menu, nullptr);
    for (const char* channel : {"R", "G", "B"}) {
        SCOPED_TRACE(channel);
        // Each slider is "##v" under an ID pushed for its channel's letter inside the menu.
        const std::optional<ImRect> slider = rig.rect_of(menu, ImHashStr("##v", 0, ImHashStr(channel, 0, menu->ID)));
        ASSERT_TRUE(slider.has_value());
        rig.frame();
        // No glyphs on the slider itself: the value is drawn only to its right, within the menu.
        EXPECT_EQ(glyph_vertices_in(menu, *slider), 0);
        // To its right, on its row and inside the menu.
        const ImRect beside(slider->Max.x, slider->Min.y, menu->Pos.x + menu->Size.x, slider->Max.y);
        EXPECT_GT(glyph_vertices_in(menu, beside), 0);
    }
}

// The white outlines painted in the last frame.
std::vector<gfx::Rect> outlines(const ModuleRig& rig) {
    std::vector<gfx::Rect> out;
    for (const gfx::Shape& s : rig.host.shapes) {
        const auto* r = std::get_if<gfx::shape::StrokeRect>(&s);
        if (r && r->c == gfx::opaque(255, 255, 255)) {
            EXPECT_EQ(r->width, 2);
            EXPECT_EQ(r->radius, 3);
            EXPECT_EQ(r->side, gfx::StrokeSide::Outside);
            out.push_back(r->r);
        }
    }
    return out;
}

TEST(ModuleControls, ColourMenuSwatchesAndSlidersStayOpenAndEditTheColour) {
    const Rgb teal = COLOUR_PRESETS[4].colour;
    // {1, 2, 3} matches no preset, so at first no swatch is outlined.
    ModuleRig rig({make_clock(10, Style::Led, {1, 2, 3})});
    rig.frame();
    ImGuiWindow* w = rig.controls(10);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(rig.click_item(w, ModuleRig::combo_id("colour", 10)));
    rig.frame();
    ImGuiWindow* menu = rig.menu_window();
    ASSERT_NE(menu, nullptr);
    EXPECT_GE(menu->Size.x, 230.0f);
    EXPECT_LE(menu->Size.y, 260.0f);

    // Ten swatches of the preset colours; none outlined for a colour of no preset.
    std::vector<gfx::shape::FillRect> swatches;
    const ImRect menu_rect = menu->Rect();
    for (const gfx::Shape& s : rig.host.shapes) {
        const auto* f = std::get_if<gfx::shape::FillRect>(&s);
        // Fill rectangles lying wholly inside the menu are taken as the swatches, in paint order.
        if (f && menu_rect.Contains(ImRect(f->r.x0, f->r.y0, f->r.x1, f->r.y1))) swatches.push_back(*f);
    }
    ASSERT_EQ(swatches.size(), 10u);
    for (std::size_t i = 0; i < 10; ++i) {
        const Rgb c = COLOUR_PRESETS[i].colour;
        EXPECT_EQ(swatches[i].c, gfx::opaque(c.r, c.g, c.b));
        EXPECT_EQ(swatches[i].radius, 3);
        EXPECT_EQ(swatches[i].r.width(), 36);
        EXPECT_EQ(swatches[i].r.height(), 24);
    }
    EXPECT_TRUE(outlines(rig).empty());
    // Room between neighbours for the outline drawn outside a swatch.
    EXPECT_GE(swatches[1].r.x0 - swatches[0].r.x1, 4.0f);

    // Swatch n sits under an ID hashed from the bytes of the int n, as ImGui's PushID(int) does,
    // and then under "swatch".
    const auto swatch_id = [&](int n) { return ImHashStr("swatch", 0, ImHashData(&n, sizeof n, menu->ID)); };
    const std::optional<ImRect> amber = rig.rect_of(menu, swatch_id(1));
    ASSERT_TRUE(amber.has_value());
    rig.hover(amber->GetCenter());
    rig.frame();
    EXPECT_NE(rig.window("##Tooltip_00"), nullptr);
    // A swatch sets its preset's colour and leaves the menu open.
    ASSERT_TRUE(rig.click_item(menu, swatch_id(4)));
    EXPECT_EQ(rig.settings.clocks[0].colour, teal);
    EXPECT_TRUE(rig.menu_open("colour", 10));
    rig.frame();
    const std::vector<gfx::Rect> outlined = outlines(rig);
    ASSERT_EQ(outlined.size(), 1u);
    const std::optional<ImRect> teal_rect = rig.rect_of(menu, swatch_id(4));
    ASSERT_TRUE(teal_rect.has_value());
    // The outline matches the teal swatch's item rectangle exactly.
    EXPECT_EQ(outlined[0], (gfx::Rect{teal_rect->Min.x, teal_rect->Min.y, teal_rect->Max.x, teal_rect->Max.y}));

    // One step on the red slider, typed after a ctrl-click: the colour is no
    // longer a preset, so nothing is outlined, and the menu is still open.
    const ImGuiID red = ImHashStr("##v", 0, ImHashStr("R", 0, menu->ID));
    // A ctrl-click turns the slider into a text field; 50 + 1 = 51 is typed, then Enter applies
    // it.
    ASSERT_TRUE(rig.click_item(menu, red, /*ctrl=*/true));
    rig.type(std::to_string(teal.r + 1).c_str());
    rig.press(ImGuiKey_Enter);
    EXPECT_EQ(rig.settings.clocks[0].colour, (Rgb{static_cast<std::uint8_t>(teal.r + 1), teal.g, teal.b}));
    EXPECT_TRUE(rig.menu_open("colour", 10));
    rig.frame();
    EXPECT_TRUE(outlines(rig).empty());

    // Values past the range are held at its end.
    const ImGuiID blue = ImHashStr("##v", 0, ImHashStr("B", 0, menu->ID));
    ASSERT_TRUE(rig.click_item(menu, blue, /*ctrl=*/true));
    rig.type("300");
    rig.press(ImGuiKey_Enter);
    // 300 is typed, and 255 is what is stored.
    EXPECT_EQ(rig.settings.clocks[0].colour.b, 255);

    // A click outside closes it.
    rig.click({5, 600});
    EXPECT_FALSE(rig.menu_open("colour", 10));
}

TEST(ModuleControls, MenusFollowTheirClockWhenItMoves) {
    ModuleRig rig(clocks(2));
    rig.frame();
    ImGuiWindow* w = rig.controls(11);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(rig.click_item(w, ModuleRig::combo_id("colour", 11)));
    ASSERT_TRUE(rig.menu_open("colour", 11));
    // Reordered from outside the menu's frame (as after a move).
    std::swap(rig.settings.clocks[0], rig.settings.clocks[1]);
    rig.frames(2);
    EXPECT_TRUE(rig.menu_open("colour", 11));
    ImGuiWindow* menu = rig.menu_window();
    ASSERT_NE(menu, nullptr);
    // The menu now hangs below the top module's COLOUR box.
    EXPECT_LT(menu->Pos.y, 132.0f);
}

// The characters drawn in the frame after hovering an item.
std::string drawn_after_hover(ModuleRig& rig, ImGuiWindow* w, ImGuiID id) {
    const std::optional<ImRect> r = rig.rect_of(w, id);
    EXPECT_TRUE(r.has_value());
    if (!r) return {};
    rig.hover(r->GetCenter());
    // Text is read back only for the one frame after the hover, then switched off again.
    rig.host.read_text = true;
    rig.frame();
    rig.host.read_text = false;
    return rig.host.drawn_text;
}

TEST(ModuleControls, TooltipTexts) {
    struct Case {
        std::size_t clocks;
        std::uint64_t id;
        const char* label;
        const char* tip;
        const char* other;  // the other tooltip, absent
    };
    const Case cases[] = {
        {1, 10, "24 HR###hour", "Switch between 24 and 12 hour", "Remove this clock"},
        {2, 11, "X", "Remove this clock", "Switch between 24 and 12 hour"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ModuleRig rig(clocks(c.clocks));
        rig.frame();
        ImGuiWindow* w = rig.controls(c.id);
        ASSERT_NE(w, nullptr);
        const std::string drawn = drawn_after_hover(rig, w, ModuleRig::id_in(w, c.label));
        // Each tip must appear among the drawn characters, and the other control's tip must be
        // absent.
        EXPECT_EQ(test::first_missing_in_order(drawn, {c.tip}), "") << drawn;
        EXPECT_EQ(test::first_missing_in_order(drawn, {c.other}), c.other) << drawn;
    }
}

TEST(ModuleControls, EachSwatchNamesItsPreset) {
    const char* names[] = {"Red", "Amber", "Yellow", "Green", "Teal",
                           "Ice", "Blue",  "Violet", "Pink",  "White"};
    ModuleRig rig({make_clock(10, Style::Led, {1, 2, 3})});
    rig.frame();
    ImGuiWindow* w = rig.controls(10);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(rig.click_item(w, ModuleRig::combo_id("colour", 10)));
    rig.frame();
    ImGuiWindow* menu = rig.menu_window();
    ASSERT_NE(menu, nullptr);
    for (int n = 0; n < 10; ++n) {
        SCOPED_TRACE(names[n]);
        const ImGuiID id = ImHashStr("swatch", 0, ImHashData(&n, sizeof n, menu->ID));
        const std::string drawn = drawn_after_hover(rig, menu, id);
        EXPECT_NE(drawn.find(names[n]), std::string::npos) << drawn;
        // Only the neighbouring presets' names are checked for absence; the swatch's own name must
        // be found.
        for (int other : {n - 1, n + 1}) {
            if (other >= 0 && other < 10) {
                EXPECT_EQ(drawn.find(names[other]), std::string::npos) << drawn;
            }
        }
    }
}

}  // namespace
}  // namespace hr
