// The zone window's model: the query, the filter over the zone database and
// adding a clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "app/clock_module.h"
#include "app/zone_window.h"
#include "faces/zone_db.h"
#include "settings/settings.h"

namespace hr {
namespace {

// Turns the indices filter_zones returns into the names they point at in all_zone_names, so the
// assertions below can be written against readable zone names.
std::vector<std::string> names_of(const std::vector<std::size_t>& rows) {
    std::vector<std::string> out;
    for (std::size_t i : rows) out.push_back(all_zone_names().at(i));
    return out;
}

// Runs the whole search path under test: zone_query normalises the typed text, filter_zones
// matches it against the database, and the indices come back as names in the order the filter
// gives them.
std::vector<std::string> search(std::string_view text) { return names_of(filter_zones(zone_query(text))); }

bool contains(const std::vector<std::string>& v, std::string_view s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// One row of the zone_query table: the raw text as typed and the exact query string it must turn
// into.
struct QueryCase {
    const char* search;
    const char* query;
};

TEST(ZoneQuery, TrimsLowerCasesAndJoinsWords) {
    // Inner blanks are not merged: each space becomes its own underscore, so "new  york" with two
    // spaces gives "new__york". Only the ends are trimmed, and that includes non-ASCII blanks.
    const QueryCase cases[] = {
        {"", ""},
        {"    ", ""},
        {"  Sydney \t", "sydney"},
        {"New York", "new_york"},
        {"new  york", "new__york"},
        {"AMERICA/", "america/"},
        {"\u00A0Kyiv\u3000", "kyiv"},          // blanks beyond ASCII are trimmed too
        {"\u00C5LAND", "\u00E5land"},          // Latin-1
        {"\u0160IBENIK", "\u0161ibenik"},      // Latin Extended-A pairs
        {"\u0391\u0398\u0389\u039D\u0391", "\u03B1\u03B8\u03AE\u03BD\u03B1"},  // Greek with tonos
        {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},            // final sigma
        {"\u03A3\u0391", "\u03C3\u03B1"},                                    // sigma not at an end
        {"\u041C\u041E\u0421\u041A\u0412\u0410", "\u043C\u043E\u0441\u043A\u0432\u0430"},  // Cyrillic
        {"\u0531\u0550\u0544", "\u0561\u0580\u0574"},                        // Armenian
        {"\u0130stanbul", "i\u0307stanbul"},   // one letter becomes two code points
        {"\u212Aiev", "kiev"},                 // Kelvin sign lower-cases to ASCII k
        {"\uFF34\uFF2F\uFF2B\uFF39\uFF2F", "\uFF54\uFF4F\uFF4B\uFF59\uFF4F"},  // full-width
        {"\U00010400", "\U00010428"},          // outside the basic plane (Deseret)
        {"\u6771\u4EAC", "\u6771\u4EAC"},      // no case
        {"A\xFF" "B", "a\xFF" "b"},            // a stray byte is kept, not dropped
    };
    // The search text is streamed into the failure message so a failing row can be told apart from
    // the others.
    for (const QueryCase& c : cases) EXPECT_EQ(zone_query(c.search), c.query) << "search \"" << c.search << '"';
}

// Both "" and a run of spaces trim to the empty query, which must list every database index
// exactly once and in order, rows[i] == i for a database of n names, so the filter neither sorts
// nor drops anything.
TEST(ZoneFilter, EmptyQueryListsEveryNameInDatabaseOrder) {
    for (const char* blank : {"", "   "}) {
        const std::vector<std::size_t> rows = filter_zones(zone_query(blank));
        ASSERT_EQ(rows.size(), all_zone_names().size()) << '"' << blank << '"';
        for (std::size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(rows[i], i);
    }
}

TEST(ZoneFilter, MatchesAnywhereInTheNameIgnoringCase) {
    // "w_Yo" shows that the underscore a space becomes also matches the underscore stored in the
    // name, with case ignored on both sides.
    for (const char* text : {"york", "YORK", "New York", "  new york  ", "w_Yo"}) {
        EXPECT_TRUE(contains(search(text), "America/New_York")) << text;
    }
    EXPECT_TRUE(contains(search("  Sydney  "), "Australia/Sydney"));
    // Across the '/' separators and in the middle of a part.
    EXPECT_TRUE(contains(search("dakota/new"), "America/North_Dakota/New_Salem"));
    EXPECT_TRUE(contains(search("ires"), "America/Argentina/Buenos_Aires"));
    EXPECT_TRUE(contains(search("\u212Aiev"), "Europe/Kiev"));
    // The reverse check: every name returned for "york" really contains "york" once lower-cased,
    // so the filter adds no stray rows.
    for (const std::string& name : search("york")) {
        std::string lower = name;
        // The byte goes through unsigned char because std::tolower must not receive the negative
        // values that bytes above 0x7F become in a signed char.
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        EXPECT_NE(lower.find("york"), std::string::npos) << name;
    }
}

TEST(ZoneFilter, PrefixWithSlashFindsExactlyThatRegionInOrder) {
    // Prefix search with the trailing slash must give exactly the indices of names starting with
    // "America/", in database order.
    const std::vector<std::size_t> rows = filter_zones(zone_query("america/"));
    std::vector<std::size_t> expected;
    for (std::size_t i = 0; i < all_zone_names().size(); ++i) {
        if (all_zone_names()[i].starts_with("America/")) expected.push_back(i);
    }
    // This guard keeps the equality below from passing trivially on an empty or tiny database.
    EXPECT_GT(expected.size(), 100u);
    EXPECT_EQ(rows, expected);
}

TEST(ZoneFilter, NothingMatchesNonsenseOrOtherScripts) {
    EXPECT_TRUE(filter_zones(zone_query("qqqq")).empty());
    EXPECT_TRUE(filter_zones(zone_query("\u6771\u4EAC")).empty());
    // Unlike accented letters, this sign is not folded to a plain letter, so nothing can match it.
    EXPECT_TRUE(filter_zones(zone_query("\u00D7")).empty());  // a sign, not a letter with a mark
}

// Accents are ignored as letter case is: precomposed letters and letters
// followed by combining marks alike.
TEST(ZoneFilter, MatchesIgnoringAccents) {
    // Each search text, with precomposed or combining accents and in any case, must find the zone
    // whose stored name has plain ASCII letters.
    const struct {
        const char* search;
        const char* zone;
    } cases[] = {
        {"S\u00E3o Paulo", "America/Sao_Paulo"},
        {"sao paulo", "America/Sao_Paulo"},
        {"SAO PAULO", "America/Sao_Paulo"},
        {"S\u00C3O PAULO", "America/Sao_Paulo"},
        {"Sa\u0303o Paulo", "America/Sao_Paulo"},  // a + combining tilde
        {"z\u00FCrich", "Europe/Zurich"},
        {"Z\u00DCRICH", "Europe/Zurich"},
        {"\u0130stanbul", "Europe/Istanbul"},  // the dot above is a mark
        {"Bogot\u00E1", "America/Bogota"},
        {"Reykjav\u00EDk", "Atlantic/Reykjavik"},
        {"Montr\u00E9al", "America/Montreal"},
        {"Asunci\u00F3n", "America/Asuncion"},
        {"Ciudad Ju\u00E1rez", "America/Ciudad_Juarez"},
        {"M\u00E9rida", "America/Merida"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.search);
        EXPECT_TRUE(contains(search(c.search), c.zone));
    }
}

// The zone and label are fixed here so the add_clock tests can show that a new clock copies only
// style, colour and hour24 from its template, never zone or label.
ClockCfg clock(std::uint64_t id, Style style, Rgb colour, bool hour24) {
    ClockCfg c;
    c.id = id;
    c.zone = "Europe/Paris";
    c.label = "Paris office";
    c.style = style;
    c.colour = colour;
    c.hour24 = hour24;
    return c;
}

// Trace: clocks 3 and 7 with next_id 12; add_clock appends id 12 with zone "UTC" and an empty
// label, takes Nixie, teal and 12-hour from clock 7 (the last one), moves next_id to 13, and
// retargets the editor to clock 12 with an empty search and focus_search set.
TEST(AddClock, CopiesTheLastClocksLookAndOpensTheWindowForIt) {
    const Rgb teal = COLOUR_PRESETS[4].colour;
    Settings s = default_settings();
    s.clocks = {clock(3, Style::Led, {1, 2, 3}, true), clock(7, Style::Nixie, teal, false)};
    s.next_id = 12;
    // The editor starts on a different clock with text already typed and focus_search off, so the
    // test proves add_clock replaces all three.
    std::optional<ZoneEditor> editor = ZoneEditor{"syd", 3, false, {}, {}};

    add_clock(s, editor);

    ASSERT_EQ(s.clocks.size(), 3u);
    const ClockCfg& added = s.clocks.back();
    EXPECT_EQ(added.id, 12u);
    EXPECT_EQ(added.zone, "UTC");
    EXPECT_EQ(added.label, "");
    EXPECT_EQ(added.style, Style::Nixie);
    EXPECT_EQ(added.colour, teal);
    EXPECT_FALSE(added.hour24);
    EXPECT_EQ(s.next_id, 13u);
    EXPECT_EQ(s.clocks[1].id, 7u);  // the others are untouched
    ASSERT_TRUE(editor.has_value());
    EXPECT_EQ(editor->clock_id, 12u);
    EXPECT_EQ(editor->search, "");
    EXPECT_TRUE(editor->focus_search);

    // A second add counts on from the new counter: id 13, next_id 14, and the editor follows.
    add_clock(s, editor);
    EXPECT_EQ(s.clocks.back().id, 13u);
    EXPECT_EQ(s.next_id, 14u);
    EXPECT_EQ(editor->clock_id, 13u);
}

// With no clocks to copy, the look comes from the first clock of default_settings; an editor that
// was not open beforehand is opened for the new clock.
TEST(AddClock, EmptyListTakesTheDefaultClockAsTemplate) {
    const ClockCfg def = default_settings().clocks.at(0);
    Settings s;
    s.next_id = 5;
    std::optional<ZoneEditor> editor;

    add_clock(s, editor);

    ASSERT_EQ(s.clocks.size(), 1u);
    EXPECT_EQ(s.clocks[0].id, 5u);
    EXPECT_EQ(s.clocks[0].zone, "UTC");
    EXPECT_EQ(s.clocks[0].style, def.style);
    EXPECT_EQ(s.clocks[0].colour, def.colour);
    EXPECT_EQ(s.clocks[0].hour24, def.hour24);
    ASSERT_TRUE(editor.has_value());
    EXPECT_EQ(editor->clock_id, 5u);
}

// add_clock returns false and changes nothing when next_id already names a clock or is the largest
// uint64, since handing that value out would leave a counter that can only wrap to 0; in the
// second case TOP is refused even though no clock uses it.
TEST(AddClock, NeverHandsOutAnIdInUseNorWrapsTheCounter) {
    constexpr std::uint64_t TOP = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* what;
        std::vector<std::uint64_t> ids;
        std::uint64_t next_id;
    };
    const Case refused[] = {
        {"the counter stuck at the top id after the repair", {1, TOP}, TOP},
        {"the counter at the top, free", {1}, TOP},
        {"the counter on an id read from the file", {4, 9, 5}, 9},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        Settings s = default_settings();
        s.clocks.clear();
        for (std::uint64_t id : c.ids) s.clocks.push_back(clock(id, Style::Led, {1, 2, 3}, true));
        s.next_id = c.next_id;
        // The whole Settings is copied so operator== afterwards proves that nothing at all
        // changed, next_id included.
        const Settings before = s;
        std::optional<ZoneEditor> editor = ZoneEditor{"syd", c.ids[0], false, {}, {}};

        EXPECT_FALSE(add_clock(s, editor));
        EXPECT_EQ(s, before);
        ASSERT_TRUE(editor.has_value());
        EXPECT_EQ(editor->clock_id, c.ids[0]);
        EXPECT_EQ(editor->search, "syd");
    }

    // default_settings holds one clock, so one successful add makes two. TOP - 1 is still handed
    // out and the counter reaches TOP, after which the next add is refused and the count stays at
    // two.
    Settings s = default_settings();
    s.next_id = TOP - 1;
    std::optional<ZoneEditor> editor;
    EXPECT_TRUE(add_clock(s, editor));
    EXPECT_EQ(s.clocks.back().id, TOP - 1);
    EXPECT_EQ(s.next_id, TOP);
    EXPECT_FALSE(add_clock(s, editor));
    EXPECT_EQ(s.clocks.size(), 2u);
    EXPECT_EQ(s.next_id, TOP);
}

}  // namespace
}  // namespace hr
