#include "faces/zone_change.h"

#include "faces/clock_text.h"

namespace hr {

std::string next_change_text(std::int64_t instant_ns, std::string_view zone,
                             const std::optional<Zone>& local_zone) {
    const std::optional<Zone> tz = clock_zone(zone, local_zone);
    // Unknown zones are shown as UTC, and the computer's offset without a
    // database entry has no known rules: neither changes.
    absl::TimeZone::CivilTransition tr;
    const absl::Time from = absl::FromUnixNanos(instant_ns);
    if (!tz || !tz->NextTransition(from, &tr)) return "No change ahead";

    // The instant of the change: the civil time after it maps there whether it
    // was skipped, repeated or unique.
    const absl::Time at = tz->At(tr.to).trans;
    // The module's own texts at that instant, so the forms match its lines.
    const ClockText t = clock_text(absl::ToUnixNanos(at), zone, local_zone, true);
    return "Next change: " + t.date + " " + t.time.substr(0, 5) + " " + t.zone_abbrev + " " + t.utc_offset;
}

}  // namespace hr
