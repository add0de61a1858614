/*
 * Draws a one-line notice strip across the window's content width and returns true on the frame
 * its close button is pressed. It reserves NOTICE_HEIGHT first, sizes the close button so the text
 * knows its room, and cuts the text to fit with an ellipsis. It then paints the strip and text,
 * shows the whole text in a tooltip when it was cut, and places the button by moving the cursor
 * and putting it back.
 */
#include "app/notice_line.h"

#include <algorithm>
#include <cfloat>
#include <string>

#include <imgui.h>

#include "gfx/painter.h"
#include "shell/host.h"
#include "shell/paint/theme.h"

namespace hr {
namespace {

constexpr gfx::Rgba STRIP = gfx::opaque(24, 21, 15);
constexpr gfx::Rgba TEXT = gfx::opaque(255, 190, 90);
// The text lines up with the receiver's brand label, the button with its controls.
constexpr float TEXT_X = 40.0f;
constexpr float BUTTON_RIGHT = 38.0f;
constexpr float TEXT_BUTTON_GAP = 12.0f;
constexpr float TEXT_SIZE = 11.0f;
constexpr float BUTTON_TEXT_SIZE = 12.0f;
// U+00D7 MULTIPLICATION SIGN, baked with the Latin ranges.
constexpr const char* CLOSE_LABEL = "\xC3\x97##notice_close";
constexpr const char* ELLIPSIS = "\xE2\x80\xA6";
constexpr float TOOLTIP_WRAP = 480.0f;

}  // namespace

bool draw_notice_line(shell::Host& host, std::string_view text) {
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    // Reserves the strip in the layout; drawing uses pos, taken before it.
    ImGui::Dummy({width, NOTICE_HEIGHT});
    const gfx::Rect r{pos.x, pos.y, pos.x + width, pos.y + NOTICE_HEIGHT};
    const float mid = (r.y0 + r.y1) * 0.5f;

    ImFont* button_font = host.font(gfx::Font::Proportional, BUTTON_TEXT_SIZE);
    if (button_font) ImGui::PushFont(button_font);
    // The button font is pushed first so the width matches the drawn button; the hidden "##" part
    // is not measured.
    const float button_w =
        ImGui::CalcTextSize(CLOSE_LABEL, nullptr, true).x + ImGui::GetStyle().FramePadding.x * 2.0f;
    const float button_h = ImGui::GetFrameHeight();
    const float button_x = r.x1 - BUTTON_RIGHT - button_w;

    // The longest head of the text that fits before the button, then "…".
    const float text_x = r.x0 + TEXT_X;
    // Zero when the window is too narrow for any text.
    const float room = std::max(0.0f, button_x - TEXT_BUTTON_GAP - text_x);
    std::string shown(text);
    bool cut_short = false;
    // Without the monospace font the text is not cut, only clipped at room.
    if (const ImFont* font = host.font(gfx::Font::Monospace, TEXT_SIZE)) {
        const auto measure = [&](const char* b, const char* e) {
            return font->CalcTextSizeA(TEXT_SIZE, FLT_MAX, 0.0f, b, e).x;
        };
        if (measure(text.data(), text.data() + text.size()) > room) {
            const float ellipsis = measure(ELLIPSIS, ELLIPSIS + 3);
            const char* cut = text.data();
            // Measuring with a wrap width stops at the last character that fits, leaving cut
            // there. For room 200 and an ellipsis of 9, the head ends within 191 points.
            font->CalcTextSizeA(TEXT_SIZE, std::max(0.0f, room - ellipsis), 0.0f, text.data(),
                                text.data() + text.size(), &cut);
            shown.assign(text.data(), cut);
            shown += ELLIPSIS;
            cut_short = true;
        }
    }

    {
        const auto p = host.painter(ImGui::GetWindowDrawList());
        gfx::ClipScope clip(*p, r);
        p->fill_rect(r, 0.0f, STRIP);
        // A second clip keeps the text clear of the button whether or not it was cut.
        gfx::ClipScope text_clip(*p, {text_x, r.y0, text_x + room, r.y1});
        p->text({text_x, mid}, gfx::TextAnchor::LeftCentre, gfx::Font::Monospace, TEXT_SIZE, TEXT, shown);
    }
    if (cut_short && ImGui::IsWindowHovered() &&
        ImGui::IsMouseHoveringRect({text_x, r.y0}, {text_x + room, r.y1})) {
        host.want_glyphs(text);
        shell::tooltip_window([&] {
            ImGui::PushTextWrapPos(TOOLTIP_WRAP);
            ImGui::TextUnformatted(text.data(), text.data() + text.size());
            ImGui::PopTextWrapPos();
        });
    }

    // Saved and restored so placing the button leaves the layout cursor below the strip.
    const ImVec2 back = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos({button_x, mid - button_h * 0.5f});
    const bool pressed = ImGui::Button(CLOSE_LABEL);
    if (ImGui::IsItemHovered()) shell::tooltip("Dismiss");
    ImGui::SetCursorScreenPos(back);
    if (button_font) ImGui::PopFont();
    return pressed;
}

}  // namespace hr
