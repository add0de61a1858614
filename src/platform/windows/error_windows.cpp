#include <windows.h>

#include <iterator>
#include <string>

#include "platform/net.h"
#include "platform/windows/system_message.h"
#include "platform/windows/wide.h"

namespace hr::platform {

namespace win {

namespace {

bool is_full_stop(wchar_t c) {
    // Latin, ideographic (Chinese, Japanese) and full-width.
    return c == L'.' || c == L'\u3002' || c == L'\uFF0E';
}

WORD char_type(wchar_t c) {
    WORD type = 0;
    return GetStringTypeW(CT_CTYPE1, &c, 1, &type) ? type : 0;
}

}  // namespace

std::string tidy_message(std::wstring_view text, MessageForm form) {
    // The system's texts end in a line break, after a full stop where the
    // language has one.
    const bool reason = form == MessageForm::reason;
    while (!text.empty()) {
        const wchar_t c = text.back();
        if (c != L'\r' && c != L'\n' && c != L' ' && !(reason && is_full_stop(c))) break;
        text.remove_suffix(1);
    }
    if (!reason || text.size() < 2) return win::narrow(text);
    // A capital followed by a small letter starts a sentence; two capitals
    // start a name ("ACL") and stay.
    std::wstring out(text);
    if ((char_type(out[0]) & C1_UPPER) && (char_type(out[1]) & C1_LOWER)) {
        wchar_t lower = out[0];
        if (LCMapStringW(LOCALE_INVARIANT, LCMAP_LOWERCASE, &out[0], 1, &lower, 1) == 1) out[0] = lower;
    }
    return win::narrow(out);
}

std::string system_message(unsigned long code, MessageForm form, unsigned short language) {
    wchar_t buf[512];
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, DWORD(code),
                                   language, buf, DWORD(std::size(buf)), nullptr);
    return n > 0 ? tidy_message(std::wstring_view(buf, n), form) : std::string();
}

}  // namespace win

std::string os_error_text(int code) {
    std::string text = win::system_message(DWORD(code), win::MessageForm::sentence);
    if (text.empty()) text = "Unknown error";
    text += " (os error ";
    text += std::to_string(code);
    text += ')';
    return text;
}

}  // namespace hr::platform
