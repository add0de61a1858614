#pragma once
// The compiled-in IANA zone database.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <absl/time/time.h>

namespace hr {

using Zone = absl::TimeZone;

// Exact, case-sensitive lookup served from the embedded data only.
std::optional<Zone> find_zone(std::string_view name);

// All zone and link names, ascending byte order, built once.
const std::vector<std::string>& all_zone_names();

// The database edition, e.g. "2026f".
std::string_view zone_db_version();

// The computer's own zone name (empty when unknown) and its entry, if any.
std::string local_zone_name();
std::optional<Zone> local_zone();

}  // namespace hr
