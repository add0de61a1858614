#pragma once
#include <cstdint>
#include <string>

namespace hr::platform {

// The IANA name of the computer's time zone ("Europe/Paris"), or empty when the
// system does not tell one.
std::string local_zone_name();

// The computer's total UTC offset in seconds at the given instant, as the
// operating system reports it; 0 when it cannot tell.
std::int64_t local_utc_offset_seconds(std::int64_t unix_seconds);

}  // namespace hr::platform
