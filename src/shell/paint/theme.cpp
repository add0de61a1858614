#include "shell/paint/theme.h"

#include <imgui_internal.h>

namespace hr::shell {
namespace {

ImVec4 rgb(int r, int g, int b) { return {r / 255.0f, g / 255.0f, b / 255.0f, 1.0f}; }

ImVec4 toolkit_border() {
    static const ImVec4 border = [] {
        ImGuiStyle dark;
        ImGui::StyleColorsDark(&dark);
        return dark.Colors[ImGuiCol_Border];
    }();
    return border;
}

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

WindowBorder::WindowBorder() { ImGui::PushStyleColor(ImGuiCol_Border, toolkit_border()); }

WindowBorder::~WindowBorder() { ImGui::PopStyleColor(); }

bool begin_combo(const char* label, const char* preview, ImGuiComboFlags flags) {
    // BeginCombo draws the box's outline and its menu's border in one colour,
    // so the box goes without and gets its outline here, just as ImGui draws it.
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImDrawList* list = window->DrawList;
    const ImGuiStyle& style = ImGui::GetStyle();
    const float border = style.FrameBorderSize;
    const float rounding = style.FrameRounding;
    const ImU32 outline = ImGui::GetColorU32(ImGuiCol_Border);
    const ImVec2 min = window->DC.CursorPos;
    const ImVec2 size((flags & ImGuiComboFlags_NoPreview) ? ImGui::GetFrameHeight() : ImGui::CalcItemWidth(),
                      ImGui::GetFrameHeight());
    const bool skipped = window->SkipItems;
    bool open = false;
    {
        ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
        WindowBorder menu_border;
        open = ImGui::BeginCombo(label, preview, flags);
        ImGui::PopStyleVar();
    }
    if (!skipped && border > 0.0f) list->AddRect(min, ImVec2(min.x + size.x, min.y + size.y), outline, rounding, 0, border);
    return open;
}

void tooltip(std::string_view text) {
    WindowBorder border;
    ImGui::SetTooltip("%.*s", static_cast<int>(text.size()), text.data());
}

void tooltip_window(const std::function<void()>& contents) {
    // The rack lays its units out without spacing; a tooltip opened inside it
    // keeps the spacing in force before that, as ImGui's own look has it.
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    ImVec2 spacing = g.Style.ItemSpacing;
    for (const ImGuiStyleMod& m : g.StyleVarStack) {
        if (m.VarIdx == ImGuiStyleVar_ItemSpacing) {
            spacing = ImVec2(m.BackupFloat[0], m.BackupFloat[1]);
            break;
        }
    }
    WindowBorder border;
    ImGui::BeginTooltip();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, spacing);
    contents();
    ImGui::PopStyleVar();
    ImGui::EndTooltip();
}

}  // namespace hr::shell
