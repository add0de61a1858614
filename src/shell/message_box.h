#pragma once
#include <string_view>

namespace hr::shell {

// A modal error box with no owner window, the caption "Halvoran Rack", the
// error icon and one OK button; returns when it is dismissed. Without a
// display the text goes to standard error instead.
void show_error_box(std::string_view text);

}  // namespace hr::shell
