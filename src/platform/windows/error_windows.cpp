#include <windows.h>

#include <string>

#include "platform/net.h"
#include "platform/windows/wide.h"

namespace hr::platform {

std::string os_error_text(int code) {
    wchar_t buf[512];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             DWORD(code), 0, buf, DWORD(std::size(buf)), nullptr);
    // The system's texts end in a line break.
    while (n > 0 && (buf[n - 1] == L'\r' || buf[n - 1] == L'\n' || buf[n - 1] == L' ')) --n;
    std::string text = n > 0 ? win::narrow(std::wstring_view(buf, n)) : std::string();
    if (text.empty()) text = "Unknown error";
    text += " (os error ";
    text += std::to_string(code);
    text += ')';
    return text;
}

}  // namespace hr::platform
