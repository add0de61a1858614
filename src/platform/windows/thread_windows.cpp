#include <windows.h>

#include "platform/thread.h"
#include "platform/windows/wide.h"

namespace hr::platform {

namespace {

// Thread descriptions exist from Windows 10 1607 on; looked up at run time so
// that the program still starts where they are missing.
using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);

FARPROC kernel32_function(const char* name) {
    HMODULE k = GetModuleHandleW(L"kernel32.dll");
    return k ? GetProcAddress(k, name) : nullptr;
}

}  // namespace

void set_current_thread_name(std::string_view name) {
    static const auto set =
        reinterpret_cast<SetDescription>(reinterpret_cast<void*>(kernel32_function("SetThreadDescription")));
    if (set) set(GetCurrentThread(), win::widen(name).c_str());
}

std::string current_thread_name() {
    static const auto get =
        reinterpret_cast<GetDescription>(reinterpret_cast<void*>(kernel32_function("GetThreadDescription")));
    if (!get) return {};
    PWSTR text = nullptr;
    std::string out;
    if (SUCCEEDED(get(GetCurrentThread(), &text)) && text) out = win::narrow(text);
    if (text) LocalFree(text);
    return out;
}

}  // namespace hr::platform
