#include <windows.h>
#include <inspectable.h>
#include <roapi.h>
#include <winstring.h>

#include "platform/windows/wide.h"
#include "platform/zone.h"

namespace hr::platform {

namespace {

// Windows.Globalization.ITimeZoneOnCalendar, which mingw-w64 ships no header
// for. Only GetTimeZone is called; the others keep the vtable in order.
const IID kITimeZoneOnCalendar = {
    0xbb3c25e5, 0x46cf, 0x4317, {0xa3, 0xf5, 0x02, 0x62, 0x1a, 0xd5, 0x44, 0x78}};

struct ITimeZoneOnCalendar : public IInspectable {
    virtual HRESULT STDMETHODCALLTYPE GetTimeZone(HSTRING* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE ChangeTimeZone(HSTRING time_zone_id) = 0;
    virtual HRESULT STDMETHODCALLTYPE TimeZoneAsFullString(HSTRING* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE TimeZoneAsString(INT32 ideal_length, HSTRING* result) = 0;
};

template <class T>
struct ComPtr {
    T* p = nullptr;
    ~ComPtr() {
        if (p) p->Release();
    }
};

struct HString {
    HSTRING h = nullptr;
    ~HString() {
        if (h) WindowsDeleteString(h);
    }
};

std::string calendar_zone_name() {
    HString cls;
    static constexpr wchar_t kClass[] = L"Windows.Globalization.Calendar";
    if (FAILED(WindowsCreateString(kClass, UINT32(std::size(kClass) - 1), &cls.h))) return {};
    ComPtr<IInspectable> calendar;
    if (FAILED(RoActivateInstance(cls.h, &calendar.p)) || !calendar.p) return {};
    ComPtr<ITimeZoneOnCalendar> zone;
    if (FAILED(calendar.p->QueryInterface(kITimeZoneOnCalendar, reinterpret_cast<void**>(&zone.p))) ||
        !zone.p)
        return {};
    HString id;
    if (FAILED(zone.p->GetTimeZone(&id.h))) return {};
    UINT32 len = 0;
    const wchar_t* raw = WindowsGetStringRawBuffer(id.h, &len);
    return raw ? win::narrow(std::wstring_view(raw, len)) : std::string();
}

}  // namespace

std::string local_zone_name() {
    // The Windows Runtime needs the thread initialised. A thread already set up
    // for COM in another mode answers RPC_E_CHANGED_MODE and works as it is.
    const HRESULT init = RoInitialize(RO_INIT_MULTITHREADED);
    std::string name = calendar_zone_name();
    if (SUCCEEDED(init)) RoUninitialize();
    return name;
}

std::int64_t local_utc_offset_seconds(std::int64_t unix_seconds) {
    // FILETIME counts 100 ns from 1601; SYSTEMTIME stops at year 30827.
    constexpr std::int64_t kUnixFrom1601 = 11'644'473'600;
    constexpr std::int64_t kMaxSeconds = 910'692'730'085;  // 30827-12-31 from 1601
    const std::int64_t since_1601 = unix_seconds + kUnixFrom1601;
    if (unix_seconds < -kUnixFrom1601 || since_1601 > kMaxSeconds) return 0;
    ULARGE_INTEGER u;
    u.QuadPart = std::uint64_t(since_1601) * 10'000'000;
    FILETIME utc_ft{u.LowPart, u.HighPart};
    SYSTEMTIME utc{}, local{};
    if (!FileTimeToSystemTime(&utc_ft, &utc)) return 0;
    // The current zone with the rules of the year asked about (zones change
    // their rules). SystemTimeToTzSpecificLocalTimeEx would do both, but Wine's
    // kernel32 lacks it.
    TIME_ZONE_INFORMATION tz{};
    if (!GetTimeZoneInformationForYear(utc.wYear, nullptr, &tz)) return 0;
    if (!SystemTimeToTzSpecificLocalTime(&tz, &utc, &local)) return 0;
    FILETIME local_ft{};
    if (!SystemTimeToFileTime(&local, &local_ft)) return 0;
    ULARGE_INTEGER l;
    l.LowPart = local_ft.dwLowDateTime;
    l.HighPart = local_ft.dwHighDateTime;
    return (std::int64_t(l.QuadPart) - std::int64_t(u.QuadPart)) / 10'000'000;
}

}  // namespace hr::platform
