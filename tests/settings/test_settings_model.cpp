/*
 * Checks the settings model: the defaults, the exact style names in both directions, what equality
 * counts, and repair_settings. The repair cases show the counter raised past the largest clock id,
 * an absent backup filled in, and repeated ids renumbered, while unique clocks stay as they are.
 * Each repair case builds Settings by hand and compares only the fields the case is about.
 */
#include <gtest/gtest.h>

#include <limits>

#include "settings/settings.h"

namespace hr {
namespace {

// The counter starts at 2, one past the single default clock's id of 1.
TEST(settings_model, defaults) {
    Settings s = default_settings();
    EXPECT_EQ(s.server, DEFAULT_MAIN_SERVER);
    ASSERT_TRUE(s.backup.has_value());
    EXPECT_EQ(*s.backup, DEFAULT_BACKUP_SERVER);
    EXPECT_EQ(s.next_id, 2u);
    ASSERT_EQ(s.clocks.size(), 1u);
    const ClockCfg& c = s.clocks[0];
    EXPECT_EQ(c.id, 1u);
    EXPECT_EQ(c.zone, "Local");
    EXPECT_EQ(c.label, "");
    EXPECT_EQ(c.style, Style::Led);
    EXPECT_EQ(c.colour, (Rgb{255, 38, 28}));
    EXPECT_TRUE(c.hour24);
}

// The loop casts 0 to STYLE_COUNT - 1 to Style, so the names array must follow the enum's order.
// The wrong names show that matching is exact in case and spacing, and that an empty name is
// refused.
TEST(settings_model, style_names_are_exact_and_in_menu_order) {
    const char* names[] = {"Led", "Lcd", "LcdNegative", "Vfd", "Nixie", "DotMatrix", "Flip"};
    for (int i = 0; i < STYLE_COUNT; ++i) {
        Style s = static_cast<Style>(i);
        EXPECT_EQ(style_name(s), names[i]);
        EXPECT_EQ(style_from_name(names[i]), s);
    }
    for (const char* wrong : {"led", "LED", "lcdNegative", "Dot matrix", "Flip ", ""})
        EXPECT_FALSE(style_from_name(wrong).has_value()) << wrong;
}

// An empty backup string is a different value from no backup at all. Adding a copy of a clock
// makes the two unequal, so equality also counts the clocks in the list.
TEST(settings_model, absent_backup_differs_from_empty_backup) {
    Settings a = default_settings(), b = default_settings();
    EXPECT_EQ(a, b);
    a.backup.reset();
    b.backup = "";
    EXPECT_NE(a, b);
    b.backup.reset();
    EXPECT_EQ(a, b);
    b.clocks.push_back(b.clocks[0]);
    EXPECT_NE(a, b);
}

// Copies the default clock and changes only its id, so clocks built here differ in nothing else.
ClockCfg clock_with_id(std::uint64_t id) {
    ClockCfg c = default_settings().clocks[0];
    c.id = id;
    return c;
}

// Counter 1 with ids 3 and 7 becomes 8, one past the largest id. A counter already above every id
// stays. With MAX as an id there is no successor, so the counter becomes MAX. An absent backup
// becomes the pool server, and a server equal to the pool becomes the main server. A present
// backup, even an empty one, is left alone.
TEST(settings_model, repairs) {
    constexpr auto MAX = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* what;
        std::string server;
        std::optional<std::string> backup;
        std::uint64_t next_id;
        std::vector<std::uint64_t> ids;
        std::string want_server;
        std::string want_backup;
        std::uint64_t want_next_id;
    };
    const std::string main(DEFAULT_MAIN_SERVER), pool(DEFAULT_BACKUP_SERVER);
    const Case cases[] = {
        {"counter below the ids", "a", "b", 1, {3, 7}, "a", "b", 8},
        {"counter above the ids stays", "a", "b", 20, {3, 7}, "a", "b", 20},
        {"counter equal to largest id", "a", "b", 7, {7, 3}, "a", "b", 8},
        {"largest id has no successor", "a", "b", 5, {MAX}, "a", "b", MAX},
        {"absent backup, server is the pool", pool, std::nullopt, 2, {1}, main, pool, 2},
        {"absent backup, other server", "192.0.2.3", std::nullopt, 2, {1}, "192.0.2.3", pool, 2},
        {"absent backup, empty server", "", std::nullopt, 2, {1}, "", pool, 2},
        {"present pool backup changes nothing", pool, pool, 2, {1}, pool, pool, 2},
        {"empty backup stays empty", pool, "", 2, {1}, pool, "", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settings s;
        s.server = c.server;
        s.backup = c.backup;
        s.next_id = c.next_id;
        for (auto id : c.ids) s.clocks.push_back(clock_with_id(id));
        Settings r = repair_settings(s);
        EXPECT_EQ(r.server, c.want_server);
        EXPECT_EQ(r.backup, c.want_backup);
        EXPECT_EQ(r.next_id, c.want_next_id);
        // Every id in these cases is unique, so the clock list must come back exactly as given.
        EXPECT_EQ(r.clocks, s.clocks);
    }
}

// A copied clock block repeats ids: later clocks with a taken id get fresh
// ones from the counter, in file order, and the counter moves on.
TEST(settings_model, repairs_give_repeated_ids_fresh_ones) {
    constexpr auto MAX = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* what;
        std::uint64_t next_id;
        std::vector<std::uint64_t> ids;
        std::vector<std::uint64_t> want_ids;
        std::uint64_t want_next_id;
    };
    // With counter 5 and ids 4, 2, 4, 2, the first 4 and the first 2 keep their ids, the repeats
    // get 5 and 6, and the counter ends at 7. With MAX present no id can follow it, so the repeats
    // take the smallest free ids, 2 and 3, and the counter stays MAX.
    const Case cases[] = {
        {"a copied block", 10, {3, 7, 7, 9}, {3, 7, 10, 9}, 11},
        {"counter below the ids", 1, {3, 3, 3}, {3, 4, 5}, 6},
        {"the first keeps its id", 5, {4, 2, 4, 2}, {4, 2, 5, 6}, 7},
        {"no successor to the largest id: the smallest free", 5, {MAX, 1, MAX, MAX}, {MAX, 1, 2, 3}, MAX},
        {"unique ids stay", 9, {8, 1, 4}, {8, 1, 4}, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts from the defaults and clears the clocks, so the servers are set and only the ids
        // and the counter vary.
        Settings s = default_settings();
        s.next_id = c.next_id;
        s.clocks.clear();
        for (auto id : c.ids) s.clocks.push_back(clock_with_id(id));
        const Settings r = repair_settings(s);
        std::vector<std::uint64_t> ids;
        for (const ClockCfg& clock : r.clocks) ids.push_back(clock.id);
        EXPECT_EQ(ids, c.want_ids);
        EXPECT_EQ(r.next_id, c.want_next_id);
    }
}

}  // namespace
}  // namespace hr
