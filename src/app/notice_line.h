#pragma once
// A one-line notice under the receiver unit: a dark strip across the rack with
// a text and a close button at its right end.
#include <string_view>

namespace hr {

namespace shell { class Host; }

inline constexpr float NOTICE_HEIGHT = 22.0f;

// Allocates the full width x NOTICE_HEIGHT in the current window and draws the
// line. A text too long for it ends in an ellipsis and is shown whole in a
// tooltip. Returns true when the close button was pressed.
bool draw_notice_line(shell::Host& host, std::string_view text);

}  // namespace hr
