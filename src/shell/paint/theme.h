#pragma once
// The rack's widget look: ImGui's dark scheme with darker, outlined buttons
// and frames.
#include <functional>
#include <string_view>

#include <imgui.h>

namespace hr::shell {

// ImGui's dark colours with the rack's four changes to interactive widgets.
// The widget outline is the style's border colour, so windows, menus and
// tooltips must be opened through the helpers below to keep ImGui's own.
void rack_dark_style(ImGuiStyle& style);

// Makes rack_dark_style the style in force in the current ImGui context.
void apply_dark_theme();

// While alive, windows begun get ImGui's dark border instead of the outline.
class WindowBorder {
public:
    WindowBorder();
    ~WindowBorder();
    WindowBorder(const WindowBorder&) = delete;
    WindowBorder& operator=(const WindowBorder&) = delete;
};

// ImGui::BeginCombo with the outline on the combo box and ImGui's dark border
// on its menu.
bool begin_combo(const char* label, const char* preview, ImGuiComboFlags flags = 0);

// ImGui::SetTooltip with ImGui's dark border.
void tooltip(std::string_view text);

// A tooltip window of any contents, drawn by `contents`, with ImGui's dark border.
void tooltip_window(const std::function<void()>& contents);

}  // namespace hr::shell
