/*
 * Shows an error box with an OK button, converting caption and text to UTF-16; a caller may pass
 * its own MessageBoxCall in place of the system's MessageBoxW.
 */
#include <windows.h>

#include "platform/dialog.h"
#include "platform/windows/wide.h"

namespace hr::platform {

namespace {

int system_message_box(void* owner, const wchar_t* text, const wchar_t* caption, unsigned flags) {
    return MessageBoxW(static_cast<HWND>(owner), text, caption, flags);
}

}  // namespace

void show_error_message(std::string_view caption, std::string_view text, MessageBoxCall call) {
    // MB_OK | MB_ICONERROR; the result is of no interest.
    constexpr unsigned kFlags = MB_OK | MB_ICONERROR;
    // Pins the flag value that an injected call receives.
    static_assert(kFlags == 0x10);
    const std::wstring wcaption = win::widen(caption);
    const std::wstring wtext = win::widen(text);
    (call ? call : system_message_box)(nullptr, wtext.c_str(), wcaption.c_str(), kFlags);
}

}  // namespace hr::platform
