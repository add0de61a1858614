// The "Select time zone" window driven with the mouse and keyboard on a
// headless context, together with the modules that open it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/clock_module.h"
#include "app/support/modules_rig.h"
#include "app/zone_window.h"
#include "faces/zone_db.h"

namespace hr {
namespace {

using test::ModuleRig;

// Mid-January and mid-July 2026, noon UTC.
constexpr std::int64_t WINTER = 1768478400LL * 1'000'000'000;
// Both instants are in nanoseconds; the LL suffix keeps the product in 64-bit arithmetic. The pair
// lets the row text show a zone's offset changing, as New York goes from UTC-05:00 to UTC-04:00.
constexpr std::int64_t SUMMER = 1784116800LL * 1'000'000'000;

// Only id and zone are set; every other field keeps the ClockCfg default.
ClockCfg make_clock(std::uint64_t id, std::string zone = "UTC") {
    ClockCfg c;
    c.id = id;
    c.zone = std::move(zone);
    return c;
}

std::vector<ClockCfg> clocks(std::initializer_list<std::uint64_t> ids) {
    std::vector<ClockCfg> out;
    for (std::uint64_t id : ids) out.push_back(make_clock(id));
    return out;
}

// EXPECT rather than ASSERT because gtest's ASSERT macros can only be used in functions returning
// void; a missing name still fails the test and yields names.size() as the index.
int zone_index(std::string_view name) {
    const auto& names = all_zone_names();
    const auto it = std::find(names.begin(), names.end(), name);
    EXPECT_NE(it, names.end()) << name;
    return static_cast<int>(it - names.begin());
}

// Finding the window's parts by their IDs.
struct ZoneWindow {
    // Held by reference, so the rig must outlive this helper.
    ModuleRig& rig;

    ImGuiWindow* window() const { return rig.window(test::ZONE_WINDOW); }
    // The zone list is the zone window's child window; a missing zone window gives null here too.
    ImGuiWindow* list() const { return window() ? rig.child_of(window()) : nullptr; }
    ImGuiID in_clock_scope(const char* label) const {
        // Rebuilds the ID ImGui gives a widget drawn after the edited clock's id is pushed as raw
        // bytes: the window ID hashes the 8-byte id, and that seeds the label's hash. Widget IDs
        // therefore differ from clock to clock, and 0 stands in when no editor is open.
        const std::uint64_t id = rig.editor ? rig.editor->clock_id : 0;
        return ImHashStr(label, 0, ImHashData(&id, sizeof id, window()->ID));
    }
    bool click(const char* label) { return window() && rig.click_item(window(), in_clock_scope(label)); }
    // "#CLOSE" hashed straight under the window ID is the ID ImGui gives a window's title-bar
    // close button.
    bool close() { return window() && rig.click_item(window(), ImHashStr("#CLOSE", 0, window()->ID)); }
    ImGuiID row(std::string_view name) const {
        const int index = zone_index(name);
        // ImHashStr restarts from the seed at "###", so only the pushed database index and
        // "###row" make the ID. The row's visible text, name and offset, can change without
        // changing its ID.
        return ImHashStr("###row", 0, ImHashData(&index, sizeof index, list()->ID));
    }
    bool has_row(std::string_view name) { return list() && rig.exists(list(), row(name)); }
    bool choose(std::string_view name) { return list() && rig.click_item(list(), row(name)); }
};

// Clicks the clock's "ZONE" button; returns false when that clock's controls window is not found.
bool press_zone(ModuleRig& rig, std::uint64_t clock_id) {
    ImGuiWindow* w = rig.controls(clock_id);
    return w && rig.click_item(w, ModuleRig::id_in(w, "ZONE"));
}

TEST(ZoneWindow, ZoneOpensItForThatClockAndAnotherZoneSwitchesIt) {
    ModuleRig rig(clocks({10, 11}));
    ZoneWindow zw{rig};
    // The first frame has no editor, so no zone window is drawn.
    rig.frame();
    EXPECT_EQ(zw.window(), nullptr);

    // The press sets rig.editor at once, but the window appears only on the next frame.
    ASSERT_TRUE(press_zone(rig, 10));
    ASSERT_TRUE(rig.editor.has_value());
    EXPECT_EQ(rig.editor->clock_id, 10u);
    rig.frame();
    ASSERT_NE(zw.window(), nullptr);
    // Nothing was clicked first: typing reaches the search field only because opening the window
    // focuses it.
    rig.type("york");  // the search field has the keyboard at once
    EXPECT_EQ(rig.editor->search, "york");
    EXPECT_TRUE(zw.has_row("America/New_York"));
    EXPECT_FALSE(zw.has_row("Australia/Sydney"));

    // Switching to another clock empties the search rather than carrying "york" over.
    ASSERT_TRUE(press_zone(rig, 11));
    ASSERT_TRUE(rig.editor.has_value());
    EXPECT_EQ(rig.editor->clock_id, 11u);
    EXPECT_EQ(rig.editor->search, "");
    rig.frame();
    rig.type("syd");  // starts from an empty field, focused again
    EXPECT_EQ(rig.editor->search, "syd");
    EXPECT_TRUE(zw.has_row("Australia/Sydney"));

    // ZONE of the same clock again starts over too.
    ASSERT_TRUE(press_zone(rig, 11));
    rig.frame();
    EXPECT_EQ(rig.editor->search, "");
    rig.type("x");
    EXPECT_EQ(rig.editor->search, "x");
}

// The window is opened by adding a clock. Closing it afterwards must not undo the add: the new
// clock stays exactly as created.
TEST(ZoneWindow, AddedClockCopiesTheLastOneAndSurvivesClosingTheWindow) {
    ClockCfg nixie = make_clock(3, "Europe/Paris");
    nixie.style = Style::Nixie;
    nixie.colour = COLOUR_PRESETS[4].colour;  // Teal
    nixie.hour24 = false;
    ModuleRig rig({nixie});
    ZoneWindow zw{rig};
    rig.frame();

    // add_clock_flag makes the next frame run the add path.
    rig.add_clock_flag = true;
    rig.frame();
    ASSERT_EQ(rig.settings.clocks.size(), 2u);
    const ClockCfg added = rig.settings.clocks[1];
    EXPECT_EQ(added.id, 4u);
    EXPECT_EQ(added.zone, "UTC");
    EXPECT_EQ(added.label, "");
    EXPECT_EQ(added.style, Style::Nixie);
    EXPECT_EQ(added.colour, COLOUR_PRESETS[4].colour);
    EXPECT_FALSE(added.hour24);
    ASSERT_TRUE(rig.editor.has_value());
    EXPECT_EQ(rig.editor->clock_id, 4u);
    rig.frame();
    rig.type("tok");
    EXPECT_EQ(rig.editor->search, "tok");

    ASSERT_TRUE(zw.close());
    EXPECT_FALSE(rig.editor.has_value());
    rig.frame();
    EXPECT_EQ(zw.window(), nullptr);
    ASSERT_EQ(rig.settings.clocks.size(), 2u);
    EXPECT_EQ(rig.settings.clocks[1], added);
}

// X on a clock that is not being edited leaves the editor on clock 12; X on clock 12 itself clears
// the editor.
TEST(ZoneWindow, RemovingTheEditedClockClosesItAndRemovingAnotherDoesNot) {
    ModuleRig rig(clocks({10, 11, 12}));
    rig.frame();
    ASSERT_TRUE(press_zone(rig, 12));
    ASSERT_TRUE(rig.editor.has_value());

    ImGuiWindow* first = rig.controls(10);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(rig.click_item(first, ModuleRig::id_in(first, "X")));
    ASSERT_EQ(rig.settings.clocks.size(), 2u);
    ASSERT_TRUE(rig.editor.has_value());
    EXPECT_EQ(rig.editor->clock_id, 12u);

    ImGuiWindow* last = rig.controls(12);
    ASSERT_NE(last, nullptr);
    ASSERT_TRUE(rig.click_item(last, ModuleRig::id_in(last, "X")));
    EXPECT_EQ(rig.settings.clocks.size(), 1u);
    EXPECT_FALSE(rig.editor.has_value());
}

TEST(ZoneWindow, ClockGoneFromTheListClosesItSilently) {
    ModuleRig rig(clocks({10}));
    // No clock has id 77, so a single frame drops the editor and draws no window.
    rig.editor = open_zone_editor(77);
    rig.frame();
    EXPECT_FALSE(rig.editor.has_value());
    EXPECT_EQ(rig.window(test::ZONE_WINDOW), nullptr);
}

// Picking the zone the clock already has still counts as a choice and closes the window; the
// search with blanks around it still lists the row.
TEST(ZoneWindow, ChoosingAZoneSetsItAndClosesEvenWhenAlreadySelected) {
    ModuleRig rig({make_clock(10, "Australia/Sydney")});
    ZoneWindow zw{rig};
    rig.frame();
    ASSERT_TRUE(press_zone(rig, 10));
    rig.frame();
    rig.type("  Sydney ");
    ASSERT_TRUE(zw.choose("Australia/Sydney"));
    EXPECT_FALSE(rig.editor.has_value());
    EXPECT_EQ(rig.settings.clocks[0].zone, "Australia/Sydney");

    ASSERT_TRUE(press_zone(rig, 10));
    rig.frame();
    rig.type("new york");
    ASSERT_TRUE(zw.choose("America/New_York"));
    EXPECT_FALSE(rig.editor.has_value());
    EXPECT_EQ(rig.settings.clocks[0].zone, "America/New_York");  // the name as stored, underscore and all
}

// With no match no database row is listed, not even the first name or "UTC", but the "Local time
// zone" entry stays and choosing it stores "Local".
TEST(ZoneWindow, LocalTimeZoneIsOfferedWhenNothingMatches) {
    ModuleRig rig(clocks({10}));
    ZoneWindow zw{rig};
    rig.frame();
    ASSERT_TRUE(press_zone(rig, 10));
    rig.frame();
    rig.type("qqqq");
    ASSERT_NE(zw.list(), nullptr);
    EXPECT_FALSE(zw.has_row(all_zone_names().front()));
    EXPECT_FALSE(zw.has_row("UTC"));
    ASSERT_TRUE(zw.click("Local time zone"));
    EXPECT_FALSE(rig.editor.has_value());
    EXPECT_EQ(rig.settings.clocks[0].zone, "Local");
}

// The name field writes the label into the settings on every keystroke and apart from the search
// text, so closing the window keeps the label and the zone.
TEST(ZoneWindow, TypedNameIsKeptWhenTheWindowIsClosed) {
    ModuleRig rig({make_clock(10, "Asia/Tokyo")});
    ZoneWindow zw{rig};
    rig.frame();
    ASSERT_TRUE(press_zone(rig, 10));
    rig.frame();
    rig.type("lon");
    ASSERT_TRUE(zw.click("##name"));
    rig.type("Head Office");
    EXPECT_EQ(rig.settings.clocks[0].label, "Head Office");  // at once, while typing
    EXPECT_EQ(rig.editor->search, "lon");
    ASSERT_TRUE(zw.close());
    EXPECT_FALSE(rig.editor.has_value());
    EXPECT_EQ(rig.settings.clocks[0].label, "Head Office");
    EXPECT_EQ(rig.settings.clocks[0].zone, "Asia/Tokyo");
}

TEST(ZoneWindow, EscapeInTheNameFieldKeepsTheLabelItSet) {
    ModuleRig rig({make_clock(10, "Asia/Tokyo")});
    ZoneWindow zw{rig};
    rig.settings.clocks[0].label = "Old";
    rig.frame();
    ASSERT_TRUE(press_zone(rig, 10));
    rig.frame();
    ASSERT_TRUE(zw.click("##name"));
    rig.type(" Desk");
    EXPECT_EQ(rig.settings.clocks[0].label, "Old Desk");
    // Escape ends the edit, and the label keeps " Desk" rather than going back to "Old". The two
    // frames let the field's deactivation take effect.
    rig.press(ImGuiKey_Escape);
    rig.frames(2);
    EXPECT_EQ(rig.settings.clocks[0].label, "Old Desk");
    // The field is no longer being edited: typing goes nowhere.
    rig.type("x");
    EXPECT_EQ(rig.settings.clocks[0].label, "Old Desk");
}

// Clock 10's name field is active when the editor is switched straight to clock 11; the typed "x"
// must land in the new search field, and neither label may take it or the other clock's text.
TEST(ZoneWindow, NameFieldDoesNotCarryTextToTheNextClock) {
    ModuleRig rig(clocks({10, 11}));
    ZoneWindow zw{rig};
    rig.frame();
    ASSERT_TRUE(press_zone(rig, 10));
    rig.frame();
    ASSERT_TRUE(zw.click("##name"));
    rig.type("Desk");
    // The second clock's window opens while the first one's name is being edited.
    rig.settings.clocks[1].label = "Lab";
    rig.editor = open_zone_editor(11);
    rig.frames(2);
    rig.type("x");
    EXPECT_EQ(rig.settings.clocks[0].label, "Desk");
    EXPECT_EQ(rig.settings.clocks[1].label, "Lab");
    EXPECT_EQ(rig.editor->search, "x");
}

// An active ImGui text field edits its own copy of the text, so re-opening for the same clock
// while the search is active must still empty the field.
TEST(ZoneWindow, ReopeningWhileTheSearchIsBeingTypedStartsEmpty) {
    ModuleRig rig(clocks({10}));
    rig.editor = open_zone_editor(10);
    rig.frames(2);
    rig.type("paris");
    ASSERT_EQ(rig.editor->search, "paris");
    // Opened again without a click elsewhere (as from the keyboard).
    rig.editor = open_zone_editor(10);
    rig.frames(2);
    EXPECT_EQ(rig.editor->search, "");
    rig.type("x");
    EXPECT_EQ(rig.editor->search, "x");
}

TEST(ZoneWindow, ArrowsAndEnterInTheSearchFieldTakeAZone) {
    // "lon" lists, in order: America/Blanc-Sablon, America/Miquelon,
    // Arctic/Longyearbyen, Europe/London.
    struct Case {
        const char* name;
        std::vector<ImGuiKey> keys;
        const char* zone;
    };
    // "lon" lists four rows. Enter with nothing highlighted takes the first; the first Down
    // highlights row one, so two Downs reach Miquelon. Up stops at row one, and five Downs stop at
    // the fourth row, Europe/London.
    const Case cases[] = {
        {"nothing highlighted: the first listed", {}, "America/Blanc-Sablon"},
        {"down twice", {ImGuiKey_DownArrow, ImGuiKey_DownArrow}, "America/Miquelon"},
        {"up at the top stays", {ImGuiKey_DownArrow, ImGuiKey_UpArrow, ImGuiKey_UpArrow}, "America/Blanc-Sablon"},
        {"down past the end stays on the last",
         {ImGuiKey_DownArrow, ImGuiKey_DownArrow, ImGuiKey_DownArrow, ImGuiKey_DownArrow, ImGuiKey_DownArrow},
         "Europe/London"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModuleRig rig({make_clock(10, "Asia/Tokyo")});
        rig.editor = open_zone_editor(10);
        rig.frames(2);
        rig.type("lon");
        for (ImGuiKey k : c.keys) rig.press(k);
        ASSERT_TRUE(rig.editor.has_value());
        // The arrows move the highlight without reaching the text: the search is still "lon".
        EXPECT_EQ(rig.editor->search, "lon") << "the keys went to the field";
        rig.press(ImGuiKey_Enter);
        EXPECT_FALSE(rig.editor.has_value());
        EXPECT_EQ(rig.settings.clocks[0].zone, c.zone);
    }
    // Nothing matches: Enter takes the local time zone, the one row listed.
    ModuleRig rig({make_clock(10, "Asia/Tokyo")});
    rig.editor = open_zone_editor(10);
    rig.frames(2);
    rig.type("qqqq");
    rig.press(ImGuiKey_Enter);
    EXPECT_FALSE(rig.editor.has_value());
    EXPECT_EQ(rig.settings.clocks[0].zone, "Local");
}

TEST(ZoneWindow, OpensWholeWithTheSearchFieldAfterBeingCollapsed) {
    ModuleRig rig(clocks({10}));
    ZoneWindow zw{rig};
    rig.editor = open_zone_editor(10);
    rig.frames(2);
    ASSERT_NE(zw.window(), nullptr);
    // ImGui keeps a window's collapsed state by name, so closing alone would reopen it collapsed.
    // The test requires the window to open expanded with the search field focused.
    ImGui::SetWindowCollapsed("Select time zone", true);
    rig.frames(2);
    ASSERT_TRUE(zw.window()->Collapsed);
    ASSERT_TRUE(zw.close());
    rig.editor = open_zone_editor(10);
    rig.frames(2);
    EXPECT_FALSE(zw.window()->Collapsed);
    rig.type("tok");
    EXPECT_EQ(rig.editor->search, "tok");
}

struct HeightCase {
    float display_height;
    float list_height;
};

TEST(ZoneWindow, ListHeightFollowsTheScreenAndTheWindowStaysCentred) {
    // The expected heights follow display height minus 176, kept between 60 and 340: 300 gives 124
    // and 516 gives 340, while 196 and 236 both give 60 and 1080 gives 340.
    const HeightCase cases[] = {{196, 60}, {236, 60}, {300, 124}, {516, 340}, {1080, 340}};
    for (const HeightCase& c : cases) {
        ModuleRig rig(clocks({10}), {1040, c.display_height});
        ZoneWindow zw{rig};
        rig.editor = open_zone_editor(10);
        rig.frames(3);
        // The list keeps the same 360-wide size whether it shows every row, one match or none, and
        // the window stays centred: x on 1040 / 2 = 520 and y on half the display height, each
        // within half a pixel.
        for (const char* search : {"", "sydney", "qqqq"}) {
            rig.editor->search = search;
            rig.frames(2);
            ASSERT_NE(zw.list(), nullptr);
            EXPECT_EQ(zw.list()->Size.y, c.list_height) << c.display_height << " \"" << search << '"';
            EXPECT_EQ(zw.list()->Size.x, 360.0f);
            const ImGuiWindow* w = zw.window();
            EXPECT_NEAR(w->Pos.x + w->Size.x / 2, 520.0f, 0.5f);
            EXPECT_NEAR(w->Pos.y + w->Size.y / 2, c.display_height / 2, 0.5f);
        }
    }
}

// The title bar is grabbed 20 px in and 5 px down, then moved in five steps of (30, 20) for (150,
// 100) in all and released; the window must not move.
TEST(ZoneWindow, CannotBeDraggedAway) {
    ModuleRig rig(clocks({10}));
    ZoneWindow zw{rig};
    rig.editor = open_zone_editor(10);
    rig.frames(3);
    ASSERT_NE(zw.window(), nullptr);
    const ImVec2 before = zw.window()->Pos;
    const ImVec2 title = {before.x + 20, before.y + 5};
    ImGuiIO& io = ImGui::GetIO();
    rig.hover(title);
    io.MouseDown[0] = true;
    rig.frame();
    for (int i = 1; i <= 5; ++i) rig.hover({title.x + 30.0f * i, title.y + 20.0f * i});
    io.MouseDown[0] = false;
    rig.frames(2);
    EXPECT_EQ(zw.window()->Pos.x, before.x);
    EXPECT_EQ(zw.window()->Pos.y, before.y);
}

// Although rack_comes_to_front brings the rack to the front on a click, the zone window must stay
// later in ImGui's back-to-front Windows list, that is drawn above the rack.
TEST(ZoneWindow, StaysAboveTheRackWhenTheRackIsClicked) {
    ModuleRig rig(clocks({10}));
    rig.rack_comes_to_front = true;
    ZoneWindow zw{rig};
    rig.editor = open_zone_editor(10);
    rig.frames(3);
    rig.click({20, 20});  // on the rack's left ear, far from the window
    rig.frames(2);
    ASSERT_TRUE(rig.editor.has_value());  // not a menu: clicks elsewhere leave it open
    const ImVector<ImGuiWindow*>& order = ImGui::GetCurrentContext()->Windows;
    const auto pos = [&](const ImGuiWindow* w) { return std::find(order.begin(), order.end(), w) - order.begin(); };
    ASSERT_NE(zw.window(), nullptr);
    EXPECT_GT(pos(zw.window()), pos(rig.window(test::RACK_WINDOW)));
}

// Row text shows the name with underscores as spaces, then three spaces and the offset in force at
// the given instant.
TEST(ZoneRowText, NameWithSpacesThenTheOffsetInForceNow) {
    EXPECT_EQ(zone_row_text("America/New_York", WINTER, std::nullopt), "America/New York   (UTC-05:00)");
    EXPECT_EQ(zone_row_text("America/New_York", SUMMER, std::nullopt), "America/New York   (UTC-04:00)");
    EXPECT_EQ(zone_row_text("Asia/Kolkata", WINTER, std::nullopt), "Asia/Kolkata   (UTC+05:30)");
    EXPECT_EQ(zone_row_text("America/Argentina/Buenos_Aires", WINTER, std::nullopt),
              "America/Argentina/Buenos Aires   (UTC-03:00)");
    EXPECT_EQ(zone_row_text("UTC", SUMMER, std::nullopt), "UTC   (UTC+00:00)");
}

// first_missing_in_order returns the first expected text not found in order in drawn_text, or ""
// when all are there.
TEST(ZoneWindow, TitleLabelsHintsAndEntries) {
    // The texts the window draws, in order; an empty field shows its hint.
    struct Case {
        const char* search;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {"",
         {"Select time zone", "Search:", "city or region", "Name:", "optional, e.g. Head Office",
          "Local time zone", "Africa/Abidjan   (UTC+00:00)"}},
        {"new york",
         {"Select time zone", "Search:", "new york", "Name:", "optional, e.g. Head Office",
          "Local time zone", "America/New York   (UTC-05:00)"}},
    };
    for (const Case& c : cases) {
        ModuleRig rig(clocks({10}));
        // A fixed clock makes the New York row show its winter offset, UTC-05:00.
        rig.system_now_ns = WINTER;
        rig.frame();
        ASSERT_TRUE(press_zone(rig, 10));
        rig.frame();
        if (*c.search) rig.type(c.search);
        // Text is collected only for this last frame, after the typing is done.
        rig.host.read_text = true;
        rig.frame();
        EXPECT_EQ(test::first_missing_in_order(rig.host.drawn_text, c.texts), "")
            << "search \"" << c.search << "\":\n" << rig.host.drawn_text;
        // Blanks count: the entry with one blank fewer before its offset is not there.
        std::string fewer = c.texts.back();
        // Removes the first of the three blanks; that shorter form must be reported missing, so
        // the row has exactly three blanks.
        fewer.erase(fewer.find("   ("), 1);
        EXPECT_EQ(test::first_missing_in_order(rig.host.drawn_text, {fewer}), fewer);
    }
}

// Characters the old 16-bit toolkit could not hold: 🏠 U+1F3E0, 𠮷 U+20BB7, 😀 U+1F600.
const std::string HOUSE = "\xF0\x9F\x8F\xA0";
const std::string YOSHI = "\xF0\xA0\xAE\xB7";
const std::string GRIN = "\xF0\x9F\x98\x80";
const std::string REPLACEMENT = "\xEF\xBF\xBD";

// The zone window open on a clock with that label, and the name field clicked
// (the cursor goes to the end of a short text).
struct NameField {
    ModuleRig rig;
    // Declared after rig so that, in member order, the rig is built before zw takes a reference to
    // it.
    ZoneWindow zw{rig};
    // EXPECT instead of ASSERT because gtest's ASSERT macros cannot be used in a constructor.
    explicit NameField(const std::string& label) : rig({make_clock(10, "Asia/Tokyo")}) {
        rig.settings.clocks[0].label = label;
        rig.frame();
        EXPECT_TRUE(press_zone(rig, 10));
        rig.frame();
        EXPECT_TRUE(zw.click("##name"));
    }
    const std::string& label() const { return rig.settings.clocks[0].label; }
};

// Characters of four UTF-8 bytes, typed or already in the label, must come through whole. The text
// must not change over idle frames or on closing, and never gains a NUL byte.
TEST(ZoneWindow, NameFieldKeepsEveryCharacterTyped) {
    struct Case {
        std::string label;
        std::string typed;
        std::string expected;
    };
    const Case cases[] = {
        {"Home " + HOUSE, "x", "Home " + HOUSE + "x"},
        {"Home " + YOSHI, "x", "Home " + YOSHI + "x"},
        {"", HOUSE, HOUSE},                                  // an emoji typed, not U+FFFD
        {"Desk ", GRIN + YOSHI + "!", "Desk " + GRIN + YOSHI + "!"},
        {"\xE6\x9D\xB1\xE4\xBA\xAC", HOUSE, "\xE6\x9D\xB1\xE4\xBA\xAC" + HOUSE},  // 東京
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.label) + " + " + testing::PrintToString(c.typed));
        NameField f(c.label);
        f.rig.type(c.typed.c_str());
        EXPECT_EQ(f.label(), c.expected);
        f.rig.frames(2);  // the field still active: nothing changes by itself
        EXPECT_EQ(f.label(), c.expected);
        ASSERT_TRUE(f.zw.close());
        EXPECT_EQ(f.label(), c.expected);
        EXPECT_EQ(f.label().find('\0'), std::string::npos);
    }
}

// Labels the field cannot show as they are, with NUL bytes or bytes that are not valid UTF-8, must
// come back byte for byte after the window is just opened and closed, whether or not the name
// field was focused.
TEST(ZoneWindow, OpeningAndClosingLeavesEveryLabelAsItWas) {
    using namespace std::string_literals;
    const std::string labels[] = {
        "Home " + HOUSE,
        "Home " + YOSHI + " " + GRIN,
        "Home " + REPLACEMENT + "x\0"s,  // as the 16-bit build saved "Home 🏠" with "x" typed
        "A\0B"s,
        "Caf\xE9",                       // Latin-1, not UTF-8
        "Home \xF0\x9F\x8F",             // cut inside a character
    };
    for (const std::string& label : labels) {
        SCOPED_TRACE(testing::PrintToString(label));
        for (const bool focus_name : {false, true}) {
            ModuleRig rig({make_clock(10, "Asia/Tokyo")});
            ZoneWindow zw{rig};
            rig.settings.clocks[0].label = label;
            rig.frame();
            ASSERT_TRUE(press_zone(rig, 10));
            rig.frames(2);
            if (focus_name) {
                ASSERT_TRUE(zw.click("##name"));
            }
            rig.frames(2);
            EXPECT_EQ(rig.settings.clocks[0].label, label) << "open, name field focused: " << focus_name;
            ASSERT_TRUE(zw.close());
            rig.frames(2);
            EXPECT_EQ(rig.settings.clocks[0].label, label) << "closed, name field focused: " << focus_name;
        }
    }
}

// Once the user types, the label becomes what the field shows plus the new text. It is cut at the
// first NUL, and each invalid byte run becomes one REPLACEMENT; the three bytes left of a cut
// character count as one run.
TEST(ZoneWindow, AnEditOfALabelTheFieldCannotHoldWritesNoNulAndValidUtf8) {
    using namespace std::string_literals;
    struct Case {
        std::string label;
        std::string expected;  // after "y" is typed at the end of what the field shows
    };
    const Case cases[] = {
        {"Home " + REPLACEMENT + "x\0"s, "Home " + REPLACEMENT + "xy"},  // cut at the NUL
        {"A\0B"s, "Ay"},
        {"Caf\xE9", "Caf" + REPLACEMENT + "y"},
        {"Home \xF0\x9F\x8F", "Home " + REPLACEMENT + "y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.label));
        NameField f(c.label);
        f.rig.type("y");
        EXPECT_EQ(f.label(), c.expected);
        f.rig.type("z");
        EXPECT_EQ(f.label(), c.expected + "z");
    }
    // A lone surrogate (only a direct call can queue one) is no character.
    NameField f("Desk");
    // 0xD800 is a lone high surrogate, queued directly; it must add nothing, so only "y" follows
    // "Desk".
    ImGui::GetIO().AddInputCharacter(0xD800);
    f.rig.type("y");
    EXPECT_EQ(f.label(), "Desky");
}

}  // namespace
}  // namespace hr
