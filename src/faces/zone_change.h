#pragma once
// When a clock's zone next changes its offset: the text of the zone line's
// tooltip, from the compiled-in database.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "faces/zone_db.h"

namespace hr {

// "Next change: " with the date, the local time after the change, the new
// abbreviation and offset ("Next change: Sun 28 Mar 2027 02:00 BST UTC+01:00"),
// or "No change ahead". The zone is resolved as clock_text resolves it.
std::string next_change_text(std::int64_t instant_ns, std::string_view zone,
                             const std::optional<Zone>& local_zone);

}  // namespace hr
