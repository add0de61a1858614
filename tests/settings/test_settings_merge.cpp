// Two copies' changes brought together: clocks matched by id, fields merged
// one by one, this copy's change winning where both changed the same field.
#include <gtest/gtest.h>

#include "settings/settings_merge.h"

namespace hr {
namespace {

ClockCfg clock(std::uint64_t id, const char* zone = "UTC", Style style = Style::Led, bool hour24 = true,
               const char* label = "") {
    return ClockCfg{id, zone, label, style, {255, 38, 28}, hour24};
}

Settings rack(std::vector<ClockCfg> clocks, std::uint64_t next_id, const char* server = "127.0.0.1") {
    Settings s;
    s.server = server;
    s.backup = "127.0.0.2";
    s.next_id = next_id;
    s.clocks = std::move(clocks);
    return s;
}

std::vector<std::uint64_t> ids(const Settings& s) {
    std::vector<std::uint64_t> out;
    for (const ClockCfg& c : s.clocks) out.push_back(c.id);
    return out;
}

TEST(SettingsMerge, EachCopysChangesSurvive) {
    const Settings base = rack({clock(1), clock(2, "Asia/Tokyo"), clock(3, "Europe/Paris")}, 4);
    struct Case {
        const char* name;
        Settings mine, theirs, want;
    };
    const Case cases[] = {
        {"nobody changed anything", base, base, base},
        {"only they changed: theirs", base, rack({clock(1), clock(3, "Europe/Paris")}, 4),
         rack({clock(1), clock(3, "Europe/Paris")}, 4)},
        {"they toggled 24 HR, I added a clock: both",
         rack({clock(1), clock(2, "Asia/Tokyo"), clock(3, "Europe/Paris"), clock(4, "America/Lima")}, 5),
         rack({clock(1, "UTC", Style::Led, false), clock(2, "Asia/Tokyo"), clock(3, "Europe/Paris")}, 4),
         rack({clock(1, "UTC", Style::Led, false), clock(2, "Asia/Tokyo"), clock(3, "Europe/Paris"),
               clock(4, "America/Lima")},
              5)},
        {"different fields of one clock: both",
         rack({clock(1, "UTC", Style::Nixie), clock(2, "Asia/Tokyo"), clock(3, "Europe/Paris")}, 4),
         rack({clock(1, "UTC", Style::Led, false), clock(2, "Asia/Tokyo"), clock(3, "Europe/Paris")}, 4),
         rack({clock(1, "UTC", Style::Nixie, false), clock(2, "Asia/Tokyo"), clock(3, "Europe/Paris")}, 4)},
        {"the same field: mine, the later change",
         rack({clock(1, "UTC", Style::Nixie), clock(2, "Asia/Tokyo"), clock(3, "Europe/Paris")}, 4),
         rack({clock(1, "UTC", Style::Flip), clock(2, "Asia/Tokyo"), clock(3, "Europe/Paris")}, 4),
         rack({clock(1, "UTC", Style::Nixie), clock(2, "Asia/Tokyo"), clock(3, "Europe/Paris")}, 4)},
        {"I removed one, they removed another",
         rack({clock(1), clock(3, "Europe/Paris")}, 4), rack({clock(1), clock(2, "Asia/Tokyo")}, 4),
         rack({clock(1)}, 4)},
        {"they removed one I changed since: mine stays, being later",
         rack({clock(1), clock(2, "Asia/Tokyo", Style::Vfd), clock(3, "Europe/Paris")}, 4),
         rack({clock(1), clock(3, "Europe/Paris")}, 4),
         rack({clock(1), clock(2, "Asia/Tokyo", Style::Vfd), clock(3, "Europe/Paris")}, 4)},
        {"both added a clock under the same id: both kept, mine renumbered",
         rack({clock(1), clock(2, "Asia/Tokyo"), clock(3, "Europe/Paris"), clock(4, "Mine/Zone")}, 5),
         rack({clock(1), clock(2, "Asia/Tokyo"), clock(3, "Europe/Paris"), clock(4, "Their/Zone")}, 5),
         rack({clock(1), clock(2, "Asia/Tokyo"), clock(3, "Europe/Paris"), clock(4, "Their/Zone"),
               clock(5, "Mine/Zone")},
              6)},
        {"both added the same clock: once",
         rack({clock(1), clock(2, "Asia/Tokyo"), clock(3, "Europe/Paris"), clock(4, "Same/Zone")}, 5),
         rack({clock(1), clock(2, "Asia/Tokyo"), clock(3, "Europe/Paris"), clock(4, "Same/Zone")}, 5),
         rack({clock(1), clock(2, "Asia/Tokyo"), clock(3, "Europe/Paris"), clock(4, "Same/Zone")}, 5)},
        {"servers field by field",
         rack(base.clocks, 4, "127.0.0.9"), [&] {
             Settings t = base;
             t.backup = "127.0.0.8";
             return t;
         }(),
         [&] {
             Settings t = rack(base.clocks, 4, "127.0.0.9");
             t.backup = "127.0.0.8";
             return t;
         }()},
        {"both removed what the other kept: mine, not an empty rack",
         rack({clock(1)}, 4), rack({clock(2, "Asia/Tokyo"), clock(3, "Europe/Paris")}, 4) , rack({clock(1)}, 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(merge_settings(base, c.mine, c.theirs), c.want);
    }
}

TEST(SettingsMerge, OrderFollowsWhoMovedClocks) {
    const Settings base = rack({clock(1), clock(2), clock(3), clock(4)}, 5);
    struct Case {
        const char* name;
        std::vector<ClockCfg> mine, theirs;
        std::vector<std::uint64_t> want;
    };
    const Case cases[] = {
        {"they moved, I added at the end", {clock(1), clock(2), clock(3), clock(4), clock(5)},
         {clock(2), clock(1), clock(3), clock(4)}, {2, 1, 3, 4, 5}},
        {"I moved, they added after 2", {clock(4), clock(1), clock(2), clock(3)},
         {clock(1), clock(2), clock(6), clock(3), clock(4)}, {4, 1, 2, 6, 3}},
        {"I moved, they removed", {clock(3), clock(2), clock(1), clock(4)}, {clock(1), clock(3), clock(4)},
         {3, 1, 4}},
        {"both moved: mine", {clock(4), clock(3), clock(2), clock(1)}, {clock(2), clock(1), clock(3), clock(4)},
         {4, 3, 2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ids(merge_settings(base, rack(c.mine, 7), rack(c.theirs, 7))), c.want);
    }
}

}  // namespace
}  // namespace hr
