#include "shell/theme.h"

#include <imgui.h>

namespace hr::shell {
namespace {

ImVec4 rgb(int r, int g, int b) { return {r / 255.0f, g / 255.0f, b / 255.0f, 1.0f}; }

}  // namespace

void rack_dark_style(ImGuiStyle& style) {
    ImGui::StyleColorsDark(&style);
    ImVec4* c = style.Colors;
    // Resting buttons and frames (combo faces, fields, sliders): an outline
    // and a dark background; then hovered and pressed.
    style.FrameBorderSize = 1.0f;
    c[ImGuiCol_Border] = rgb(12, 12, 14);
    c[ImGuiCol_Button] = c[ImGuiCol_FrameBg] = rgb(38, 40, 44);
    c[ImGuiCol_ButtonHovered] = c[ImGuiCol_FrameBgHovered] = rgb(62, 66, 72);
    c[ImGuiCol_ButtonActive] = c[ImGuiCol_FrameBgActive] = rgb(82, 86, 94);
}

void apply_dark_theme() { rack_dark_style(ImGui::GetStyle()); }

}  // namespace hr::shell
