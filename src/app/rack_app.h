#pragma once
// The application object: owns the live settings, the time service handle and
// the interface state that outlives a frame, and runs the frame cycle.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/frame_logic.h"
#include "app/server_form.h"
#include "app/settings_notice.h"
#include "app/zone_window.h"
#include "faces/zone_db.h"
#include "gfx/painter.h"
#include "ntp/time_service.h"
#include "settings/settings.h"
#include "settings/settings_keeper.h"
#include "shell/host.h"

namespace hr {

// The application's side of the time service.
class TimeLink {
public:
    virtual ~TimeLink() = default;
    virtual NtpState snapshot() const = 0;
    virtual void send(NtpMessage m) = 0;
};

// Everything RackApp takes from outside; tests replace these to run in virtual time.
struct RackServices {
    // The settings file's keeper, as SettingsKeeper offers it: the settings to
    // start with; a look at the file when it may have changed (a good content
    // comes back to show when the rack has no unsaved change); a save, merged
    // onto another copy's; and what is known of the file after each.
    std::function<Settings()> load;
    std::function<std::optional<Settings>(bool unsaved)> look;
    std::function<SaveOutcome(const Settings&)> save;
    std::function<FileStatus()> file_status;
    // True once after the settings file got new content, from this copy's
    // saves or another's; empty when the file is not watched.
    std::function<bool()> settings_changed;
    std::function<std::int64_t()> monotonic_ns;
    std::function<std::int64_t()> system_time_ns;
    std::function<std::unique_ptr<TimeLink>(std::string main, std::string backup)> start_time_service;
    std::function<std::string()> local_zone_name;
};

// The real settings file, clocks, time service thread and zone name.
RackServices real_services();

class RackApp : public shell::App {
public:
    static std::unique_ptr<RackApp> create(shell::Host& host, RackServices services);

    void run_frame(shell::Host& host) override;
    void shutdown() override;
    // A pending save is due just over 0.8 s after the first change, with or
    // without frames (a minimised window runs none), and a watched settings
    // file is looked at a quarter of a second after the last look.
    std::optional<std::int64_t> background_due() const override;
    void run_background() override;
    bool takes_escape() const override { return zone_editor_.has_value(); }

    const Settings& settings() const { return settings_; }
    const Settings& saved_settings() const { return save_.saved; }
    const std::optional<ZoneEditor>& zone_editor() const { return zone_editor_; }
    const std::string& server_input() const { return server_input_; }
    const std::string& backup_input() const { return backup_input_; }
    bool resize_pending() const { return resize_pending_; }
    gfx::TextureId brushed_texture() const { return brushed_texture_; }

private:
    explicit RackApp(RackServices services) : services_(std::move(services)) {}

    void fit_window(shell::Host& host);
    // Saves through the services and tells the notice how it went.
    SaveFn noted_save();
    // Tells what the settings file holds now, and shows what another copy
    // saved to it unless this copy has a change of its own, which its save
    // then merges.
    void follow_settings_file();
    void adopt(Settings s);
    void follow_full_screen(shell::Host& host);
    void follow_new_clock();
    void draw_rack(shell::Host& host, const NtpState& state, std::int64_t instant_ns, bool& add_clock_flag,
                   PendingAction& pending);

    RackServices services_;
    Settings settings_;
    SaveState save_;  // saved_settings and dirty_since
    SettingsNotice notice_;
    bool notice_fitted_ = false;  // the last fit made room for the notice
    bool file_news_ = false;  // the settings file changed while the rack had a change of its own
    std::int64_t file_looked_ns_ = 0;  // monotonic time of the last look
    std::unique_ptr<TimeLink> time_service_;
    SendFn send_;
    gfx::TextureId brushed_texture_ = 0;
    std::string local_zone_name_;
    std::optional<Zone> local_zone_;
    std::string server_input_;
    std::string backup_input_;
    std::optional<ZoneEditor> zone_editor_;
    bool resize_pending_ = true;
    bool full_screen_ = false;  // as the host was in the last frame
    std::size_t clocks_at_full_screen_ = 0;
    bool notice_at_full_screen_ = false;
    bool window_fitted_ = false;  // fitted at least once outside full screen
    std::optional<std::uint64_t> scroll_to_;  // id of a clock just added
    int scroll_frames_ = 0;
    bool menu_was_open_ = false;  // in the last frame: Escape this frame is the menu's
};

// What the window shell calls once its window and renderer exist.
std::unique_ptr<shell::App> create_rack_app(shell::Host& host);

}  // namespace hr
