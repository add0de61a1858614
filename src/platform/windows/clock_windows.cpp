#include <windows.h>

#include <initializer_list>

#include "platform/clock.h"

namespace hr::platform {

namespace {

// 100 ns intervals from 1601-01-01 (FILETIME's origin) to 1970-01-01.
constexpr std::int64_t kFiletimeUnixOffset = 116'444'736'000'000'000;

using InterruptTimeFn = VOID(WINAPI*)(PULONGLONG);
using UnbiasedTimeFn = BOOL(WINAPI*)(PULONGLONG);

// Windows 10 and later; looked up so that the program still starts where
// they are missing (older systems, Wine 8).
template <class Fn>
Fn kernel_function(const char* name) {
    for (const wchar_t* dll : {L"kernel32.dll", L"kernelbase.dll"}) {
        if (HMODULE m = GetModuleHandleW(dll))
            if (FARPROC f = GetProcAddress(m, name)) return reinterpret_cast<Fn>(reinterpret_cast<void*>(f));
    }
    return nullptr;
}

struct Clocks {
    // The interrupt time counts sleep and hibernation; its unbiased form
    // leaves them out, so the two differ by the time the machine slept.
    InterruptTimeFn interrupt_precise = kernel_function<InterruptTimeFn>("QueryInterruptTimePrecise");
    InterruptTimeFn interrupt = kernel_function<InterruptTimeFn>("QueryInterruptTime");
    UnbiasedTimeFn unbiased = kernel_function<UnbiasedTimeFn>("QueryUnbiasedInterruptTime");
    std::int64_t counter_frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return std::int64_t(f.QuadPart);
    }();
};

const Clocks& clocks() {
    static const Clocks c;
    return c;
}

}  // namespace

std::int64_t monotonic_ns() {
    const Clocks& c = clocks();
    if (c.interrupt_precise) {
        ULONGLONG t = 0;
        c.interrupt_precise(&t);
        return std::int64_t(t) * 100;
    }
    // The performance counter also runs on through sleep.
    LARGE_INTEGER v;
    QueryPerformanceCounter(&v);
    const std::int64_t freq = c.counter_frequency;
    // Split so that ticks * 1e9 cannot overflow for large counter values.
    const std::int64_t ticks = v.QuadPart;
    return (ticks / freq) * 1'000'000'000 + (ticks % freq) * 1'000'000'000 / freq;
}

std::int64_t suspended_ns() {
    const Clocks& c = clocks();
    if (!c.interrupt || !c.unbiased) return 0;
    ULONGLONG unbiased = 0, biased = 0;
    c.unbiased(&unbiased);
    c.interrupt(&biased);
    return biased > unbiased ? std::int64_t(biased - unbiased) * 100 : 0;
}

std::int64_t system_time_ns() {
    FILETIME ft;
    GetSystemTimePreciseAsFileTime(&ft);
    const std::int64_t t = (std::int64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return (t - kFiletimeUnixOffset) * 100;
}

}  // namespace hr::platform
