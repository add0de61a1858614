/*
 * Tests the NTP receiver unit. receiver_lines turns an NtpState and a monotonic time in
 * nanoseconds into two detail lines, and status_look gives each SyncState its word, lamp and halo.
 * draw_receiver_unit is run inside a real ImGui frame through AppTestHost. Its recorded shapes are
 * compared one by one with a separately drawn panel followed by the expected texts, lamp and
 * clips.
 */
#include "app/receiver_unit.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "app/rack_panel.h"
#include "app/support/app_test_host.h"
#include "gfx/recording_painter.h"

namespace hr {
namespace {

// One second in nanoseconds.
constexpr std::int64_t S = 1'000'000'000;

// Main and active server are the same; everything else keeps its default, which the start-up case
// shows reads as connecting.
NtpState base() {
    NtpState st;
    st.main_server = "ntp.example";
    st.active_server = "ntp.example";
    return st;
}

struct LineCase {
    const char* name;
    NtpState state;
    std::int64_t now;
    std::string top;
    std::string bottom;
};

// Offsets print in ms to three decimals with a sign (plus for zero), delays round to three
// decimals, and age is whole seconds. An error replaces the stratum line, and holdover prefixes
// the bottom line.
TEST(ReceiverLines, Table) {
    std::vector<LineCase> cases;
    {
        cases.push_back({"start-up", base(), 5 * S, "ntp.example: connecting", "Showing this computer's clock"});
    }
    {
        NtpState st = base();
        st.last_error = "no reply";
        cases.push_back({"first cycle failed", st, 5 * S, "ntp.example: no reply", "Showing this computer's clock"});
    }
    {
        NtpState st = base();
        st.status = SyncState::Locked;
        st.stratum = 1;
        st.last_sync = 10 * S;
        st.offset_ns = -1'500'000;
        st.delay_ns = 12'345'678;
        // -1,500,000 ns is -1.500 ms; 12,345,678 ns rounds to 12.346 ms.
        cases.push_back({"locked, empty reference", st, 10 * S, "ntp.example  stratum 1  ref -",
                         "offset -1.500 ms   delay 12.346 ms   synced 0 s ago"});
    }
    {
        NtpState st = base();
        st.status = SyncState::Locked;
        st.active_server = "backup.example";
        st.on_backup = true;
        st.stratum = 2;
        st.reference = "192.0.2.7";
        st.last_sync = 100 * S;
        st.offset_ns = 412'000;
        st.delay_ns = 12'950'000;
        // now is 138 s less 1 ns, 37.999… s after last_sync, which truncates to 37.
        cases.push_back({"locked on backup", st, 137 * S + S - 1, "backup.example (backup)  stratum 2  ref 192.0.2.7",
                         "offset +0.412 ms   delay 12.950 ms   synced 37 s ago"});
    }
    {
        NtpState st = base();
        st.status = SyncState::Locked;
        st.stratum = 8;
        st.reference = "LOCL";
        st.last_sync = 50 * S;
        // last_sync lies 10 s after now, so the age is clamped to 0.
        cases.push_back({"zero offset has a plus; age before sync is 0", st, 40 * S,
                         "ntp.example  stratum 8  ref LOCL",
                         "offset +0.000 ms   delay 0.000 ms   synced 0 s ago"});
    }
    {
        NtpState st = base();
        st.status = SyncState::Holdover;
        st.last_error = "no reply; backup pool.example: cannot find pool.example";
        st.stratum = 3;
        st.last_sync = 0;
        st.offset_ns = 2'000'000'000;
        st.delay_ns = 999;
        // 61 s less 1 ns after a sync at 0 gives 60 s; 999 ns of delay rounds up to 0.001 ms.
        cases.push_back({"holdover", st, 61 * S - 1,
                         "ntp.example: no reply; backup pool.example: cannot find pool.example",
                         "Running on the last good time. offset +2000.000 ms   delay 0.001 ms   synced 60 s ago"});
    }
    {
        NtpState st = base();
        st.status = SyncState::Holdover;
        st.reference = "GPS";
        st.stratum = 255;
        // The age is now minus last_sync: 5 - (-5) = 10 s.
        st.last_sync = -5 * S;  // monotonic origins are arbitrary
        st.offset_ns = -4;
        // -4 ns keeps its minus sign even though it rounds to 0.000.
        cases.push_back({"holdover without error, tiny negative offset", st, 5 * S, "ntp.example  stratum 255  ref GPS",
                         "Running on the last good time. offset -0.000 ms   delay 0.000 ms   synced 10 s ago"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ReceiverLines l = receiver_lines(c.state, c.now);
        EXPECT_EQ(l.top, c.top);
        EXPECT_EQ(l.bottom, c.bottom);
    }
}

// The span is 2^64 - 2 ns, too large for int64; 18446744073 s shows the age is computed without
// wrapping.
TEST(ReceiverLines, AgeOverFarApartReadings) {
    NtpState st = base();
    st.status = SyncState::Locked;
    st.last_sync = INT64_MIN + 1;
    const auto l = receiver_lines(st, INT64_MAX);
    EXPECT_NE(l.bottom.find("synced 18446744073 s ago"), std::string::npos) << l.bottom;
}

// The halo alpha of 46 is 255 × 0.18 = 45.9 rounded; NoSync's red 240 gives 43.2, so 43.
TEST(StatusLook, WordsLampsAndHalos) {
    struct Case {
        SyncState s;
        const char* word;
        gfx::Rgba lamp;
    };
    for (Case c : {Case{SyncState::NoSync, "NO SYNC", {240, 50, 40, 255}},
                   Case{SyncState::Locked, "LOCKED", {60, 240, 90, 255}},
                   Case{SyncState::Holdover, "HOLDOVER", {255, 170, 30, 255}}}) {
        const StatusLook look = status_look(c.s);
        EXPECT_EQ(look.word, c.word);
        EXPECT_EQ(look.lamp, c.lamp);
        // The halo is the lamp at 18%, each premultiplied channel rounded.
        const auto pct = [](std::uint8_t v) { return static_cast<std::uint8_t>(v * 0.18 + 0.5); };
        EXPECT_EQ(look.halo, (gfx::Rgba{pct(c.lamp.r), pct(c.lamp.g), pct(c.lamp.b), 46})) << c.word;
    }
}

// The unit drawn at (25, 30) in a window of the given width: a 25-point side
// padding and 30 points of space above it, so every position is relative.
std::vector<gfx::Shape> paint_unit(const NtpState& state, std::int64_t now, float window_width) {
    // Height 196 is the fit height for one clock.
    test::AppTestHost host({window_width, 196});
    Settings settings = default_settings();
    std::string main_input, backup_input;
    const SendFn send;
    bool add_clock = false;
    host.frame([&] {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        // The padding is popped right after Begin, which is where the window takes it. Zero item
        // spacing then puts the unit exactly 30 points down, after the Dummy.
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {25, 0});
        ImGui::Begin("rack", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::PopStyleVar();
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {0, 0});
        ImGui::Dummy({0, 30});
        // Texture id 1 matches the id the expected panel is drawn with below.
        draw_receiver_unit(host, state, now, 1, add_clock, {settings, main_input, backup_input, send});
        ImGui::PopStyleVar();
        ImGui::End();
    });
    return host.shapes;
}

TEST(ReceiverUnit, PaintsTextsLampAndDetailColumn) {
    using gfx::Font;
    using gfx::TextAnchor;
    namespace shape = gfx::shape;
    const gfx::Rgba bright{240, 241, 242, 255}, dim{208, 211, 214, 255};
    NtpState locked = base();
    locked.status = SyncState::Locked;
    locked.stratum = 2;
    locked.reference = "192.0.2.7";
    locked.last_sync = 100 * S;
    locked.offset_ns = 412'000;
    locked.delay_ns = 12'950'000;
    NtpState holdover = locked;
    holdover.status = SyncState::Holdover;
    holdover.last_error = "no reply";
    // Locked on a plain backup because NTS failed: the lamp of holdover.
    NtpState downgraded = locked;
    downgraded.main_server = "nts://ntp.example";
    downgraded.active_server = "backup.example";
    downgraded.on_backup = true;
    downgraded.nts_failure = "NTS key exchange failed: certificate not trusted";
    struct Case {
        const char* name;
        NtpState state;
        float window_width;
        float right;         // R: the window less its padding
        float column_right;  // of the detail clip: max(L + 272 + 40, R - 286)
        const char* word;
        gfx::Rgba lamp, halo;
        const char* top;
        const char* bottom;
    };
    // Worked column_right, with L = 25: R = 1015 gives max(337, 729) = 729; R = 375 gives max(337,
    // 89) = 337; R = 675 gives 389.
    const Case cases[] = {
        {"start-up", base(), 1040, 1015, 729, "NO SYNC", {240, 50, 40, 255}, {43, 9, 7, 46},
         "ntp.example: connecting", "Showing this computer's clock"},
        {"locked, narrow window", locked, 400, 375, 337, "LOCKED", {60, 240, 90, 255}, {11, 43, 16, 46},
         "ntp.example  stratum 2  ref 192.0.2.7", "offset +0.412 ms   delay 12.950 ms   synced 37 s ago"},
        {"holdover", holdover, 700, 675, 389, "HOLDOVER", {255, 170, 30, 255}, {46, 31, 5, 46},
         "ntp.example: no reply",
         "Running on the last good time. offset +0.412 ms   delay 12.950 ms   synced 37 s ago"},
        {"locked on a plain backup after NTS failed", downgraded, 1040, 1015, 729, "LOCKED", {255, 170, 30, 255},
         {46, 31, 5, 46}, "not authenticated: NTS failed (NTS key exchange failed: certificate not trusted)",
         "offset +0.412 ms   delay 12.950 ms   synced 37 s ago"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The unit runs from the left padding to R and from y 30 to 94.
        const gfx::Rect unit{25, 30, c.right, 94};
        gfx::RecordingPainter panel;
        draw_rack_panel(panel, unit, 1);
        // The panel is recorded separately, so this test checks only that it comes first, inside
        // the unit clip.
        std::vector<gfx::Shape> want{shape::PushClip{unit}};
        want.insert(want.end(), panel.shapes.begin(), panel.shapes.end());
        // The name sits 40 in from the unit's left edge, the lamp at 205, and the detail column at
        // 297 = 25 + 272.
        const std::vector<gfx::Shape> rest{
            shape::Text{{65, 49}, TextAnchor::LeftCentre, Font::Proportional, 15, bright, "HALVORAN"},
            shape::Text{{65, 69}, TextAnchor::LeftCentre, Font::Proportional, 10, dim, "NTP RECEIVER"},
            shape::FillCircle{{205, 62}, 9, c.halo},
            shape::FillCircle{{205, 62}, 5, c.lamp},
            shape::Text{{220, 62}, TextAnchor::LeftCentre, Font::Proportional, 12, bright, c.word},
            shape::PopClip{},
            shape::PushClip{{297, 30, c.column_right, 94}},
            shape::Text{{297, 51}, TextAnchor::LeftCentre, Font::Monospace, 11, bright, c.top},
            shape::Text{{297, 71}, TextAnchor::LeftCentre, Font::Monospace, 11, dim, c.bottom},
            shape::PopClip{},
        };
        want.insert(want.end(), rest.begin(), rest.end());
        // At 137 s against last_sync at 100 s every age reads 37 s.
        const std::vector<gfx::Shape> got = paint_unit(c.state, 137 * S, c.window_width);
        // ASSERT stops before indexing if the shape counts differ.
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i], want[i]) << i << ": " << gfx::describe(got[i]) << " vs " << gfx::describe(want[i]);
    }
}

}  // namespace
}  // namespace hr
