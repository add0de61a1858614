#pragma once
#include <cstdint>

namespace hr::platform {

// Monotonic clock in nanoseconds from an arbitrary origin; never steps.
std::int64_t monotonic_ns();

// Precise system time in nanoseconds since 1970-01-01 00:00:00 UTC (may be negative).
std::int64_t system_time_ns();

}  // namespace hr::platform
