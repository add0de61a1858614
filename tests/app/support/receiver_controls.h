#pragma once
// Where the receiver unit's controls and the open server form's rows are, for
// tests that click them. Call with the test's ImGui context current.
#include <imgui.h>
#include <imgui_internal.h>

#include "gfx/painter.h"

namespace hr::test {

inline float button_width(const char* label) {
    return ImGui::CalcTextSize(label).x + ImGui::GetStyle().FramePadding.x * 2;
}

// Right to left from the controls area's right edge (R - 38), centred on the
// unit's middle; the unit is at the top of the rack.
struct ReceiverControls {
    gfx::Vec2 add_clock, sync, server;
};
inline ReceiverControls receiver_controls(float window_width) {
    const float right = window_width - 38;
    const float add = button_width("+ ADD CLOCK"), sync = button_width("SYNC");
    return {{right - add / 2, 32}, {right - add - sync / 2, 32}, {right - add - sync - 36, 32}};
}

inline bool popup_open() { return !ImGui::GetCurrentContext()->OpenPopupStack.empty(); }

// Rows of the open server form, from its content origin.
struct FormRows {
    gfx::Vec2 main, backup, apply, dflt;
};
inline FormRows server_form_rows() {
    const ImGuiWindow* w = ImGui::GetCurrentContext()->OpenPopupStack.back().Window;
    const ImVec2 o = w->DC.CursorStartPos;
    const float line = ImGui::GetTextLineHeight(), frame = ImGui::GetFrameHeight();
    const ImVec2 sp = ImGuiStyle().ItemSpacing;
    const float main_y = o.y + line + sp.y;
    const float backup_y = main_y + frame + sp.y + line + sp.y;
    const float buttons_y = backup_y + frame + sp.y;
    return {{o.x + 30, main_y + frame / 2},
            {o.x + 30, backup_y + frame / 2},
            {o.x + button_width("Apply") / 2, buttons_y + frame / 2},
            {o.x + button_width("Apply") + sp.x + button_width("Default") / 2, buttons_y + frame / 2}};
}

}  // namespace hr::test
