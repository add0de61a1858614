#include <windows.h>

#include "platform/clock.h"

namespace hr::platform {

namespace {

// 100 ns intervals from 1601-01-01 (FILETIME's origin) to 1970-01-01.
constexpr std::int64_t kFiletimeUnixOffset = 116'444'736'000'000'000;

std::int64_t counter_frequency() {
    static const std::int64_t freq = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return std::int64_t(f.QuadPart);
    }();
    return freq;
}

}  // namespace

std::int64_t monotonic_ns() {
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    const std::int64_t freq = counter_frequency();
    // Split so that ticks * 1e9 cannot overflow for large counter values.
    const std::int64_t ticks = c.QuadPart;
    return (ticks / freq) * 1'000'000'000 + (ticks % freq) * 1'000'000'000 / freq;
}

std::int64_t system_time_ns() {
    FILETIME ft;
    GetSystemTimePreciseAsFileTime(&ft);
    const std::int64_t t = (std::int64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return (t - kFiletimeUnixOffset) * 100;
}

}  // namespace hr::platform
