/*
 * Turns a nanosecond instant since the Unix epoch and a clock's zone name into the strings a face
 * shows: time with hundredths, weekday and date, zone abbreviation and UTC offset. clock_zone
 * resolves the name first. The offset it yields, or the platform's offset, or zero, is then added
 * to the UTC second of the day. Dates and weekdays come from integer day counts with floor
 * division, so instants before 1970 work too.
 */
#include "faces/clock_text.h"

#include <algorithm>
#include <cstdio>

#include "platform/zone.h"

namespace hr {

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;

constexpr const char* kWeekdays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Division rounding toward negative infinity, unlike C++ '/', which truncates toward zero:
// floor_div(-7, 2) first gives q = -3, then the remainder -1 is nonzero and the signs differ, so
// -4.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

struct CivilDate {
    std::int64_t year;
    int month;  // 1..12
    int day;    // 1..31
};

// Proleptic Gregorian date of a day number counted from 1970-01-01.
CivilDate civil_from_days(std::int64_t z) {
    // Moves day 0 to 0000-03-01 so each computed year starts in March and its leap day comes last;
    // 146097 is the number of days in 400 Gregorian years, so era counts whole cycles and doe is
    // the day within one.
    z += 719468;
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t doe = z - era * 146097;                                   // [0, 146096]
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);             // [0, 365]
    const std::int64_t mp = (5 * doy + 2) / 153;                                  // [0, 11]
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // mp counts months from March, so 10 and 11 are January and February, which belong to the next
    // civil year; hence the +1 on the year below.
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

struct OffsetParts {
    char sign;
    int hours;
    int minutes;
};

// Seconds of an offset are dropped; offsets since 1970 are whole minutes.
OffsetParts split_offset(std::int64_t offset) {
    // Example: -12600 s gives '-', 3 hours, 30 minutes; a stray seconds part, as in -12605, still
    // gives 3 and 30.
    const char sign = offset < 0 ? '-' : '+';
    const std::int64_t a = offset < 0 ? -offset : offset;
    return {sign, static_cast<int>(a / 3600), static_cast<int>((a / 60) % 60)};
}

// "+04", "-0330", "+0545": the zone line when the data has no letters.
std::string numeric_abbrev(std::int64_t offset) {
    const OffsetParts p = split_offset(offset);
    char buf[32];
    // Minutes appear only when nonzero: +14400 gives "+04", +20700 gives "+0545".
    if (p.minutes == 0) {
        std::snprintf(buf, sizeof buf, "%c%02d", p.sign, p.hours);
    } else {
        std::snprintf(buf, sizeof buf, "%c%02d%02d", p.sign, p.hours, p.minutes);
    }
    return buf;
}

// "+10:00", "-03:30": the zone line of the computer's own offset.
std::string colon_offset(std::int64_t offset) {
    const OffsetParts p = split_offset(offset);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", p.sign, p.hours, p.minutes);
    return buf;
}

// Letters come through as they are (ChST is mixed case); numeric ones
// start with a sign and are rewritten from the offset.
bool has_letters(const char* abbr) {
    return abbr != nullptr && abbr[0] != '\0' && abbr[0] != '+' && abbr[0] != '-';
}

}  // namespace

std::optional<Zone> clock_zone(std::string_view zone, const std::optional<Zone>& local_zone) {
    // A "Local" clock gets whatever local_zone holds, which may be empty; clock_text then uses the
    // platform's offset instead of UTC.
    if (zone == "Local") return local_zone;
    return find_zone(zone);
}

ClockText clock_text(std::int64_t instant_ns, std::string_view zone,
                     const std::optional<Zone>& local_zone, bool hour24) {
    // Example: instant_ns = -1 gives seconds = -1 and, after the correction below, nanos =
    // 999'999'999; then utc_day = -1 and utc_second = 86'399.
    const std::int64_t seconds = floor_div(instant_ns, kNanosPerSecond);
    // From the remainder, not seconds * 1e9, which overflows near the range ends.
    std::int64_t nanos = instant_ns % kNanosPerSecond;
    if (nanos < 0) nanos += kNanosPerSecond;  // 0..999'999'999
    const std::int64_t utc_day = floor_div(seconds, kSecondsPerDay);
    const std::int64_t utc_second = seconds - utc_day * kSecondsPerDay;

    ClockText out;
    std::int64_t offset = 0;

    const std::optional<Zone> tz = clock_zone(zone, local_zone);
    if (tz) {
        const absl::TimeZone::CivilInfo info = tz->At(absl::FromUnixSeconds(seconds));
        offset = info.offset;
        out.zone_abbrev = has_letters(info.zone_abbr) ? std::string(info.zone_abbr)
                                                      : numeric_abbrev(offset);
    } else if (zone == "Local") {
        offset = platform::local_utc_offset_seconds(seconds);
        out.zone_abbrev = colon_offset(offset);
    } else {
        out.zone_abbrev = "UTC";
    }

    // Local second of the day and the day it falls on.
    std::int64_t local = utc_second + offset;
    // The offset can carry the second outside 0..86'399: 01:00 UTC (3'600) with offset -18'000
    // gives -14'400, day_shift -1 and local 72'000, which is 20:00 of the previous day.
    const std::int64_t day_shift = floor_div(local, kSecondsPerDay);
    local -= day_shift * kSecondsPerDay;
    const std::int64_t local_day = utc_day + day_shift;

    const int h = static_cast<int>(local / 3600);
    int shown_hour = h;
    if (hour24) {
        out.meridiem = Meridiem::Off;
    } else {
        // Hour 0 shows as 12 AM and hour 13 as 1 PM; the meridiem comes from the second of the
        // day, noon being 43'200.
        shown_hour = h % 12 == 0 ? 12 : h % 12;
        out.meridiem = local < 43'200 ? Meridiem::Am : Meridiem::Pm;
    }
    const int minutes = static_cast<int>((local / 60) % 60);
    const int secs = static_cast<int>(local % 60);
    const int hundredths = static_cast<int>(std::min<std::int64_t>(nanos, 999'999'999) / 10'000'000);

    char buf[64];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%02d", shown_hour, minutes, secs, hundredths);
    out.time = buf;

    const CivilDate date = civil_from_days(local_day);
    // Floor modulo keeps the index in 0..6 before 1970: day 0 gives 4 (Thu), day -1 gives 3 (Wed).
    const int weekday = static_cast<int>(local_day + 4 - floor_div(local_day + 4, 7) * 7);  // 1970-01-01 was a Thursday
    std::snprintf(buf, sizeof buf, "%s %02d %s %lld", kWeekdays[weekday], date.day,
                  kMonths[date.month - 1], static_cast<long long>(date.year));
    out.date = buf;

    const OffsetParts p = split_offset(offset);
    std::snprintf(buf, sizeof buf, "UTC%c%02d:%02d", p.sign, p.hours, p.minutes);
    out.utc_offset = buf;
    return out;
}

}  // namespace hr
