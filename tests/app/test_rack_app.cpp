#include "app/rack_app.h"

#include <algorithm>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "app/support/app_test_host.h"
#include "app/support/receiver_controls.h"

namespace hr {
namespace {

constexpr std::int64_t MS = 1'000'000;
// 2026-12-13 12:00:00 UTC
constexpr std::int64_t SYSTEM_NOW = 1'797'163'200'000'000'000;

class FakeLink final : public TimeLink {
public:
    FakeLink(NtpState& state, std::vector<NtpMessage>& sent) : state_(state), sent_(sent) {}
    NtpState snapshot() const override { return state_; }
    void send(NtpMessage m) override { sent_.push_back(std::move(m)); }

private:
    NtpState& state_;
    std::vector<NtpMessage>& sent_;
};

Settings two_clocks() {
    Settings s = default_settings();
    s.server = "127.0.0.1:1123";
    s.backup.reset();
    s.clocks.push_back({7, "Asia/Tokyo", "Tokyo desk", Style::Nixie, {50, 240, 200}, false});
    s.next_id = 9;
    return s;
}

class RackAppTest : public ::testing::Test {
protected:
    // A file found rejected at start, as the keeper tells of it.
    static FileStatus rejected_at_start(const std::string& path, const std::string& reason) {
        FileStatus f;
        f.kind = FileStatus::Kind::rejected;
        f.path = path;
        f.reason = reason;
        f.keep_as = path + ".rejected";
        f.at_start = true;
        return f;
    }

    void start(Settings loaded, FileStatus status = {}) {
        loaded_ = std::move(loaded);
        file = std::move(status);
        RackServices s;
        s.load = [this] {
            ++loads;
            return loaded_;
        };
        s.save = [this](const Settings& x) {
            saves.push_back(x);
            SaveOutcome out{save_result, merge_on_save};
            merge_on_save.reset();
            // The file as the watch then tells of it; a rejected one kept.
            if (!save_result) {
                on_disk = out.merged.value_or(x);
                file_changed = true;
                if (file.kind == FileStatus::Kind::rejected && file.kept_as.empty()) std::swap(file.kept_as, file.keep_as);
            }
            return out;
        };
        s.file_status = [this] { return file; };
        if (watch_file) s.settings_changed = [this] { return std::exchange(file_changed, false); };
        s.look = [this](bool unsaved) -> std::optional<Settings> {
            looks.push_back(unsaved);
            if (unsaved || file.kind != FileStatus::Kind::fine) return std::nullopt;
            return on_disk;
        };
        s.monotonic_ns = [this] { return mono; };
        s.system_time_ns = [] { return SYSTEM_NOW; };
        s.start_time_service = [this](std::string main, std::string backup) -> std::unique_ptr<TimeLink> {
            started.push_back({std::move(main), std::move(backup)});
            state.main_server = state.active_server = started.back().first;
            return std::make_unique<FakeLink>(state, sent);
        };
        s.local_zone_name = [this] { return local_zone_name; };
        host.inner.reset();  // the first fit falls back to 1040 wide
        on_disk = loaded_;
        app = RackApp::create(host, s);
        host.content = [this] { app->run_frame(host); };
    }

    float text_width(const char* label) {
        return ImGui::CalcTextSize(label).x + ImGui::GetStyle().FramePadding.x * 2;
    }
    float width() const { return host.inner ? host.inner->x : 1040; }
    gfx::Vec2 add_clock_button() { return test::receiver_controls(width()).add_clock; }
    gfx::Vec2 sync_button() { return test::receiver_controls(width()).sync; }
    // Second row of a module's controls: "24 HR"/"12 HR", "UP", "DOWN", "X", 4 apart.
    gfx::Vec2 module_button(std::size_t module, int which) {
        const char* labels[] = {app->settings().clocks[module].hour24 ? "24 HR" : "12 HR", "UP", "DOWN", "X"};
        float x = width() - 242;
        for (int i = 0; i < which; ++i) x += text_width(labels[i]) + 4;
        const float fh = ImGui::GetFrameHeight();
        const float y = 64 + notice_room + 132 * static_cast<float>(module) + 24 + fh + 10 + fh / 2;
        return {x + text_width(labels[which]) / 2, y};
    }

    // "ZONE", first of a module's controls.
    gfx::Vec2 zone_button(std::size_t module) {
        const float y = 64 + notice_room + 132 * static_cast<float>(module) + 24 + ImGui::GetFrameHeight() / 2;
        return {width() - 242 + text_width("ZONE") / 2, y};
    }

    // The close button at the right end of the notice line under the receiver.
    gfx::Vec2 notice_close() { return {width() - 38 - test::button_width("\xC3\x97") / 2, 64 + 11}; }
    // The notice line's text as painted in the last frame, or empty.
    std::string painted_notice() const {
        for (const std::string& t : test::painted_texts(host))
            if (t.starts_with("Settings")) return t;
        return {};
    }

    std::vector<std::uint64_t> ids() const {
        std::vector<std::uint64_t> out;
        for (const auto& c : app->settings().clocks) out.push_back(c.id);
        return out;
    }

    test::AppTestHost host;
    Settings loaded_;
    int loads = 0;
    std::vector<Settings> saves;
    std::optional<std::string> save_result;  // what each save reports
    std::optional<Settings> merge_on_save;   // the next save finds another copy's changes
    std::int64_t mono = 1'000'000 * MS;
    NtpState state;
    std::vector<NtpMessage> sent;
    std::vector<std::pair<std::string, std::string>> started;
    std::unique_ptr<RackApp> app;
    std::string local_zone_name = "Etc/UTC";
    float notice_room = 0;  // height of a notice line above the modules
    // The settings file as a look reads it, what is known of it, and whether
    // the watch has news; each look's "unsaved".
    bool watch_file = false;
    Settings on_disk;
    FileStatus file;
    bool file_changed = false;
    std::vector<bool> looks;
};

TEST_F(RackAppTest, CreateTakesItsStateFromTheLoadedSettings) {
    Settings s = two_clocks();
    s.backup = "pool.example";
    start(s);
    EXPECT_EQ(loads, 1);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], (std::pair<std::string, std::string>{"127.0.0.1:1123", "pool.example"}));
    EXPECT_EQ(app->settings(), s);
    EXPECT_EQ(app->saved_settings(), s);
    EXPECT_EQ(app->server_input(), "127.0.0.1:1123");
    EXPECT_EQ(app->backup_input(), "pool.example");
    EXPECT_FALSE(app->zone_editor());
    EXPECT_TRUE(app->resize_pending());
    ASSERT_EQ(host.textures.size(), 1u);
    EXPECT_EQ(host.textures[0].height, 256);
    EXPECT_EQ(app->brushed_texture(), 1u);
}

TEST_F(RackAppTest, AbsentBackupIsTheEmptyText) {
    start(two_clocks());
    EXPECT_EQ(started.at(0).second, "");
    EXPECT_EQ(app->backup_input(), "");
}

TEST_F(RackAppTest, FirstFramesFitTheWindowAndWriteNothing) {
    start(default_settings());
    host.step();
    ASSERT_EQ(host.size_requests.size(), 1u);
    EXPECT_EQ(host.size_requests[0], (gfx::Vec2{1040, 196}));
    EXPECT_FALSE(app->resize_pending());
    mono += 5000 * MS;
    host.step(3);
    EXPECT_EQ(host.size_requests.size(), 1u) << "fitted once, then left to the user";
    EXPECT_TRUE(saves.empty());
    app->shutdown();
    EXPECT_TRUE(saves.empty());

    // The receiver unit shows the start-up state, then the panels follow.
    const auto texts = test::painted_texts(host);
    ASSERT_GE(texts.size(), 6u);
    EXPECT_EQ(texts[0], "HALVORAN");
    EXPECT_EQ(texts[1], "NTP RECEIVER");
    EXPECT_EQ(texts[2], "NO SYNC");
    EXPECT_EQ(texts[3], "127.0.0.1: connecting");
    EXPECT_EQ(texts[4], "Showing this computer's clock");
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Local, UTC"), texts.end());
}

TEST_F(RackAppTest, EachFrameShowsTheLatestSnapshot) {
    start(default_settings());
    host.step();
    state.status = SyncState::Locked;
    state.stratum = 8;
    state.reference = "127.127.1.1";
    state.offset_ns = 2'500'000;
    state.delay_ns = 120'000;
    state.last_sync = mono - 37'400 * MS;
    host.step();
    auto texts = test::painted_texts(host);
    ASSERT_GE(texts.size(), 5u);
    EXPECT_EQ(texts[2], "LOCKED");
    EXPECT_EQ(texts[3], "127.0.0.1  stratum 8  ref 127.127.1.1");
    EXPECT_EQ(texts[4], "offset +2.500 ms   delay 0.120 ms   synced 37 s ago");
    state.status = SyncState::Holdover;
    state.last_error = "no reply";
    mono += 1000 * MS;
    host.step();
    texts = test::painted_texts(host);
    EXPECT_EQ(texts[2], "HOLDOVER");
    EXPECT_EQ(texts[3], "127.0.0.1: no reply");
    EXPECT_EQ(texts[4], "Running on the last good time. offset +2.500 ms   delay 0.120 ms   synced 38 s ago");
}

TEST_F(RackAppTest, ModulesShowTheCorrectedTimeInTheirZone) {
    // One Flip clock, whose digits are painted as texts. The time service is
    // locked on an anchor far from the system clock (12:00 UTC), taken at
    // this frame's monotonic reading.
    struct Case {
        const char* name;
        std::string computer_zone;
        std::string clock_zone;
        std::int64_t anchor_time_ns;
        std::vector<std::string> texts;  // in painting order
    };
    const std::int64_t H = 3600'000 * MS;
    const Case cases[] = {
        {"anchor 13 hours ahead, past midnight", "Etc/UTC", "UTC", SYSTEM_NOW + 13 * H + 340 * MS,
         {"UTC", "Mon 14 Dec 2026", "UTC  UTC+00:00", "0", "1", "0", "0", "0", "0", "3", "4"}},
        {"anchor 5 hours behind", "Etc/UTC", "UTC", SYSTEM_NOW - 5 * H,
         {"UTC", "Sun 13 Dec 2026", "UTC  UTC+00:00", "0", "7", "0", "0", "0", "0", "0", "0"}},
        {"computer in Tokyo, Local clock", "Asia/Tokyo", "Local", SYSTEM_NOW,
         {"Local, Tokyo", "Sun 13 Dec 2026", "JST  UTC+09:00", "2", "1", "0", "0", "0", "0", "0", "0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings s = default_settings();
        s.clocks[0].zone = c.clock_zone;
        s.clocks[0].style = Style::Flip;
        local_zone_name = c.computer_zone;
        state = NtpState{};
        start(s);
        state.status = SyncState::Locked;
        state.anchor = ClockAnchor{mono, c.anchor_time_ns, 0};
        host.step();
        const std::vector<std::string> texts = test::painted_texts(host);
        // The module's texts follow the receiver unit's five.
        ASSERT_EQ(texts.size(), 5 + c.texts.size()) << testing::PrintToString(texts);
        EXPECT_EQ(std::vector<std::string>(texts.begin() + 5, texts.end()), c.texts);
    }
}

TEST_F(RackAppTest, AddClockCopiesTheBottomClockAndGrowsTheWindow) {
    start(two_clocks());
    host.inner = gfx::Vec2{1300, 328};  // the user widened it
    host.step();
    host.click(add_clock_button());
    ASSERT_EQ(app->settings().clocks.size(), 3u);
    const ClockCfg& added = app->settings().clocks[2];
    EXPECT_EQ(added.id, 9u);
    EXPECT_EQ(added.zone, "UTC");
    EXPECT_EQ(added.label, "");
    EXPECT_EQ(added.style, Style::Nixie);
    EXPECT_EQ(added.colour, (Rgb{50, 240, 200}));
    EXPECT_FALSE(added.hour24);
    EXPECT_EQ(app->settings().next_id, 10u);
    ASSERT_TRUE(app->zone_editor());
    EXPECT_EQ(app->zone_editor()->clock_id, 9u);
    host.step();
    ASSERT_FALSE(host.size_requests.empty());
    EXPECT_EQ(host.size_requests.back(), (gfx::Vec2{1300, 64 + 132 * 3}));
}

TEST_F(RackAppTest, FullScreenFitsTheWholeRackAndGivesTheWindowBack) {
    start(two_clocks());
    host.monitor = gfx::Vec2{1920, 600};  // a window is at most 510 high here
    host.step();
    ASSERT_EQ(host.size_requests.size(), 1u);
    EXPECT_EQ(host.size_requests.back(), (gfx::Vec2{1040, 328}));

    // Entering: the rack's own height, whatever the window's was.
    host.inner = gfx::Vec2{1040, 400};
    host.full_screen_on = true;
    host.step();
    ASSERT_EQ(host.size_requests.size(), 2u);
    EXPECT_EQ(host.size_requests.back(), (gfx::Vec2{1040, 328}));
    // Two clocks more: the whole rack, beyond the window's cap.
    host.click(add_clock_button());
    host.step();
    host.click(add_clock_button());
    host.step();
    ASSERT_EQ(app->settings().clocks.size(), 4u);
    EXPECT_EQ(host.size_requests.back(), (gfx::Vec2{1040, 64 + 132 * 4}));

    // Leaving with a longer rack: the restored window is fitted again, capped.
    const std::size_t before = host.size_requests.size();
    host.full_screen_on = false;
    host.inner = gfx::Vec2{1040, 400};
    host.step();
    ASSERT_EQ(host.size_requests.size(), before + 1);
    EXPECT_EQ(host.size_requests.back(), (gfx::Vec2{1040, 510}));

    // In and out with the rack unchanged: the window stays as it was.
    host.inner = gfx::Vec2{1100, 300};
    host.full_screen_on = true;
    host.step();
    host.full_screen_on = false;
    host.inner = gfx::Vec2{1100, 300};
    host.step(2);
    EXPECT_EQ(host.size_requests.size(), before + 2) << "only the rack's fit on entering";
}

TEST_F(RackAppTest, AStartInFullScreenLeavesToTheFittedRack) {
    // Five clocks started full screen: the window was never fitted, and it
    // comes back at its opening size (one clock high).
    Settings five = two_clocks();
    while (five.clocks.size() < 5) {
        ClockCfg c = five.clocks.back();
        c.id = five.next_id++;
        five.clocks.push_back(c);
    }
    host.full_screen_on = true;
    start(five);
    host.step(2);
    const std::size_t before = host.size_requests.size();
    host.full_screen_on = false;
    host.inner = gfx::Vec2{1040, 196};
    host.step();
    ASSERT_EQ(host.size_requests.size(), before + 1);
    EXPECT_EQ(host.size_requests.back(), (gfx::Vec2{1040, 64 + 132 * 5}));
}

TEST_F(RackAppTest, TheBrandLabelNamesTheWallClockKeys) {
    start(default_settings());
    host.read_text = true;
    host.move_mouse({70, 19});  // on "HALVORAN"
    host.step(4);  // a tooltip is measured unseen first
    EXPECT_EQ(test::first_missing_in_order(host.drawn_text, {"F11", "full screen", "Ctrl+T", "always on top"}), "");
    for (gfx::Vec2 away : {gfx::Vec2{70, 39}, gfx::Vec2{30, 19}, gfx::Vec2{400, 130}}) {
        host.move_mouse(away);
        host.step(2);
        EXPECT_EQ(host.drawn_text.find("F11"), std::string::npos) << away.x << ", " << away.y;
    }
}

TEST_F(RackAppTest, SyncSendsPollNow) {
    start(default_settings());
    host.step();
    host.click(sync_button());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<PollNow>(sent[0]));
    EXPECT_EQ(app->settings().clocks.size(), 1u);
}

TEST_F(RackAppTest, AppliedServersReachTheServiceAndTheFile) {
    start(two_clocks());
    host.step();
    host.click(test::receiver_controls(width()).server);
    host.step();
    ASSERT_TRUE(test::popup_open());
    host.click(test::server_form_rows().dflt);
    host.click(test::server_form_rows().apply);
    host.step();
    EXPECT_FALSE(test::popup_open());
    ASSERT_EQ(sent.size(), 1u);
    const auto& m = std::get<SetServers>(sent[0]);
    EXPECT_EQ(m.main, DEFAULT_MAIN_SERVER);
    EXPECT_EQ(m.backup, DEFAULT_BACKUP_SERVER);
    mono += 801 * MS;
    host.step();
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0].server, DEFAULT_MAIN_SERVER);
    EXPECT_EQ(saves[0].backup, std::optional<std::string>(DEFAULT_BACKUP_SERVER));
    EXPECT_EQ(saves[0].clocks, two_clocks().clocks);
}

TEST_F(RackAppTest, ModuleEditIsSavedJustOverPointEightSecondsLater) {
    start(two_clocks());
    host.step(2);
    host.click(module_button(0, 0));  // "24 HR"
    ASSERT_FALSE(app->settings().clocks[0].hour24);
    const std::int64_t changed_at = mono;
    mono = changed_at + 800 * MS;
    host.step();
    EXPECT_TRUE(saves.empty());
    mono = changed_at + 800 * MS + 1;
    host.step();
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0], app->settings());
    EXPECT_FALSE(saves[0].clocks[0].hour24);
    mono += 10'000 * MS;
    host.step();
    EXPECT_EQ(saves.size(), 1u);
}

// While the window is minimised no frame runs; the window asks when the app
// must be woken and wakes it then.
TEST_F(RackAppTest, EditMadeJustBeforeMinimisingIsSavedWithoutFrames) {
    start(two_clocks());
    host.step(2);
    EXPECT_EQ(app->background_due(), std::nullopt);
    host.click(module_button(0, 0));  // "24 HR", then no more frames
    const std::int64_t changed_at = mono;
    EXPECT_EQ(app->background_due(), std::optional(changed_at + 800 * MS + 1));
    mono = changed_at + 800 * MS;
    app->run_background();
    EXPECT_TRUE(saves.empty());
    mono += 1;
    app->run_background();
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_FALSE(saves[0].clocks[0].hour24);
    EXPECT_EQ(app->background_due(), std::nullopt);
    mono += 10'000 * MS;
    app->run_background();
    EXPECT_EQ(saves.size(), 1u);
}

TEST_F(RackAppTest, ShutdownWritesAnEditMadeJustBefore) {
    start(two_clocks());
    host.step();
    host.click(module_button(1, 0));  // "12 HR" of the Tokyo clock
    mono += 300 * MS;
    host.step();
    EXPECT_TRUE(saves.empty());
    app->shutdown();
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_TRUE(saves[0].clocks[1].hour24);
}

TEST_F(RackAppTest, MovesAndRemovalsThroughTheModules) {
    Settings s = two_clocks();
    s.clocks.push_back({8, "Europe/Paris", "", Style::Flip, {255, 150, 20}, true});
    start(s);
    host.step();
    ASSERT_EQ(host.size_requests.back(), (gfx::Vec2{1040, 64 + 132 * 3}));
    const std::size_t fits = host.size_requests.size();

    host.click(module_button(0, 1));  // UP on the top clock: nothing
    EXPECT_EQ(ids(), (std::vector<std::uint64_t>{1, 7, 8}));
    host.click(module_button(1, 1));  // UP on the second
    EXPECT_EQ(ids(), (std::vector<std::uint64_t>{7, 1, 8}));
    host.click(module_button(2, 2));  // DOWN on the last: nothing
    host.click(module_button(0, 2));  // DOWN on the first
    EXPECT_EQ(ids(), (std::vector<std::uint64_t>{1, 7, 8}));
    host.step();
    EXPECT_EQ(host.size_requests.size(), fits) << "moves do not resize";

    host.click(module_button(1, 3));  // X on the Tokyo clock
    EXPECT_EQ(ids(), (std::vector<std::uint64_t>{1, 8}));
    host.step();
    EXPECT_EQ(host.size_requests.back(), (gfx::Vec2{1040, 64 + 132 * 2}));
    host.click(module_button(1, 3));
    EXPECT_EQ(ids(), (std::vector<std::uint64_t>{1}));
    host.click(module_button(0, 3));  // the last clock stays
    EXPECT_EQ(ids(), (std::vector<std::uint64_t>{1}));
    EXPECT_EQ(app->settings().next_id, 9u);
}

TEST_F(RackAppTest, RemovingTheEditedClockClosesTheZoneWindow) {
    start(two_clocks());
    host.step();
    host.click(add_clock_button());
    host.step();
    ASSERT_TRUE(app->zone_editor());
    // The zone window sits in the middle of the screen, clear of the X buttons.
    host.click(module_button(2, 3));
    EXPECT_EQ(ids(), (std::vector<std::uint64_t>{1, 7}));
    EXPECT_FALSE(app->zone_editor());
}

const ImGuiWindow* scroll_area() {
    for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
        if (std::string_view(w->Name).starts_with("rack/rack_scroll")) return w;
    }
    return nullptr;
}

std::vector<float> panel_tops(const test::AppTestHost& host) {
    std::vector<float> out;
    for (const auto& shape : host.shapes) {
        if (const auto* g = std::get_if<gfx::shape::GradientRect>(&shape)) out.push_back(g->r.y0 - 1);
    }
    return out;
}

// Where the keyboard's focus is, in screen points; empty when nowhere.
std::optional<ImRect> focus_rect() {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    if (!g.NavWindow || !g.NavId) return std::nullopt;
    ImRect r = g.NavWindow->NavRectRel[0];
    r.Translate(g.NavWindow->Pos);
    return r;
}

TEST_F(RackAppTest, ArrowKeysReachEveryControlAndSpaceUsesIt) {
    start(two_clocks());
    host.step(2);
    // Row by row: every place the focus goes, left to right and back.
    std::vector<ImRect> seen;
    const auto go = [&](ImGuiKey k) {
        host.press(k);
        if (const auto r = focus_rect()) seen.push_back(*r);
    };
    go(ImGuiKey_DownArrow);
    for (int i = 0; i < 8; ++i) go(ImGuiKey_UpArrow);
    for (int row = 0; row < 6; ++row) {
        for (int i = 0; i < 8; ++i) go(ImGuiKey_LeftArrow);
        for (int i = 0; i < 8; ++i) go(ImGuiKey_RightArrow);
        go(ImGuiKey_DownArrow);
    }
    const auto reached = [&](gfx::Vec2 p) {
        return std::any_of(seen.begin(), seen.end(), [&](const ImRect& r) { return r.Contains(ImVec2(p.x, p.y)); });
    };
    const test::ReceiverControls rc = test::receiver_controls(width());
    for (gfx::Vec2 p : {rc.add_clock, rc.sync, rc.server}) EXPECT_TRUE(reached(p)) << p.x << ", " << p.y;
    // Each module's second row; its first (ZONE, STYLE, COLOUR) sits right above.
    for (std::size_t m = 0; m < 2; ++m) {
        for (int b = 0; b < 4; ++b) {
            if ((m == 0 && b == 1) || (m == 1 && b == 2)) continue;  // UP and DOWN where they cannot act
            const gfx::Vec2 p = module_button(m, b);
            EXPECT_TRUE(reached(p)) << "module " << m << " button " << b;
            EXPECT_TRUE(reached({p.x, p.y - ImGui::GetFrameHeight() - 4})) << "module " << m << " above " << b;
        }
    }

    // Up to the top row, right to its end: "+ ADD CLOCK"; Space presses it.
    for (int i = 0; i < 8; ++i) host.press(ImGuiKey_UpArrow);
    for (int i = 0; i < 8; ++i) host.press(ImGuiKey_RightArrow);
    ASSERT_TRUE(focus_rect() && focus_rect()->Contains(ImVec2(rc.add_clock.x, rc.add_clock.y)));
    host.press(ImGuiKey_Space);
    EXPECT_EQ(app->settings().clocks.size(), 3u);
    EXPECT_TRUE(app->zone_editor());
}

TEST_F(RackAppTest, EscapeClosesOneThingAtATime) {
    start(two_clocks());
    host.step();
    host.click(add_clock_button());  // the zone window opens
    host.step();
    ASSERT_TRUE(app->zone_editor());
    EXPECT_TRUE(app->takes_escape());
    host.click(test::receiver_controls(width()).server);
    ASSERT_TRUE(test::popup_open());
    // From a field being edited, the form closes at once, and only the form.
    host.click(test::server_form_rows().main);
    host.type_text("x");
    host.press(ImGuiKey_Escape);
    EXPECT_FALSE(test::popup_open());
    EXPECT_TRUE(app->zone_editor());
    host.press(ImGuiKey_Escape);
    EXPECT_FALSE(app->zone_editor());
    EXPECT_FALSE(app->takes_escape());
    EXPECT_EQ(app->settings().clocks.size(), 3u);  // the clock stays
    // A menu alone: Escape closes it.
    host.click(test::receiver_controls(width()).server);
    ASSERT_TRUE(test::popup_open());
    host.press(ImGuiKey_Escape);
    EXPECT_FALSE(test::popup_open());
}

TEST_F(RackAppTest, UnitsTouchAndScrollOnlyWhenTheyDoNotFit) {
    Settings s = two_clocks();
    s.clocks.push_back({8, "Europe/Paris", "", Style::Flip, {255, 150, 20}, true});
    start(s);
    host.step(3);
    EXPECT_EQ(panel_tops(host), (std::vector<float>{0, 64, 196, 328}));
    ASSERT_NE(scroll_area(), nullptr);
    EXPECT_EQ(scroll_area()->ContentSize.y, 64 + 132 * 3);
    EXPECT_FALSE(scroll_area()->ScrollbarY);

    // A short monitor caps the window; the rest is reached by scrolling.
    host.monitor = gfx::Vec2{1280, 400};
    host.click(add_clock_button());
    host.step(3);
    EXPECT_EQ(host.size_requests.back(), (gfx::Vec2{1040, 310}));
    EXPECT_TRUE(scroll_area()->ScrollbarY);
    EXPECT_EQ(scroll_area()->ContentSize.y, 64 + 132 * 4);
    // The new clock is scrolled into view: its bottom edge, 592, at the
    // window's, 310. Modules out of view are not painted: the first one
    // (top 64, less 282); the receiver always is.
    EXPECT_EQ(scroll_area()->Scroll.y, 592 - 310);
    EXPECT_EQ(panel_tops(host), (std::vector<float>{0 - 282, 196 - 282, 328 - 282, 460 - 282}));
    // The wheel then scrolls as before: back to the top (left of the zone window).
    host.move_mouse({100, 150});
    host.step();
    ImGui::GetIO().MouseWheel = 10;
    host.step(3);
    EXPECT_EQ(scroll_area()->Scroll.y, 0);
}

TEST_F(RackAppTest, ARejectedFileIsToldUnderTheReceiverUntilDismissed) {
    start(two_clocks(), rejected_at_start("/s", "x"));
    host.step(2);  // the second frame in the fitted window
    EXPECT_EQ(painted_notice(),
              "Settings file /s could not be read (x): showing the defaults. It will be kept as /s.rejected before "
              "your first change is saved.");
    // The rack grows by the line, so every clock still shows.
    ASSERT_EQ(host.size_requests.size(), 1u);
    EXPECT_EQ(host.size_requests.back(), (gfx::Vec2{1040, 64 + 22 + 132 * 2}));
    EXPECT_EQ(panel_tops(host), (std::vector<float>{0, 86, 218}));

    // The first save kept the file; the line says so.
    notice_room = 22;
    host.click(module_button(0, 0));  // "24 HR"
    mono += 801 * MS;
    host.step(2);  // saved at the end of the first
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(painted_notice(), "Settings file /s could not be read (x). It was kept as /s.rejected.");

    // Its button takes it away, and the rack fits again.
    host.click(notice_close());
    host.step(2);
    EXPECT_EQ(painted_notice(), "");
    EXPECT_EQ(host.size_requests.back(), (gfx::Vec2{1040, 64 + 132 * 2}));
    EXPECT_EQ(panel_tops(host), (std::vector<float>{0, 64, 196}));
    EXPECT_EQ(app->settings().clocks.size(), 2u) << "the button did nothing else";
}

TEST_F(RackAppTest, ANoticeDismissedInFullScreenRefitsTheWindowOnLeaving) {
    start(two_clocks(), rejected_at_start("/s", "x"));
    host.step(2);
    ASSERT_EQ(host.size_requests.back(), (gfx::Vec2{1040, 64 + 22 + 132 * 2}));
    host.full_screen_on = true;
    host.step(2);
    host.click(notice_close());
    host.step(2);
    EXPECT_EQ(host.size_requests.back(), (gfx::Vec2{1040, 64 + 132 * 2})) << "the rack's own height";
    const std::size_t before = host.size_requests.size();
    host.full_screen_on = false;
    host.inner = gfx::Vec2{1040, 64 + 22 + 132 * 2};  // the window as it was
    host.step();
    ASSERT_EQ(host.size_requests.size(), before + 1);
    EXPECT_EQ(host.size_requests.back(), (gfx::Vec2{1040, 64 + 132 * 2}));
}

// A failed save stays a change: told each time it fails, even after a
// dismissal, tried again at the next change and at exit.
TEST_F(RackAppTest, AFailedSaveStaysAChangeAndIsToldEachTimeItFails) {
    start(two_clocks());
    host.step();
    int changes = 0;
    const auto change_and_save = [&] {
        // "24 HR" or "12 HR" of each clock in turn: never back to what was saved.
        host.click(module_button(std::size_t(changes++ % 2), 0));
        mono += 801 * MS;
        host.step(2);
    };
    const std::string denied = "cannot write /x/s.1-0000000000000001.tmp: permission denied";
    save_result = denied;
    change_and_save();
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(painted_notice(), "Settings not saved: " + denied);
    EXPECT_EQ(host.size_requests.back(), (gfx::Vec2{1040, 64 + 22 + 132 * 2}));
    EXPECT_NE(app->saved_settings(), app->settings()) << "not counted as saved";
    mono += 5000 * MS;
    host.step(3);
    EXPECT_EQ(saves.size(), 1u) << "the same content is not written again and again";

    notice_room = 22;
    host.click(notice_close());
    host.step();
    EXPECT_EQ(painted_notice(), "");
    EXPECT_EQ(host.size_requests.back(), (gfx::Vec2{1040, 64 + 132 * 2}));

    notice_room = 0;
    change_and_save();
    EXPECT_EQ(saves.size(), 2u);
    EXPECT_EQ(painted_notice(), "Settings not saved: " + denied) << "a dismissed failure comes back";

    save_result.reset();
    notice_room = 22;
    change_and_save();
    EXPECT_EQ(saves.size(), 3u);
    EXPECT_EQ(painted_notice(), "");
    EXPECT_EQ(app->saved_settings(), app->settings());
    EXPECT_EQ(host.size_requests.back(), (gfx::Vec2{1040, 64 + 132 * 2}));

    // A change whose save failed is tried again at exit.
    save_result = denied;
    notice_room = 0;
    change_and_save();
    EXPECT_EQ(saves.size(), 4u);
    save_result.reset();
    app->shutdown();
    ASSERT_EQ(saves.size(), 5u);
    EXPECT_EQ(saves.back(), app->settings());
}

// Another copy saved since this one last read: the save merges, and the rack
// shows the merged record.
TEST_F(RackAppTest, AMergedSaveIsShown) {
    start(two_clocks());
    host.step();
    host.click(module_button(0, 0));  // 24 HR off on the first clock
    Settings merged = app->settings();
    merged.clocks[1].style = Style::Flip;  // the other copy's change
    merged.server = "127.0.0.9:123";
    merge_on_save = merged;
    mono += 801 * MS;
    host.step(2);
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(app->settings(), merged);
    EXPECT_EQ(app->saved_settings(), merged);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(std::get<SetServers>(sent[0]).main, "127.0.0.9:123");
    EXPECT_EQ(app->server_input(), "127.0.0.9:123");
    mono += 5000 * MS;
    host.step(2);
    EXPECT_EQ(saves.size(), 1u) << "the merged record is saved already";
}

// Unreadable at start: the defaults show, changes stay in the window, and the
// line says so until the file can be read and the change is saved.
TEST_F(RackAppTest, AFileThatCannotBeReadKeepsChangesInTheWindow) {
    watch_file = true;
    FileStatus unreadable;
    unreadable.kind = FileStatus::Kind::unreadable;
    unreadable.path = "/s";
    unreadable.reason = "permission denied";
    unreadable.at_start = true;
    start(default_settings(), unreadable);
    host.step(2);
    EXPECT_EQ(painted_notice(),
              "Settings file /s cannot be read (permission denied): showing the defaults. It is not replaced while it "
              "cannot be read.");
    notice_room = 22;
    save_result = "cannot read /s (permission denied), so it is not replaced";
    host.click(module_button(0, 0));
    mono += 801 * MS;
    host.step(2);
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(painted_notice(),
              "Settings file /s cannot be read (permission denied): your changes are not saved. They will be, once it "
              "can be read.");
    // Readable again, as the watch tells: the change is saved.
    save_result.reset();
    file = FileStatus{};
    file_changed = true;
    host.step();
    EXPECT_EQ(looks, (std::vector<bool>{true}));
    mono += 801 * MS;
    host.step(2);
    ASSERT_EQ(saves.size(), 2u);
    EXPECT_EQ(saves.back(), app->settings());
    EXPECT_EQ(painted_notice(), "");
}

TEST_F(RackAppTest, ANoticeTooLongForItsLineIsWholeInItsTooltip) {
    const std::string path = "/" + std::string(200, 'p') + "/settings.json";
    start(two_clocks(), rejected_at_start(path, "x"));
    host.read_text = true;
    host.step();
    const std::string painted = painted_notice();
    const std::string ellipsis = "\xE2\x80\xA6";
    ASSERT_TRUE(painted.ends_with(ellipsis)) << painted;
    EXPECT_EQ(("Settings file " + path).rfind(painted.substr(0, painted.size() - ellipsis.size()), 0), 0u);
    EXPECT_EQ(host.drawn_text.find("saved."), std::string::npos);

    host.move_mouse({300, 64 + 11});
    host.step(4);  // a tooltip is measured unseen first
    EXPECT_EQ(test::first_missing_in_order(host.drawn_text, {"Settings file", "(x)", "saved."}), "");
}

// Texts in other scripts that widgets show (the rack's painter asks for its
// own): a folder name, the system's error text, what is typed into a field.
TEST_F(RackAppTest, WidgetTextsInOtherScriptsAskForTheirGlyphs) {
    const std::string folder = "/home/\xe5\xb1\xb1\xe7\x94\xb0/" + std::string(200, 'p');  // 山田
    start(two_clocks(), rejected_at_start(folder + "/settings.json", "x"));
    notice_room = 22;
    PollOutcome failed;
    failed.at = mono;
    failed.server = "ntp.example";
    failed.error = "\xd0\xbd\xd0\xb5\xd1\x82 \xd0\xbe\xd1\x82\xd0\xb2\xd0\xb5\xd1\x82\xd0\xb0";  // нет ответа
    state.history = std::make_shared<const PollHistory>(PollHistory{failed});
    host.step();
    EXPECT_TRUE(host.glyphs.extra().empty());  // nothing shown by a widget yet

    host.move_mouse({300, 64 + 11});  // the notice's tooltip
    host.step(4);
    host.move_mouse({400, 32});  // the receiver's
    host.step(4);
    host.click(add_clock_button());  // opens the zone window on the new clock
    host.step();
    ASSERT_TRUE(app->zone_editor());
    host.type_text("\xce\xa9");  // Ω into the search field, which has the focus
    host.step(2);
    const std::vector<char32_t> expected{
        0x03A9,                                                  // Ω
        0x043D, 0x0435, 0x0442, 0x043E, 0x0442, 0x0432, 0x0435, 0x0442, 0x0430,  // нет ответа
        0x5C71, 0x7530,                                          // 山田
    };
    std::vector<char32_t> want = expected;
    std::sort(want.begin(), want.end());
    want.erase(std::unique(want.begin(), want.end()), want.end());
    EXPECT_EQ(host.glyphs.extra(), want);
}

// Another copy of the program on the same settings file.
class RackAppFollowTest : public RackAppTest {
protected:
    void SetUp() override { watch_file = true; }
    // What the other copy saved, or a file the reader rejects, as the watch tells it.
    void saved_elsewhere(Settings s, std::optional<FileStatus> status = std::nullopt) {
        on_disk = std::move(s);
        file = status.value_or(FileStatus{});
        file_changed = true;
    }
    static Settings three_clocks() {
        Settings s = two_clocks();
        s.clocks.push_back({8, "Europe/Paris", "", Style::Flip, {255, 150, 20}, true});
        return s;
    }
    // The other copy took Tokyo and Paris out, added Sydney and set other servers.
    static Settings edited_elsewhere() {
        Settings s = three_clocks();
        s.clocks.erase(s.clocks.begin() + 1, s.clocks.end());
        s.clocks.push_back({9, "Australia/Sydney", "", Style::Led, {255, 38, 28}, true});
        s.next_id = 10;
        s.server = "127.0.0.2:123";
        s.backup = "127.0.0.3:123";
        return s;
    }
    bool painted(const std::string& text) const {
        const auto texts = test::painted_texts(host);
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
    void expect_servers_sent(const std::string& main, const std::string& backup) {
        ASSERT_EQ(sent.size(), 1u);
        const auto* m = std::get_if<SetServers>(&sent[0]);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->main, main);
        EXPECT_EQ(m->backup, backup);
        sent.clear();
    }
};

TEST_F(RackAppFollowTest, AnOutsideSaveIsShownWhenNothingHereIsUnsaved) {
    start(three_clocks());
    host.step();
    host.click(zone_button(2));  // the zone window on Paris
    ASSERT_EQ(app->zone_editor().value().clock_id, 8u);
    ASSERT_TRUE(painted("Tokyo desk"));

    const Settings other = edited_elsewhere();
    saved_elsewhere(other);
    host.step();
    EXPECT_EQ(app->settings(), other);
    EXPECT_EQ(app->saved_settings(), other);
    EXPECT_FALSE(app->zone_editor()) << "its clock is gone";
    expect_servers_sent("127.0.0.2:123", "127.0.0.3:123");
    EXPECT_EQ(app->server_input(), "127.0.0.2:123");
    EXPECT_EQ(app->backup_input(), "127.0.0.3:123");
    host.step();
    EXPECT_EQ(host.size_requests.back(), (gfx::Vec2{1040, 64 + 132 * 2}));
    EXPECT_TRUE(painted("Sydney"));
    EXPECT_FALSE(painted("Tokyo desk"));

    // Text typed in the server form but not applied stays; the untouched
    // backup field and a zone window whose clock stays follow the file.
    host.click(zone_button(1));
    ASSERT_EQ(app->zone_editor().value().clock_id, 9u);
    host.click(test::receiver_controls(width()).server);
    host.step();
    host.click(test::server_form_rows().main);
    host.type_text("x");
    host.press(ImGuiKey_Escape);  // the form closes, the text stays
    const std::string typed = app->server_input();
    ASSERT_NE(typed, other.server);
    Settings again = other;
    again.server = "127.0.0.4:123";
    again.backup.reset();
    again.clocks[1].hour24 = false;
    saved_elsewhere(again);
    host.step();
    EXPECT_EQ(app->settings(), again);
    expect_servers_sent("127.0.0.4:123", "");
    EXPECT_EQ(app->server_input(), typed);
    EXPECT_EQ(app->backup_input(), "");
    EXPECT_EQ(app->zone_editor().value().clock_id, 9u);

    // A field only clicked into follows too.
    host.click(test::receiver_controls(width()).server);
    host.step();
    host.click(test::server_form_rows().backup);
    ASSERT_TRUE(ImGui::GetIO().WantTextInput);
    again.backup = "127.0.0.5:123";
    saved_elsewhere(again);
    host.step(2);
    expect_servers_sent("127.0.0.4:123", "127.0.0.5:123");
    EXPECT_EQ(app->backup_input(), "127.0.0.5:123");

    mono += 5000 * MS;
    host.step(2);
    EXPECT_TRUE(saves.empty()) << "what was read is not written back";
}

TEST_F(RackAppFollowTest, AnUnsavedChangeHereIsSavedOverAnOutsideOneAndItsOwnSaveIsNoNews) {
    start(three_clocks());
    host.step();
    host.click(add_clock_button());  // clock 9, its zone window open
    host.step();
    ASSERT_EQ(app->zone_editor().value().clock_id, 9u);
    saved_elsewhere(edited_elsewhere());
    host.step();
    ASSERT_EQ(app->settings().clocks.size(), 4u);
    EXPECT_TRUE(sent.empty());

    // This copy's save: the keeper merges what the file holds (nothing of its own here).
    mono += 801 * MS;
    host.step();
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0], app->settings());
    EXPECT_EQ(saves[0].clocks.size(), 4u);
    EXPECT_EQ(saves[0].server, "127.0.0.1:1123");

    // The watch then tells of that save: the rack stays as it is.
    const std::size_t fits = host.size_requests.size();
    host.step(2);
    EXPECT_EQ(app->settings(), saves[0]);
    EXPECT_EQ(app->zone_editor().value().clock_id, 9u);
    EXPECT_EQ(host.size_requests.size(), fits);
    EXPECT_TRUE(sent.empty());

    // The next outside save, with nothing unsaved here, is shown.
    saved_elsewhere(edited_elsewhere());
    host.step();
    EXPECT_EQ(app->settings(), edited_elsewhere());
    expect_servers_sent("127.0.0.2:123", "127.0.0.3:123");
    EXPECT_EQ(saves.size(), 1u);
}

TEST_F(RackAppFollowTest, AnOutsideFileTheReaderRejectsIsToldAtOnceAndNotShown) {
    start(two_clocks());
    host.step();
    FileStatus rejected;
    rejected.kind = FileStatus::Kind::rejected;
    rejected.path = "/s";
    rejected.reason = "not JSON";
    rejected.keep_as = "/s.rejected";
    saved_elsewhere(default_settings(), rejected);
    host.step(2);
    EXPECT_EQ(app->settings(), two_clocks());
    EXPECT_EQ(painted_notice(),
              "Settings file /s was changed and could not be read (not JSON): the rack stays as it was. It will be "
              "kept as /s.rejected before your next change is saved.");
    EXPECT_TRUE(sent.empty());
    mono += 5000 * MS;
    host.step(2);
    EXPECT_TRUE(saves.empty());

    // Fixed by hand: shown, and the line goes.
    Settings fixed = two_clocks();
    fixed.clocks[1].label = "Tokyo office";
    saved_elsewhere(fixed);
    host.step(2);
    EXPECT_EQ(app->settings(), fixed);
    EXPECT_TRUE(painted("Tokyo office"));
    EXPECT_EQ(painted_notice(), "");
    EXPECT_TRUE(saves.empty());
}

// An outside save met while a change here waits: shown once the change is
// undone, though the file has no news by then.
TEST_F(RackAppFollowTest, AnOutsideSaveMetWithAChangeIsShownWhenTheChangeIsUndone) {
    start(three_clocks());
    host.step();
    host.click(module_button(0, 0));  // 24 HR off
    saved_elsewhere(edited_elsewhere());
    host.step();
    EXPECT_EQ(looks, (std::vector<bool>{true}));
    EXPECT_EQ(app->settings().clocks.size(), 3u);
    host.click(module_button(0, 0));  // and on again, before the save
    host.step();
    EXPECT_EQ(app->settings(), edited_elsewhere());
    EXPECT_EQ(looks, (std::vector<bool>{true, false}));
    mono += 5000 * MS;
    host.step(2);
    EXPECT_TRUE(saves.empty());
}

// No frames run while minimised; the window still wakes the app to look.
TEST_F(RackAppFollowTest, AMinimisedCopyFollowsToo) {
    start(three_clocks());
    host.step();
    const std::optional<std::int64_t> due = app->background_due();
    ASSERT_TRUE(due);
    EXPECT_LE(*due, mono + 1000 * MS);
    saved_elsewhere(edited_elsewhere());
    mono = *due;
    app->run_background();
    EXPECT_EQ(app->settings(), edited_elsewhere());
    expect_servers_sent("127.0.0.2:123", "127.0.0.3:123");
    ASSERT_TRUE(app->background_due());
    EXPECT_GT(*app->background_due(), mono) << "no busy waking";
    host.step();  // restored
    EXPECT_EQ(host.size_requests.back(), (gfx::Vec2{1040, 64 + 132 * 2}));
    EXPECT_TRUE(saves.empty());
}

// Random clicks and keys anywhere: nothing crashes, only removed clocks go,
// and ids stay unique and below next_id.
TEST_F(RackAppTest, RandomClickingKeepsTheRackConsistent) {
    Settings s = two_clocks();
    s.clocks.push_back({8, "Europe/Paris", "", Style::DotMatrix, {255, 150, 20}, true});
    start(s);
    host.step();
    std::mt19937 rng(12345);
    std::uniform_real_distribution<float> fx(0, 1), fy(0, 1);
    for (int i = 0; i < 400; ++i) {
        const auto before = ids();
        const gfx::Vec2 size = host.inner.value_or(gfx::Vec2{1040, 196});
        const gfx::Vec2 p{fx(rng) * size.x, fy(rng) * size.y};
        switch (rng() % 8) {
            case 0: host.press(ImGuiKey_Enter); break;
            case 1: host.press(ImGuiKey_Escape); break;
            case 2: host.type_text("a"); break;
            default: host.click(p); break;
        }
        mono += 100 * MS;
        const auto after = ids();
        ASSERT_FALSE(after.empty());
        std::set<std::uint64_t> unique(after.begin(), after.end());
        ASSERT_EQ(unique.size(), after.size());
        for (auto id : after) ASSERT_LT(id, app->settings().next_id);
        // Every clock that was there is still there, except at most one removed.
        std::size_t kept = 0;
        for (auto id : before) kept += unique.count(id);
        ASSERT_GE(kept + 1, before.size());
        if (app->settings().clocks.size() > 12) {
            // Keep the rack small enough to stay on screen.
            host.click(module_button(0, 3));
        }
    }
    app->shutdown();
    if (!saves.empty()) {
        EXPECT_EQ(saves.back(), app->settings());
    }
}

}  // namespace
}  // namespace hr
