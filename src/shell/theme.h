#pragma once
// The rack's widget look: ImGui's dark scheme with darker, outlined buttons
// and frames.
struct ImGuiStyle;

namespace hr::shell {

// ImGui's dark colours with the rack's four changes to interactive widgets.
void rack_dark_style(ImGuiStyle& style);

// Makes rack_dark_style the style in force in the current ImGui context.
void apply_dark_theme();

}  // namespace hr::shell
