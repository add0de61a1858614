// The zone line's tooltip: the next offset change of a zone from an instant.
// Expected texts come from Python's zoneinfo over Debian's tzdata, stepping a
// quarter hour at a time until the offset changes.
#include "faces/zone_change.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace hr {
namespace {

constexpr std::int64_t kSec = 1'000'000'000;

struct Case {
    const char* zone;
    std::int64_t unix_seconds;
    const char* text;
};

const Case kCases[] = {
    {"Europe/London", 1797120000, "Next change: Sun 28 Mar 2027 02:00 BST UTC+01:00"},  // 2026-12-13 00:00 UTC
    {"Europe/London", 1806537600, "Next change: Sun 31 Oct 2027 01:00 GMT UTC+00:00"},  // 2027-04-01 00:00 UTC
    {"America/New_York", 1797120000, "Next change: Sun 14 Mar 2027 03:00 EDT UTC-04:00"},
    {"America/New_York", 1749988800, "Next change: Sun 02 Nov 2025 01:00 EST UTC-05:00"},  // 2025-06-15 12:00 UTC
    // Half an hour each way, with numeric abbreviations.
    {"Australia/Lord_Howe", 1797120000, "Next change: Sun 04 Apr 2027 01:30 +1030 UTC+10:30"},
    {"Australia/Lord_Howe", 1749988800, "Next change: Sun 05 Oct 2025 02:30 +11 UTC+11:00"},
    {"Asia/Kolkata", 1797120000, "No change ahead"},
    {"Asia/Kolkata", 1749988800, "No change ahead"},
    // Paraguay kept its summer offset from October 2024 on.
    {"America/Asuncion", 1718452800, "Next change: Sun 06 Oct 2024 01:00 -03 UTC-03:00"},  // 2024-06-15 12:00 UTC
    {"America/Asuncion", 1749988800, "No change ahead"},
    // Egypt brought summer time back in 2023; Mexico and Iran dropped it in 2022.
    {"Africa/Cairo", 1673352000, "Next change: Fri 28 Apr 2023 01:00 EEST UTC+03:00"},  // 2023-01-10 12:00 UTC
    {"Africa/Cairo", 1719792000, "Next change: Thu 31 Oct 2024 23:00 EET UTC+02:00"},  // 2024-07-01 00:00 UTC
    {"America/Mexico_City", 1656676800, "Next change: Sun 30 Oct 2022 01:00 CST UTC-06:00"},  // 2022-07-01 12:00 UTC
    {"America/Mexico_City", 1673352000, "No change ahead"},
    {"Asia/Tehran", 1655294400, "Next change: Wed 21 Sep 2022 23:00 +0330 UTC+03:30"},  // 2022-06-15 12:00 UTC
    {"Asia/Tehran", 1749988800, "No change ahead"},
    {"Pacific/Chatham", 1749988800, "Next change: Sun 28 Sep 2025 03:45 +1345 UTC+13:45"},
    {"Pacific/Chatham", 1797120000, "Next change: Sun 04 Apr 2027 02:45 +1245 UTC+12:45"},
    // Winter is Dublin's negative summer time in the data.
    {"Europe/Dublin", 1749988800, "Next change: Sun 26 Oct 2025 01:00 GMT UTC+00:00"},
    {"Europe/Dublin", 1797120000, "Next change: Sun 28 Mar 2027 02:00 IST UTC+01:00"},
    {"America/St_Johns", 1749988800, "Next change: Sun 02 Nov 2025 01:00 NST UTC-03:30"},
    {"America/St_Johns", 1797120000, "Next change: Sun 14 Mar 2027 03:00 NDT UTC-02:30"},
    // Southern hemisphere; the April change lands on the day before.
    {"America/Santiago", 1749988800, "Next change: Sun 07 Sep 2025 01:00 -03 UTC-03:00"},
    {"America/Santiago", 1797120000, "Next change: Sat 03 Apr 2027 23:00 -04 UTC-04:00"},
    {"UTC", 1749988800, "No change ahead"},
    {"UTC", 1797120000, "No change ahead"},
    // A quarter hour before a change, and at its very instant (the next one is meant).
    {"Europe/Berlin", 1761439500, "Next change: Sun 26 Oct 2025 02:00 CET UTC+01:00"},  // 2025-10-26 00:45 UTC
    {"Europe/Berlin", 1774746000, "Next change: Sun 25 Oct 2026 02:00 CET UTC+01:00"},  // 2026-03-29 01:00 UTC
};

TEST(ZoneChange, NextChangeTable) {
    for (const Case& c : kCases) {
        EXPECT_EQ(next_change_text(c.unix_seconds * kSec, c.zone, std::nullopt), c.text)
            << c.zone << " at " << c.unix_seconds;
    }
}

TEST(ZoneChange, LocalAndUnknownZones) {
    // "Local" follows the computer's zone entry; without one nothing is known.
    const std::optional<Zone> london = find_zone("Europe/London");
    ASSERT_TRUE(london);
    EXPECT_EQ(next_change_text(1797120000 * kSec, "Local", london),
              "Next change: Sun 28 Mar 2027 02:00 BST UTC+01:00");
    EXPECT_EQ(next_change_text(1797120000 * kSec, "Local", std::nullopt), "No change ahead");
    // A name the database does not hold is shown as UTC, which never changes.
    EXPECT_EQ(next_change_text(1797120000 * kSec, "Mars/Olympus_Mons", std::nullopt), "No change ahead");
}

}  // namespace
}  // namespace hr
