// The clock module's label, what it paints and where, and that a module out
// of view costs nothing but its space.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "app/clock_module.h"
#include "app/rack_panel.h"
#include "app/support/modules_rig.h"
#include "faces/display.h"
#include "gfx/recording_painter.h"
#include "settings/settings.h"

namespace hr {
namespace {

using gfx::Shape;
namespace shape = gfx::shape;

// Saturday 5 December 2026, 13:04:05.25 UTC.
constexpr std::int64_t SAT_1304_UTC = 1796475845LL * 1'000'000'000 + 250'000'000;

// Every clock is a VFD in the Teal preset, so a module's display can be checked against
// paint_display called with that style and colour.
ClockCfg make_clock(std::uint64_t id, std::string zone, std::string label = {}, bool hour24 = true) {
    ClockCfg c;
    c.id = id;
    c.zone = std::move(zone);
    c.label = std::move(label);
    c.style = Style::Vfd;
    c.colour = {50, 240, 200};
    c.hour24 = hour24;
    return c;
}

// One row: the zone and label given to a clock, the computer's zone name passed to module_label,
// and the text the module should show.
struct LabelCase {
    const char* zone;
    const char* label;
    const char* local_zone_name;
    const char* shown;
};

// A label counts once blanks are trimmed from both ends, the tab and no-break space included;
// otherwise the zone's last path part stands in with underscores as spaces, and "Local" shows
// "Local time" or "Local, " followed by the local zone's part.
TEST(ModuleLabel, LabelElseNameDerivedFromTheZone) {
    const LabelCase cases[] = {
        {"Europe/Paris", "  Head Office ", "", "Head Office"},
        {"Europe/Paris", " a  b ", "", "a  b"},  // inner spaces stay
        {"Europe/Paris", "   ", "", "Paris"},
        {"Europe/Paris", "\t\u00A0", "", "Paris"},
        {"America/New_York", "", "", "New York"},
        {"America/Argentina/Buenos_Aires", "", "", "Buenos Aires"},
        {"UTC", "", "", "UTC"},
        {"Etc/GMT+5", "", "", "GMT+5"},
        {"Mars/Olympus_Mons", "", "", "Olympus Mons"},  // unknown zones still name themselves
        {"Local", "", "", "Local time"},
        {"Local", "", "Australia/Lord_Howe", "Local, Lord Howe"},
        {"Local", "", "Nowhere/Made_Up_Place", "Local, Made Up Place"},
        {"Local", "", "Etc/UTC", "Local, UTC"},
        {"Local", "", "UTC", "Local, UTC"},
        {"Local", "Home", "Europe/Berlin", "Home"},
        {"local", "", "Europe/Berlin", "local"},  // only "Local" exactly means the computer's zone
    };
    for (const LabelCase& c : cases) {
        ClockCfg clock = make_clock(1, c.zone, c.label);
        EXPECT_EQ(module_label(clock, c.local_zone_name), c.shown)
            << "zone " << c.zone << ", label \"" << c.label << "\", local " << c.local_zone_name;
        // Trimming applies only to what is shown; the stored label keeps its blanks.
        EXPECT_EQ(clock.label, c.label);
    }
}

TEST(ColourPresets, TenDistinctNamedColoursStartingWithTheDefaultRed) {
    std::set<std::string_view> names;
    // Counting names through a set catches duplicates: ten entries holding nine distinct names
    // give a size of 9.
    for (const ColourPreset& p : COLOUR_PRESETS) names.insert(p.name);
    EXPECT_EQ(names.size(), 10u);
    EXPECT_EQ(COLOUR_PRESETS[0].name, "Red");
    EXPECT_EQ(COLOUR_PRESETS[9].name, "White");
    // A new rack's clock shows with the first swatch outlined.
    EXPECT_EQ(default_settings().clocks.at(0).colour, COLOUR_PRESETS[0].colour);
}

TEST(ColourPresets, NamesAndColoursInOrder) {
    struct Preset {
        const char* name;
        Rgb colour;
    };
    const Preset want[] = {
        {"Red", {255, 38, 28}},    {"Amber", {255, 150, 20}}, {"Yellow", {255, 225, 50}},
        {"Green", {50, 255, 90}},  {"Teal", {50, 240, 200}},  {"Ice", {130, 215, 255}},
        {"Blue", {50, 120, 255}},  {"Violet", {175, 95, 255}}, {"Pink", {255, 70, 165}},
        {"White", {240, 240, 232}},
    };
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(COLOUR_PRESETS[i].name, want[i].name) << i;
        EXPECT_EQ(COLOUR_PRESETS[i].colour, want[i].colour) << want[i].name;
    }
}

// Keeps only text shapes, in paint order, as their UTF-8 strings.
std::vector<std::string> texts(const std::vector<Shape>& shapes) {
    std::vector<std::string> out;
    for (const Shape& s : shapes)
        if (const auto* t = std::get_if<shape::Text>(&s)) out.push_back(t->utf8);
    return out;
}

TEST(ClockModule, PaintsPanelLabelColumnRimAndDisplayInOrder) {
    test::ModuleRig rig({make_clock(4, "UTC", "A label far too long for the label column of the module")});
    rig.instant_ns = SAT_1304_UTC;
    rig.frame();
    // The controls paint through the painter only while a menu is open, so
    // everything recorded is the module's own.
    const std::vector<Shape>& shapes = rig.host.shapes;
    // One module: the full 1040-point window width by 132 points high, starting at the top.
    const gfx::Rect module{0, 0, 1040, 132};

    // Panel and display as their own painters paint them, for comparison.
    gfx::RecordingPainter panel(gfx::Rect{0, 0, 1040, 700});
    panel.push_clip(module);
    draw_rack_panel(panel, module, 0);
    gfx::RecordingPainter display(gfx::Rect{0, 0, 1040, 700});
    display.push_clip(module);
    // 13:04:05.25 UTC drawn with hundredths, in the display area that runs from x 206 to 788 and y
    // 11 to 121.
    paint_display(display, {206, 11, 788, 121}, Style::Vfd, {50, 240, 200}, "13:04:05.25");

    std::vector<Shape> expected = panel.shapes;
    const gfx::Rgba bright = gfx::opaque(240, 241, 242);
    // The label column is clipped from x 42 to 204, so the long label is cut by the clip, not
    // shortened in the text.
    expected.push_back(shape::PushClip{{42, 0, 204, 132}});
    expected.push_back(shape::Text{{42, 28}, gfx::TextAnchor::LeftCentre, gfx::Font::Proportional, 17, bright,
                                   "A label far too long for the label column of the module"});
    expected.push_back(shape::Text{{42, 54}, gfx::TextAnchor::LeftCentre, gfx::Font::Proportional, 12, bright,
                                   "Sat 05 Dec 2026"});
    expected.push_back(shape::Text{{42, 74}, gfx::TextAnchor::LeftCentre, gfx::Font::Proportional, 11,
                                   gfx::opaque(208, 211, 214), "UTC  UTC+00:00"});
    expected.push_back(shape::PopClip{});
    // The rim lies one point outside the display area on every side (205 against 206, 789 against
    // 788), with rounding 4.
    expected.push_back(shape::StrokeRect{{205, 10, 789, 122}, 4, 1, gfx::StrokeSide::Outside, {96, 96, 96, 30}});
    // Skips the display recorder's own push of the module clip, which the panel's shapes already
    // opened; the last PopClip closes it.
    expected.insert(expected.end(), display.shapes.begin() + 1, display.shapes.end());
    expected.push_back(shape::PopClip{});

    // Stops on a count mismatch so the loop never indexes past the shorter list.
    ASSERT_EQ(shapes.size(), expected.size());
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        EXPECT_EQ(shapes[i], expected[i]) << i << ": " << gfx::describe(shapes[i]) << " vs "
                                          << gfx::describe(expected[i]);
    }
}

TEST(ClockModule, MeridiemLineOnlyInTwelveHourMode) {
    test::ModuleRig rig({make_clock(1, "UTC", "", true), make_clock(2, "UTC", "", false),
                         make_clock(3, "Asia/Tokyo", "", false)});
    // Both times fall after noon, so both 12-hour clocks should show PM; only the second one's
    // position is checked.
    rig.instant_ns = SAT_1304_UTC;  // 13:04 in UTC, 22:04 in Tokyo
    rig.frame();
    std::vector<const shape::Text*> meridiem;
    for (const Shape& s : rig.host.shapes) {
        const auto* t = std::get_if<shape::Text>(&s);
        if (t && (t->utf8 == "AM" || t->utf8 == "PM")) meridiem.push_back(t);
    }
    ASSERT_EQ(meridiem.size(), 2u);
    // Clock 1 runs in 24-hour mode and shows none, so the first meridiem belongs to the second
    // module: its top at 132, plus 98.
    EXPECT_EQ(*meridiem[0], (shape::Text{{42, 132 + 98}, gfx::TextAnchor::LeftCentre, gfx::Font::Proportional, 14,
                                         gfx::opaque(240, 241, 242), "PM"}));
    EXPECT_EQ(meridiem[1]->pos.y, 264 + 98);
    const std::vector<std::string> all = texts(rig.host.shapes);
    EXPECT_NE(std::find(all.begin(), all.end(), "JST  UTC+09:00"), all.end());
}

TEST(ClockModule, ModulesFillTheWidthAndStackWithoutGaps) {
    test::ModuleRig rig({make_clock(1, "UTC"), make_clock(2, "UTC")}, {900, 700});
    rig.frame();
    std::vector<gfx::Rect> clips;
    for (const Shape& s : rig.host.shapes)
        if (const auto* c = std::get_if<shape::PushClip>(&s); c && c->r.x0 == 0) clips.push_back(c->r);
    ASSERT_EQ(clips.size(), 2u);
    EXPECT_EQ(clips[0], (gfx::Rect{0, 0, 900, 132}));
    EXPECT_EQ(clips[1], (gfx::Rect{0, 132, 900, 264}));
    // The controls sit at the right end of each module.
    for (std::uint64_t id : {1u, 2u}) {
        const ImGuiWindow* w = rig.controls(id);
        ASSERT_NE(w, nullptr);
        // Ids 1 and 2 sit at positions 0 and 1, each 132 points down.
        const float y0 = (id - 1) * 132.0f;
        // 242 from the right edge and 206 wide leaves 36 points to the right; 24 down and 90 tall
        // leaves 18 below.
        EXPECT_EQ(w->Pos.x, 900 - 242);
        EXPECT_EQ(w->Pos.y, y0 + 24);
        EXPECT_EQ(w->Size.x, 206);
        EXPECT_EQ(w->Size.y, 90);
    }
}

TEST(ClockModule, ModuleOutOfViewKeepsItsSpaceButDrawsNothing) {
    // 196 points show the first module whole and the second in part.
    test::ModuleRig rig({make_clock(1, "UTC", "first"), make_clock(2, "UTC", "second"), make_clock(3, "UTC", "third")},
                        {1040, 196});
    rig.frame();
    // ImGui measures a window's content size and scroll limits from the previous frame, so the
    // checks follow a second frame.
    rig.frame();
    std::vector<std::string> shown = texts(rig.host.shapes);
    EXPECT_NE(std::find(shown.begin(), shown.end(), "first"), shown.end());
    EXPECT_NE(std::find(shown.begin(), shown.end(), "second"), shown.end());
    EXPECT_EQ(std::find(shown.begin(), shown.end(), "third"), shown.end());
    EXPECT_NE(rig.controls(1), nullptr);
    EXPECT_NE(rig.controls(2), nullptr);
    EXPECT_EQ(rig.controls(3), nullptr);
    ImGuiWindow* rack = rig.window(test::RACK_WINDOW);
    ASSERT_NE(rack, nullptr);
    // 3 × 132 = 396, although only two modules were drawn.
    EXPECT_EQ(rack->ContentSize.y, 3 * 132);  // every module's space is reserved

    // Scrolled to the end, the first module is the one left out.
    rack->Scroll.y = 10000;
    rig.frame();
    rig.frame();
    shown = texts(rig.host.shapes);
    EXPECT_EQ(std::find(shown.begin(), shown.end(), "first"), shown.end());
    EXPECT_NE(std::find(shown.begin(), shown.end(), "third"), shown.end());
    EXPECT_EQ(rig.controls(1), nullptr);
    EXPECT_NE(rig.controls(3), nullptr);
    for (const Shape& s : rig.host.shapes) {
        if (const auto* c = std::get_if<shape::PushClip>(&s); c && c->r.x0 == 0) {
            // Clips are in screen coordinates, so module 1 would end at 132 − 200 = −68.
            EXPECT_GT(c->r.y1, 0.0f) << "a module wholly above the view was painted";
        }
    }
}

}  // namespace
}  // namespace hr
