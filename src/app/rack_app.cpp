#include "app/rack_app.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "app/clock_module.h"
#include "app/notice_line.h"
#include "app/rack_panel.h"
#include "app/receiver_unit.h"

namespace hr {
namespace {

constexpr ImU32 RACK_BACKGROUND = IM_COL32(11, 11, 13, 255);
// Frames a new clock is followed while the window settles on its size.
constexpr int FOLLOW_FRAMES = 30;
// Without frames (minimised), how often the settings file is looked at: another
// copy's save shows within a second.
constexpr std::int64_t FILE_LOOK_NS = 250'000'000;

}  // namespace

std::unique_ptr<RackApp> RackApp::create(shell::Host& host, RackServices services) {
    std::unique_ptr<RackApp> app(new RackApp(std::move(services)));
    RackApp& a = *app;
    a.settings_ = a.services_.load();
    a.notice_.file_status(a.services_.file_status());
    a.local_zone_name_ = a.services_.local_zone_name();
    if (!a.local_zone_name_.empty()) a.local_zone_ = find_zone(a.local_zone_name_);
    a.time_service_ = a.services_.start_time_service(a.settings_.server, a.settings_.backup.value_or(""));
    a.send_ = [link = a.time_service_.get()](NtpMessage m) { link->send(std::move(m)); };
    a.brushed_texture_ = make_brushed_texture(host);
    a.server_input_ = a.settings_.server;
    a.backup_input_ = a.settings_.backup.value_or("");
    // Repairs made while loading reach the file only with the next real change.
    a.save_ = SaveState{a.settings_, std::nullopt, std::nullopt};
    a.zone_editor_.reset();
    a.resize_pending_ = true;
    a.file_looked_ns_ = a.services_.monotonic_ns();
    return app;
}

void RackApp::follow_settings_file() {
    if (!services_.settings_changed) return;
    file_looked_ns_ = services_.monotonic_ns();
    const bool news = services_.settings_changed();
    if (!news && !file_news_) return;
    const bool unsaved = settings_ != save_.saved;
    // News met with a change here is looked at again once the rack is clean
    // without a save (a change undone), or the save merges it.
    if (!news && unsaved) return;
    file_news_ = unsaved;
    std::optional<Settings> now = services_.look(unsaved);
    notice_.file_status(services_.file_status());
    // A save that failed may go through now (a file readable again).
    save_.retry();
    if (now && !unsaved && *now != save_.saved) adopt(std::move(*now));
}

void RackApp::adopt(Settings s) {
    const std::string backup = s.backup.value_or("");
    if (s.server != settings_.server || backup != settings_.backup.value_or("")) send_(SetServers{s.server, backup});
    // Server fields the user has typed in keep the text.
    const auto follow = [](std::string& input, const std::string& was, const std::string& now) {
        const bool replaced = input == was && input != now;
        if (replaced) input = now;
        return replaced;
    };
    const bool main_replaced = follow(server_input_, settings_.server, s.server);
    const bool backup_replaced = follow(backup_input_, settings_.backup.value_or(""), backup);
    // A field being edited shows its own copy of the text, and writes it back.
    if ((main_replaced || backup_replaced) && ImGui::GetIO().WantTextInput) ImGui::ClearActiveID();
    // The window refits to the clock count; a zone window whose clock went
    // closes as it draws.
    if (s.clocks.size() != settings_.clocks.size()) resize_pending_ = true;
    settings_ = std::move(s);
    save_ = SaveState{settings_, std::nullopt, std::nullopt};
}

void RackApp::fit_window(shell::Host& host) {
    // A full screen shows the whole rack, scaled: no monitor cap.
    const std::optional<gfx::Vec2> monitor = host.full_screen() ? std::nullopt : host.monitor_size();
    if (!host.full_screen()) window_fitted_ = true;
    notice_fitted_ = notice_.shown();
    const float notice = notice_fitted_ ? NOTICE_HEIGHT : 0.0f;
    host.request_inner_size(fit_size(settings_.clocks.size(), host.inner_size(), monitor, notice));
}

SaveFn RackApp::noted_save() {
    return [this](const Settings& s) {
        SaveOutcome out = services_.save(s);
        notice_.save_done(out.error);
        notice_.file_status(services_.file_status());
        // Another copy's changes came in with this save: the rack shows both.
        if (out.merged) adopt(std::move(*out.merged));
        return !out.error.has_value();
    };
}

void RackApp::follow_full_screen(shell::Host& host) {
    const bool full = host.full_screen();
    if (full == full_screen_) return;
    full_screen_ = full;
    // Entering: the rack's own height, not the window's. Leaving: the window
    // comes back as it was, fitted again if the rack changed length (a clock
    // or the notice line) or the window never was fitted (a start in full screen).
    if (full) {
        clocks_at_full_screen_ = settings_.clocks.size();
        notice_at_full_screen_ = notice_.shown();
        resize_pending_ = true;
    } else if (settings_.clocks.size() != clocks_at_full_screen_ || notice_.shown() != notice_at_full_screen_ ||
               !window_fitted_) {
        resize_pending_ = true;
    }
}

// A clock just added to a rack taller than its window: scrolled until its
// bottom edge is in view, as the window may still be growing.
void RackApp::follow_new_clock() {
    const ImGuiWindow* w = ImGui::GetCurrentWindow();
    const float bottom = w->DC.CursorPos.y;  // the module's bottom edge
    if (bottom <= w->InnerRect.Max.y + 0.5f || --scroll_frames_ < 0) {
        scroll_to_.reset();
        return;
    }
    ImGui::SetScrollHereY(1.0f);
}

void RackApp::draw_rack(shell::Host& host, const NtpState& state, std::int64_t instant_ns,
                        bool& add_clock_flag, PendingAction& pending) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0.0f, 0.0f});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, RACK_BACKGROUND);
    const ImGuiWindowFlags body_flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollWithMouse |
                                        ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNavFocus;
    ImGui::Begin("rack", nullptr, body_flags);
    const bool scroll_open = ImGui::BeginChild("rack_scroll", {0.0f, 0.0f}, false, ImGuiWindowFlags_NavFlattened);
    // Windows keep their padding from Begin; popups opened inside get the theme's.
    ImGui::PopStyleVar(4);
    ImGui::PopStyleColor();
    // Units touch: the rack is 64 + 132 n high.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {0.0f, 0.0f});
    if (scroll_open) {
        ServerFields server{settings_, server_input_, backup_input_, send_};
        // The age of the last sync is taken from a fresh reading.
        draw_receiver_unit(host, state, services_.monotonic_ns(), brushed_texture_, add_clock_flag, server);
        if (notice_.shown() && draw_notice_line(host, notice_.text())) notice_.dismiss();
        const std::size_t count = settings_.clocks.size();
        for (std::size_t i = 0; i < count; ++i) {
            ClockCfg& clock = settings_.clocks[i];
            ImGui::PushID(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(clock.id)));
            draw_clock_module(host, clock, i, count, instant_ns, local_zone_, local_zone_name_,
                              brushed_texture_, pending);
            if (scroll_to_ && *scroll_to_ == clock.id) follow_new_clock();
            ImGui::PopID();
        }
    }
    ImGui::PopStyleVar();
    ImGui::EndChild();
    ImGui::End();
}

void RackApp::run_frame(shell::Host& host) {
    const NtpState state = time_service_->snapshot();
    const std::int64_t now_mono = services_.monotonic_ns();
    const std::int64_t instant_ns = corrected_now(state.anchor, now_mono);

    follow_settings_file();
    if (notice_.keeps_saves_out()) notice_.unsaved(settings_ != save_.saved);
    follow_full_screen(host);
    // A notice that came or went changes the rack's height, as a clock does.
    if (notice_.shown() != notice_fitted_) resize_pending_ = true;
    if (resize_pending_) {
        resize_pending_ = false;
        fit_window(host);
    }

    // Escape closes one thing: an open menu (the toolkit does that), else
    // the zone window.
    if (zone_editor_ && !menu_was_open_ && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false))
        zone_editor_.reset();

    bool add_clock_flag = false;
    PendingAction pending;
    draw_rack(host, state, instant_ns, add_clock_flag, pending);

    if (add_clock_flag && add_clock(settings_, zone_editor_)) {
        resize_pending_ = true;
        scroll_to_ = settings_.clocks.back().id;
        scroll_frames_ = FOLLOW_FRAMES;
    }
    if (pending && apply_clock_action(*pending, settings_, zone_editor_)) resize_pending_ = true;
    if (zone_editor_) {
        // What is typed into its fields may be in any script.
        host.want_glyphs(zone_editor_->search);
        for (const ClockCfg& c : settings_.clocks)
            if (c.id == zone_editor_->clock_id) host.want_glyphs(c.label);
        show_zone_window(zone_editor_, settings_.clocks, local_zone_, services_.system_time_ns());
    }
    autosave(save_, settings_, services_.monotonic_ns(), noted_save());
    menu_was_open_ = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
}

std::optional<std::int64_t> RackApp::background_due() const {
    std::optional<std::int64_t> due;
    if (settings_ != save_.saved)
        due = save_.dirty_since ? *save_.dirty_since + AUTOSAVE_DELAY_NS + 1 : services_.monotonic_ns();
    if (services_.settings_changed) due = std::min(due.value_or(INT64_MAX), file_looked_ns_ + FILE_LOOK_NS);
    return due;
}

void RackApp::run_background() {
    follow_settings_file();
    autosave(save_, settings_, services_.monotonic_ns(), noted_save());
}

void RackApp::shutdown() { save_if_changed(save_, settings_, noted_save()); }

}  // namespace hr
