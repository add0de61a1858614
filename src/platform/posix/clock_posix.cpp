#include <time.h>

#include "platform/clock.h"

namespace hr::platform {

namespace {

std::int64_t read_ns(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

// CLOCK_MONOTONIC stands still while the machine is suspended; a sample
// carried forward on it would be behind by the whole sleep after a resume.
#ifdef CLOCK_BOOTTIME
std::int64_t monotonic_ns() { return read_ns(CLOCK_BOOTTIME); }

std::int64_t suspended_ns() {
    // The difference grows by exactly the time slept.
    const std::int64_t boot = read_ns(CLOCK_BOOTTIME);
    const std::int64_t mono = read_ns(CLOCK_MONOTONIC);
    return boot > mono ? boot - mono : 0;
}
#else
std::int64_t monotonic_ns() { return read_ns(CLOCK_MONOTONIC); }
std::int64_t suspended_ns() { return 0; }
#endif

std::int64_t system_time_ns() { return read_ns(CLOCK_REALTIME); }

}  // namespace hr::platform
