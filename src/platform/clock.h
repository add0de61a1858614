#pragma once
#include <cstdint>

namespace hr::platform {

// Nanoseconds from an arbitrary origin; never steps, and counts the time the
// machine spends suspended, so that a time carried forward on it stays true
// across a sleep (Linux: CLOCK_BOOTTIME; Windows: the interrupt time).
std::int64_t monotonic_ns();

// The time the machine has spent suspended, in nanoseconds from an origin of
// the system's: a growth between two readings means it slept in between.
// Constant where the system cannot tell.
std::int64_t suspended_ns();

// Precise system time in nanoseconds since 1970-01-01 00:00:00 UTC (may be negative).
std::int64_t system_time_ns();

}  // namespace hr::platform
