/*
 * Checks clock_text, which turns a nanosecond instant, a zone name, an optional Zone entry and the
 * 24-hour flag into time, date, zone abbreviation, UTC offset and meridiem. A case table covers
 * offsets east and west, day and year roll-over, flooring before the epoch, 12-hour hours and
 * names outside the database falling back to UTC. Other tests push the extreme int64 instants,
 * hold the fixed "HH:MM:SS.hh" shape everywhere, and off Windows check "Local" both with a
 * database Zone and following the process TZ through ScopedTz.
 */
#include "faces/clock_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <time.h>

namespace hr {
namespace {

// Nanoseconds per second.
constexpr std::int64_t kSec = 1'000'000'000;
// 2024-01-15 00:00:00 UTC, a Monday.
constexpr std::int64_t kMon15Jan2024 = 1'705'276'800;

// One row: the input instant, zone and hour mode, followed by every output field expected.
struct Case {
    const char* what;
    std::int64_t instant_ns;
    const char* zone;
    bool hour24;
    const char* time;
    const char* date;
    const char* abbrev;
    const char* offset;
    Meridiem meridiem;
};

// Seconds since the epoch plus extra nanoseconds; negative seconds are allowed, as the pre-epoch
// cases need.
constexpr std::int64_t at(std::int64_t unix_seconds, std::int64_t nanos = 0) {
    return unix_seconds * kSec + nanos;
}

// -86'401 s + 0.5 s is -86'400.5 s. Flooring puts it 0.5 s before a midnight, at 23:59:59.50,
// where truncation toward zero would leave a negative remainder. Hundredths truncate, so
// .999999999 shows .99. Etc/GMT+5 follows the POSIX sign and is UTC-05:00. In 12-hour mode hour 0
// shows 12 Am, hour 12 shows 12 Pm and hour 13 shows 01 Pm. The offset is applied before the hour
// is split, so Kathmandu noon UTC is 05:45 Pm.
const Case kCases[] = {
    {"epoch", 0, "UTC", true, "00:00:00.00", "Thu 01 Jan 1970", "UTC", "UTC+00:00", Meridiem::Off},
    {"one ns before the epoch", -1, "UTC", true, "23:59:59.99", "Wed 31 Dec 1969", "UTC", "UTC+00:00",
     Meridiem::Off},
    {"long before the epoch, floor not truncation", at(-86'401, 500'000'000), "UTC", true,
     "23:59:59.50", "Tue 30 Dec 1969", "UTC", "UTC+00:00", Meridiem::Off},
    {"hundredths truncate", at(kMon15Jan2024, 999'999'999), "UTC", true, "00:00:00.99",
     "Mon 15 Jan 2024", "UTC", "UTC+00:00", Meridiem::Off},
    {"half hour east", at(kMon15Jan2024 + 12 * 3600), "Asia/Kolkata", true, "17:30:00.00",
     "Mon 15 Jan 2024", "IST", "UTC+05:30", Meridiem::Off},
    {"numeric quarter hour east", at(kMon15Jan2024 + 12 * 3600), "Asia/Kathmandu", true,
     "17:45:00.00", "Mon 15 Jan 2024", "+0545", "UTC+05:45", Meridiem::Off},
    {"numeric whole hours east", at(kMon15Jan2024 + 12 * 3600), "Asia/Dubai", true, "16:00:00.00",
     "Mon 15 Jan 2024", "+04", "UTC+04:00", Meridiem::Off},
    {"west, letters", at(kMon15Jan2024 + 12 * 3600), "America/New_York", true, "07:00:00.00",
     "Mon 15 Jan 2024", "EST", "UTC-05:00", Meridiem::Off},
    {"west, letters, half hour", at(kMon15Jan2024 + 12 * 3600), "America/St_Johns", true,
     "08:30:00.00", "Mon 15 Jan 2024", "NST", "UTC-03:30", Meridiem::Off},
    {"numeric half hour west, day before", at(315'532'800), "America/Paramaribo", true,
     "20:30:00.00", "Mon 31 Dec 1979", "-0330", "UTC-03:30", Meridiem::Off},
    {"mixed-case letters", at(kMon15Jan2024), "Pacific/Guam", true, "10:00:00.00",
     "Mon 15 Jan 2024", "ChST", "UTC+10:00", Meridiem::Off},
    {"summer time", at(1'719'835'200), "Europe/London", true, "13:00:00.00", "Mon 01 Jul 2024",
     "BST", "UTC+01:00", Meridiem::Off},
    {"alias name", at(1'719'835'200), "GB", true, "13:00:00.00", "Mon 01 Jul 2024", "BST",
     "UTC+01:00", Meridiem::Off},
    {"next day east", at(kMon15Jan2024 + 12 * 3600), "Pacific/Kiritimati", true, "02:00:00.00",
     "Tue 16 Jan 2024", "+14", "UTC+14:00", Meridiem::Off},
    {"day before west", at(kMon15Jan2024 + 5 * 3600), "Pacific/Pago_Pago", true, "18:00:00.00",
     "Sun 14 Jan 2024", "SST", "UTC-11:00", Meridiem::Off},
    {"year before west", at(1'704'067'200), "America/Los_Angeles", true, "16:00:00.00",
     "Sun 31 Dec 2023", "PST", "UTC-08:00", Meridiem::Off},
    {"leap day", at(1'709'208'000), "UTC", true, "12:00:00.00", "Thu 29 Feb 2024", "UTC",
     "UTC+00:00", Meridiem::Off},
    {"Etc sign is POSIX", at(kMon15Jan2024), "Etc/GMT+5", true, "19:00:00.00", "Sun 14 Jan 2024",
     "-05", "UTC-05:00", Meridiem::Off},
    // 12-hour mode.
    {"midnight is 12 am", at(kMon15Jan2024), "UTC", false, "12:00:00.00", "Mon 15 Jan 2024", "UTC",
     "UTC+00:00", Meridiem::Am},
    {"half past midnight", at(kMon15Jan2024 + 30 * 60), "UTC", false, "12:30:00.00",
     "Mon 15 Jan 2024", "UTC", "UTC+00:00", Meridiem::Am},
    {"morning keeps its zero", at(kMon15Jan2024 + 9 * 3600 + 5), "UTC", false, "09:00:05.00",
     "Mon 15 Jan 2024", "UTC", "UTC+00:00", Meridiem::Am},
    {"last second of the morning", at(kMon15Jan2024 + 43'199, 990'000'000), "UTC", false,
     "11:59:59.99", "Mon 15 Jan 2024", "UTC", "UTC+00:00", Meridiem::Am},
    {"noon is 12 pm", at(kMon15Jan2024 + 43'200), "UTC", false, "12:00:00.00", "Mon 15 Jan 2024",
     "UTC", "UTC+00:00", Meridiem::Pm},
    {"early afternoon", at(kMon15Jan2024 + 13 * 3600 + 5 * 60), "UTC", false, "01:05:00.00",
     "Mon 15 Jan 2024", "UTC", "UTC+00:00", Meridiem::Pm},
    {"late evening", at(kMon15Jan2024 + 23 * 3600 + 15 * 60), "UTC", false, "11:15:00.00",
     "Mon 15 Jan 2024", "UTC", "UTC+00:00", Meridiem::Pm},
    {"12-hour uses local time", at(kMon15Jan2024 + 12 * 3600), "Asia/Kathmandu", false,
     "05:45:00.00", "Mon 15 Jan 2024", "+0545", "UTC+05:45", Meridiem::Pm},
    {"24-hour afternoon", at(kMon15Jan2024 + 23 * 3600 + 15 * 60), "UTC", true, "23:15:00.00",
     "Mon 15 Jan 2024", "UTC", "UTC+00:00", Meridiem::Off},
    // Names that are not in the database take the UTC path.
    {"wrong case local", at(1'719'835'200), "local", true, "12:00:00.00", "Mon 01 Jul 2024", "UTC",
     "UTC+00:00", Meridiem::Off},
    {"wrong case zone", at(1'719'835'200), "europe/london", true, "12:00:00.00", "Mon 01 Jul 2024",
     "UTC", "UTC+00:00", Meridiem::Off},
    {"empty name", at(1'719'835'200), "", true, "12:00:00.00", "Mon 01 Jul 2024", "UTC",
     "UTC+00:00", Meridiem::Off},
    {"not UTF-8", at(1'719'835'200), "Europe/\xff\xfeLondon", true, "12:00:00.00",
     "Mon 01 Jul 2024", "UTC", "UTC+00:00", Meridiem::Off},
    {"fixed-offset name outside the data", at(1'719'835'200), "Fixed/UTC+05:00:00", true,
     "12:00:00.00", "Mon 01 Jul 2024", "UTC", "UTC+00:00", Meridiem::Off},
    {"zone file path", at(1'719'835'200), "/usr/share/zoneinfo/Europe/London", true,
     "12:00:00.00", "Mon 01 Jul 2024", "UTC", "UTC+00:00", Meridiem::Off},
    {"file in the zone folder but not a zone", at(1'719'835'200), "posixrules", true,
     "12:00:00.00", "Mon 01 Jul 2024", "UTC", "UTC+00:00", Meridiem::Off},
    {"Factory is left out", at(1'719'835'200), "Factory", true, "12:00:00.00", "Mon 01 Jul 2024",
     "UTC", "UTC+00:00", Meridiem::Off},
};

TEST(ClockText, Cases) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const ClockText t = clock_text(c.instant_ns, c.zone, std::nullopt, c.hour24);
        EXPECT_EQ(t.time, c.time);
        EXPECT_EQ(t.date, c.date);
        EXPECT_EQ(t.zone_abbrev, c.abbrev);
        EXPECT_EQ(t.utc_offset, c.offset);
        EXPECT_EQ(t.meridiem, c.meridiem);
    }
}

// Each of these names must give exactly the UTC result. They include a NUL inside, a 1 MiB name, a
// path over 5000 characters, a trailing blank, a doubled slash and a relative path.
TEST(ClockText, BadNamesTakeTheUtcPath) {
    const std::int64_t t = at(1'719'835'200, 250'000'000);
    const ClockText utc = clock_text(t, "UTC", std::nullopt, true);
    // The length argument keeps the embedded NUL and the "x" after it in the 15-byte string.
    const std::string embedded_nul("Europe/London\0x", 15);
    const std::string oversized(1 << 20, 'A');
    std::string long_path;
    while (long_path.size() < 5000) long_path += "Europe/";
    for (const std::string& name : {embedded_nul, oversized, long_path + "London",
                                    std::string("Europe/London "), std::string("Europe//London"),
                                    std::string("../zoneinfo/Europe/London")}) {
        SCOPED_TRACE(name.substr(0, 40));
        const ClockText got = clock_text(t, name, std::nullopt, true);
        EXPECT_EQ(got.time, utc.time);
        EXPECT_EQ(got.zone_abbrev, "UTC");
        EXPECT_EQ(got.utc_offset, "UTC+00:00");
    }
}

// The time is always 11 characters with ':' at 2 and 5 and '.' at 8. The meridiem is Off exactly
// when 24-hour mode is on, and hours stay in 0..23 or 1..12.
TEST(ClockText, TimeIsAlwaysElevenCharacters) {
    const char* zones[] = {"UTC", "Asia/Kathmandu", "Pacific/Kiritimati", "Pacific/Pago_Pago",
                           "America/St_Johns", "Europe/Dublin", "Australia/Lord_Howe", "Local",
                           "nowhere"};
    // The same Kolkata entry is passed with every name, including "Local".
    const std::optional<Zone> kolkata = find_zone("Asia/Kolkata");
    ASSERT_TRUE(kolkata);
    const std::int64_t extremes[] = {std::numeric_limits<std::int64_t>::min(),
                                     std::numeric_limits<std::int64_t>::max(), -1, 0};
    auto check = [&](std::int64_t ns) {
        for (const char* z : zones) {
            for (bool h24 : {true, false}) {
                const ClockText t = clock_text(ns, z, kolkata, h24);
                ASSERT_EQ(t.time.size(), 11u) << z << " " << ns << " " << t.time;
                ASSERT_EQ(t.time[2], ':');
                ASSERT_EQ(t.time[5], ':');
                ASSERT_EQ(t.time[8], '.');
                ASSERT_EQ(h24, t.meridiem == Meridiem::Off);
                const int hour = std::stoi(t.time.substr(0, 2));
                if (h24) {
                    ASSERT_LE(hour, 23);
                } else {
                    ASSERT_GE(hour, 1);
                    ASSERT_LE(hour, 12);
                }
            }
        }
    };
    for (std::int64_t ns : extremes) check(ns);
    // Steps of an odd length walk through every hour, minute and hundredth.
    for (std::int64_t ns = at(-2'000'000'000); ns < at(4'200'000'000); ns += at(7'777'777, 123'456'789))
        check(ns);
}

TEST(ClockText, ExtremeInstantsGiveTheirDates) {
    // INT64_MIN ns is -9'223'372'036.854775808 s; flooring leaves 1 - 0.854775808 = 0.145… s, so
    // .14. INT64_MAX ends in .854775807 s, so .85.
    const ClockText lo = clock_text(std::numeric_limits<std::int64_t>::min(), "UTC", std::nullopt, true);
    EXPECT_EQ(lo.time, "00:12:43.14");
    EXPECT_EQ(lo.date, "Tue 21 Sep 1677");
    const ClockText hi = clock_text(std::numeric_limits<std::int64_t>::max(), "UTC", std::nullopt, true);
    EXPECT_EQ(hi.time, "23:47:16.85");
    EXPECT_EQ(hi.date, "Fri 11 Apr 2262");
}

#ifndef _WIN32
// POSIX TZ rules drive the C library here; Windows takes the offset from its
// own zone settings, which a test cannot change.
// Sets TZ for the C library for one scope and puts the old value back.
class ScopedTz {
public:
    // The old TZ, if one is set, is saved before the new one; tzset makes the C library read the
    // change.
    explicit ScopedTz(const char* value) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", value, 1);
        ::tzset();
    }
    // Restores or unsets TZ and calls tzset again, so later tests see the process's own zone.
    ~ScopedTz() {
        if (old_) {
            ::setenv("TZ", old_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    // Empty when TZ was not set at all, so the destructor unsets it.
    std::optional<std::string> old_;
};

// Given a Zone entry, "Local" follows it and not TZ: noon UTC plus 5:45 is 17:45, shown in 12-hour
// mode as 05:45 Pm with the entry's "+0545".
TEST(ClockText, LocalWithItsZoneUsesTheDatabase) {
    ScopedTz tz("XXX-10");  // must not matter: the zone entry decides
    const std::optional<Zone> kathmandu = find_zone("Asia/Kathmandu");
    ASSERT_TRUE(kathmandu);
    const ClockText t = clock_text(at(kMon15Jan2024 + 12 * 3600), "Local", kathmandu, false);
    EXPECT_EQ(t.time, "05:45:00.00");
    EXPECT_EQ(t.zone_abbrev, "+0545");
    EXPECT_EQ(t.utc_offset, "UTC+05:45");
    EXPECT_EQ(t.meridiem, Meridiem::Pm);
}

// Without a Zone, "Local" takes the offset the C library reports for TZ, and the abbreviation is
// that signed offset, not the TZ name. POSIX signs run west-positive: "XXX-10" is UTC+10, so noon
// becomes 22:00; "XXX-14" gives 02:00 the next day and "XXX12" gives 00:00 the same day.
TEST(ClockText, LocalWithoutItsZoneFollowsTheSystemOffset) {
    struct {
        const char* tz;
        const char* time;
        const char* date;
        const char* abbrev;
        const char* offset;
    } const cases[] = {
        {"XXX-10", "22:00:00.00", "Mon 15 Jan 2024", "+10:00", "UTC+10:00"},
        {"<-0330>3:30", "08:30:00.00", "Mon 15 Jan 2024", "-03:30", "UTC-03:30"},
        {"<+0545>-5:45", "17:45:00.00", "Mon 15 Jan 2024", "+05:45", "UTC+05:45"},
        {"XXX0", "12:00:00.00", "Mon 15 Jan 2024", "+00:00", "UTC+00:00"},
        {"XXX-14", "02:00:00.00", "Tue 16 Jan 2024", "+14:00", "UTC+14:00"},
        {"XXX12", "00:00:00.00", "Mon 15 Jan 2024", "-12:00", "UTC-12:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tz);
        ScopedTz tz(c.tz);
        const ClockText t = clock_text(at(kMon15Jan2024 + 12 * 3600), "Local", std::nullopt, true);
        EXPECT_EQ(t.time, c.time);
        EXPECT_EQ(t.date, c.date);
        EXPECT_EQ(t.zone_abbrev, c.abbrev);
        EXPECT_EQ(t.utc_offset, c.offset);
    }
    // The offset is the one in force at the instant, not today's.
    ScopedTz tz("EST5EDT,M3.2.0,M11.1.0");
    EXPECT_EQ(clock_text(at(kMon15Jan2024), "Local", std::nullopt, true).zone_abbrev, "-05:00");
    EXPECT_EQ(clock_text(at(1'719'835'200), "Local", std::nullopt, true).zone_abbrev, "-04:00");
}
#endif

TEST(ClockText, EveryMonthName) {
    // The 15th of each month of 2024 at noon UTC; the weekdays cover all seven too.
    struct Month {
        std::int64_t midnight;
        const char* date;
    };
    // Each entry is a UTC midnight. Adding 12 hours at the check puts the instant at noon, well
    // away from a day edge.
    const Month months[] = {
        {1'705'276'800, "Mon 15 Jan 2024"}, {1'707'955'200, "Thu 15 Feb 2024"},
        {1'710'460'800, "Fri 15 Mar 2024"}, {1'713'139'200, "Mon 15 Apr 2024"},
        {1'715'731'200, "Wed 15 May 2024"}, {1'718'409'600, "Sat 15 Jun 2024"},
        {1'721'001'600, "Mon 15 Jul 2024"}, {1'723'680'000, "Thu 15 Aug 2024"},
        {1'726'358'400, "Sun 15 Sep 2024"}, {1'728'950'400, "Tue 15 Oct 2024"},
        {1'731'628'800, "Fri 15 Nov 2024"}, {1'734'220'800, "Sun 15 Dec 2024"},
    };
    for (const Month& m : months)
        EXPECT_EQ(clock_text(at(m.midnight + 12 * 3600), "UTC", std::nullopt, true).date, m.date);
}

}  // namespace
}  // namespace hr
