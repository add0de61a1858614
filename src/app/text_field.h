#pragma once
// Escape in a text field: ImGui 1.86 ends the edit and puts back the text the
// field held when editing began. Here the text typed so far stays.
#include <string>

#include <imgui.h>

namespace hr {

// Call right after the field, with its text as it was before the field ran
// this frame (everything typed up to the last frame).
inline void keep_text_on_escape(std::string& text, const std::string& before) {
    if (ImGui::IsItemDeactivated() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
        text = before;
    }
}

}  // namespace hr
