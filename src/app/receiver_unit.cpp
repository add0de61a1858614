/*
 * Draws the rack's top unit, the NTP receiver: a brushed panel with the brand, a status lamp and
 * word, two detail lines, and a strip of add-clock, sync and server controls. status_look and
 * receiver_lines turn an NtpState into what is painted. draw_receiver_unit paints the panel
 * through a host painter, then handles the brand tooltip, the history tooltip and the controls as
 * toolkit widgets. Actions come back through the add_clock flag and through messages on the server
 * fields' send function.
 */
#include "app/receiver_unit.h"

#include <algorithm>
#include <cfloat>
#include <cstdio>

#include <imgui.h>

#include "app/rack_panel.h"
#include "app/receiver_tooltip.h"
#include "shell/host.h"
#include "shell/paint/theme.h"

namespace hr {
namespace {

constexpr gfx::Rgba TEXT_BRIGHT = gfx::opaque(240, 241, 242);
constexpr gfx::Rgba TEXT_DIM = gfx::opaque(208, 211, 214);

// These four are offsets from the unit's left edge.
constexpr float BRAND_X = 40.0f;
constexpr float LAMP_X = 180.0f;
constexpr float STATUS_X = 195.0f;
constexpr float DETAIL_X = 272.0f;
// The detail column stops short of the controls, but never below this width.
constexpr float DETAIL_RIGHT_GAP = 286.0f;
// Below this width the detail column runs under the controls instead of shrinking further.
constexpr float DETAIL_MIN_WIDTH = 40.0f;

// Controls child area, relative to the unit's right, top and bottom edges.
constexpr float CONTROLS_LEFT = 282.0f;
// The controls child is CONTROLS_LEFT - CONTROLS_RIGHT = 244 points wide and ends 38 points short
// of the unit's right edge.
constexpr float CONTROLS_RIGHT = 38.0f;
constexpr float CONTROLS_INSET_Y = 16.0f;
constexpr float CONTROL_TEXT_SIZE = 12.0f;
constexpr float SERVER_COMBO_WIDTH = 72.0f;
// The server form's column.
constexpr float SERVER_FORM_MIN_WIDTH = 250.0f;

constexpr const char* BRAND = "HALVORAN";
constexpr float BRAND_Y = 19.0f;
constexpr float BRAND_SIZE = 15.0f;
// What hovering the brand label tells: the wall clock's keys.
constexpr const char* KEYS_TIP = "F11  full screen\nCtrl+T  always on top";

constexpr const char* ADD_CLOCK_LABEL = "+ ADD CLOCK";
constexpr const char* SYNC_LABEL = "SYNC";

std::string format_ms(const char* fmt, std::int64_t ns) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, static_cast<double>(ns) / 1e6);
    return buf;
}

// Counts whole seconds, rounded down, so 2.9 s shows as 2. A start at or after now gives 0.
std::int64_t age_seconds(std::int64_t since, std::int64_t now) {
    if (now <= since) return 0;
    // Unsigned difference: exact even for far-apart readings.
    const auto diff = static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(since);
    return static_cast<std::int64_t>(diff / 1'000'000'000u);
}

float button_width(const char* label) {
    // The true third argument ignores any text after "##", so the width matches what the button
    // shows, plus padding on both sides.
    return ImGui::CalcTextSize(label, nullptr, true).x + ImGui::GetStyle().FramePadding.x * 2.0f;
}

void show_keys_on_brand(shell::Host& host, gfx::Rect unit) {
    // The label is measured in the font and size the painter uses for it and centred on BRAND_Y,
    // as the LeftCentre anchor does, so the hover box covers the painted word.
    const ImVec2 size = host.font(gfx::Font::Proportional, BRAND_SIZE)->CalcTextSizeA(BRAND_SIZE, FLT_MAX, 0.0f, BRAND);
    const ImVec2 min{unit.x0 + BRAND_X, unit.y0 + BRAND_Y - size.y * 0.5f};
    // IsWindowHovered keeps the tip hidden when another window lies over the brand.
    if (!ImGui::IsWindowHovered() || !ImGui::IsMouseHoveringRect(min, {min.x + size.x, min.y + size.y})) return;
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(KEYS_TIP);
    ImGui::EndTooltip();
}

void draw_controls(shell::Host& host, gfx::Rect unit, bool& add_clock, ServerFields server) {
    // The cursor is restored at the end, so the rack's layout carries on after the unit's dummy
    // and not from the control strip.
    const ImVec2 back = ImGui::GetCursorScreenPos();
    const ImVec2 origin{unit.x1 - CONTROLS_LEFT, unit.y0 + CONTROLS_INSET_Y};
    const ImVec2 size{CONTROLS_LEFT - CONTROLS_RIGHT, unit.height() - 2.0f * CONTROLS_INSET_Y};
    ImGui::SetCursorScreenPos(origin);
    // Flattened: the arrow keys reach its buttons as if they were the rack's.
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                   ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NavFlattened;
    if (ImGui::BeginChild("receiver_controls", size, false, flags)) {
        ImGui::PushFont(host.font(gfx::Font::Proportional, CONTROL_TEXT_SIZE));
        // Buttons are centred vertically in the strip, or pinned to its top when the strip is
        // shorter than a frame.
        const float y = std::max(0.0f, (size.y - ImGui::GetFrameHeight()) * 0.5f);
        // Right to left, touching: the rack body has zero item spacing.
        float x = size.x - button_width(ADD_CLOCK_LABEL);
        ImGui::SetCursorPos({x, y});
        if (ImGui::Button(ADD_CLOCK_LABEL)) add_clock = true;

        x -= button_width(SYNC_LABEL);
        ImGui::SetCursorPos({x, y});
        // Without a send function the button still shows but sends nothing.
        if (ImGui::Button(SYNC_LABEL) && server.send) server.send(PollNow{});

        x -= SERVER_COMBO_WIDTH;
        ImGui::SetCursorPos({x, y});
        ImGui::SetNextItemWidth(SERVER_COMBO_WIDTH);
        // This constraint applies to the combo's popup, so the form can open wider than the
        // 72-point button.
        ImGui::SetNextWindowSizeConstraints({SERVER_FORM_MIN_WIDTH, 0.0f}, {FLT_MAX, FLT_MAX});
        if (shell::begin_combo("##server", "SERVER", ImGuiComboFlags_HeightLargest)) {
            // The form's fields use the default font, not the 12-point control font pushed above.
            ImGui::PushFont(nullptr);
            host.want_glyphs(server.server_input);
            host.want_glyphs(server.backup_input);
            draw_server_form(server);
            ImGui::PopFont();
            // Escape closes the form at once, even from a field being edited.
            if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) ImGui::CloseCurrentPopup();
            ImGui::EndCombo();
        }
        // This pops the control font only when the child opened and pushed it. EndChild below runs
        // either way, as the toolkit requires after BeginChild.
        ImGui::PopFont();
    }
    ImGui::EndChild();
    ImGui::SetCursorScreenPos(back);
}

}  // namespace

StatusLook status_look(SyncState s) {
    switch (s) {
        case SyncState::Locked:
            return {"LOCKED", gfx::opaque(60, 240, 90), {11, 43, 16, 46}};
        case SyncState::Holdover:
            return {"HOLDOVER", gfx::opaque(255, 170, 30), {46, 31, 5, 46}};
        case SyncState::NoSync:
            break;
    }
    // NoSync, and any value the switch does not match, ends here as NO SYNC.
    return {"NO SYNC", gfx::opaque(240, 50, 40), {43, 9, 7, 46}};
}

StatusLook status_look(const NtpState& st) {
    StatusLook look = status_look(st.status);
    // When Locked but NTS failed, the word stays LOCKED while the lamp and halo turn amber.
    if (st.status == SyncState::Locked && st.nts_failure) {
        const StatusLook amber = status_look(SyncState::Holdover);
        look.lamp = amber.lamp;
        look.halo = amber.halo;
    }
    return look;
}

ReceiverLines receiver_lines(const NtpState& st, std::int64_t now_mono_ns) {
    ReceiverLines out;
    // The top line takes the first case that applies: an error, an NTS failure, still connecting,
    // or the active server's details.
    if (st.last_error) {
        out.top = st.main_server + ": " + *st.last_error;
    } else if (st.nts_failure) {
        out.top = "not authenticated: NTS failed (" + *st.nts_failure + ")";
    } else if (st.status == SyncState::NoSync) {
        out.top = st.main_server + ": connecting";
    } else {
        out.top = st.active_server;
        if (st.on_backup) out.top += " (backup)";
        out.top += "  stratum " + std::to_string(static_cast<unsigned>(st.stratum));
        out.top += "  ref ";
        // An empty reference prints as "-", as in "<server> (backup)  stratum 2  ref -".
        out.top += st.reference.empty() ? std::string("-") : st.reference;
    }

    if (!st.last_sync) {
        out.bottom = "Showing this computer's clock";
    } else {
        // An offset of 1,234,567 ns prints as "+1.235", and a sync 2.9 s old as "2 s ago".
        out.bottom = "offset " + format_ms("%+.3f", st.offset_ns) + " ms   delay " +
                     format_ms("%.3f", st.delay_ns) + " ms   synced " +
                     std::to_string(age_seconds(*st.last_sync, now_mono_ns)) + " s ago";
    }
    // Holdover adds its prefix to whichever bottom line was chosen above.
    if (st.status == SyncState::Holdover) out.bottom = "Running on the last good time. " + out.bottom;
    return out;
}

void draw_receiver_unit(shell::Host& host, const NtpState& state, std::int64_t now_mono_ns,
                        gfx::TextureId brushed, bool& add_clock, ServerFields server) {
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    // The dummy claims the unit's full row, so whatever the rack draws next starts below it.
    ImGui::Dummy({width, RECEIVER_UNIT_HEIGHT});
    const gfx::Rect r{pos.x, pos.y, pos.x + width, pos.y + RECEIVER_UNIT_HEIGHT};
    const float mid = (r.y0 + r.y1) * 0.5f;
    const StatusLook look = status_look(state);
    const ReceiverLines lines = receiver_lines(state, now_mono_ns);

    {
        // The painter is gone before any widget touches the draw list.
        const auto p = host.painter(ImGui::GetWindowDrawList());
        {
            // The panel and labels are clipped to the unit; the detail lines get a tighter clip of
            // their own below.
            gfx::ClipScope clip(*p, r);
            draw_rack_panel(*p, r, brushed);
            p->text({r.x0 + BRAND_X, r.y0 + BRAND_Y}, gfx::TextAnchor::LeftCentre, gfx::Font::Proportional,
                    BRAND_SIZE, TEXT_BRIGHT, BRAND);
            p->text({r.x0 + BRAND_X, r.y0 + 39.0f}, gfx::TextAnchor::LeftCentre, gfx::Font::Proportional,
                    10.0f, TEXT_DIM, "NTP RECEIVER");
            p->fill_circle({r.x0 + LAMP_X, mid}, 9.0f, look.halo);
            p->fill_circle({r.x0 + LAMP_X, mid}, 5.0f, look.lamp);
            p->text({r.x0 + STATUS_X, mid}, gfx::TextAnchor::LeftCentre, gfx::Font::Proportional, 12.0f,
                    TEXT_BRIGHT, look.word);
        }
        const float col_x = r.x0 + DETAIL_X;
        // Example: in an 800-point unit the column starts at 272 and is 800 - 286 - 272 = 242
        // wide. It ends at 514, four points before the controls at 518. In a narrow unit it keeps
        // 40 points and runs under the controls.
        const float col_w = std::max(DETAIL_MIN_WIDTH, r.x1 - DETAIL_RIGHT_GAP - col_x);
        gfx::ClipScope clip(*p, {col_x, r.y0, col_x + col_w, r.y1});
        p->text({col_x, r.y0 + 21.0f}, gfx::TextAnchor::LeftCentre, gfx::Font::Monospace, 11.0f, TEXT_BRIGHT,
                lines.top);
        p->text({col_x, r.y0 + 41.0f}, gfx::TextAnchor::LeftCentre, gfx::Font::Monospace, 11.0f, TEXT_DIM,
                lines.bottom);
    }

    // The history behind the detail lines, from the column to the controls.
    const ImVec2 hover_min{r.x0 + DETAIL_X, r.y0};
    // The max stops the box from inverting in a narrow unit; it then has no width and no tooltip
    // shows.
    const ImVec2 hover_max{std::max(hover_min.x, r.x1 - CONTROLS_LEFT), r.y1};
    if (ImGui::IsWindowHovered() && ImGui::IsMouseHoveringRect(hover_min, hover_max)) {
        // The tooltip is built, history included, only while the pointer is over the detail area.
        const ReceiverTooltip tip = receiver_tooltip(state, now_mono_ns);
        // Server names and the system's error texts may be in any script.
        for (const std::string& line : tip.lines) host.want_glyphs(line);
        draw_receiver_tooltip(tip);
    }

    // Both widget calls come after the painter's scope has closed, as the comment above it
    // requires.
    show_keys_on_brand(host, r);
    draw_controls(host, r, add_clock, server);
}

}  // namespace hr
