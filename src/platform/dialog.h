#pragma once
// The system's own modal message box, where the window toolkit's is not the
// one the system users know (Windows).
#include <string_view>

namespace hr::platform {

#ifdef _WIN32
// The system's message box call: owner, text, caption, flags.
using MessageBoxCall = int (*)(void* owner, const wchar_t* text, const wchar_t* caption,
                               unsigned flags);

// A modal error box with no owner window, an OK button and the error icon;
// returns when it is dismissed. `call` stands in for the system in tests.
void show_error_message(std::string_view caption, std::string_view text,
                        MessageBoxCall call = nullptr);
#endif

}  // namespace hr::platform
