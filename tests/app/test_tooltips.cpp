// The two tooltips that tell what the rack's numbers rest on: the receiver's
// poll history over its detail column, and a clock's next offset change over
// its zone line.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/receiver_tooltip.h"
#include "app/receiver_unit.h"
#include "app/support/app_test_host.h"
#include "app/support/modules_rig.h"

namespace hr {
namespace {

constexpr std::int64_t S = 1'000'000'000;
constexpr std::int64_t MS = 1'000'000;

PollOutcome ok(std::int64_t at, std::int64_t offset, std::int64_t delay) {
    PollOutcome o;
    o.at = at;
    o.server = "ntp.example";
    o.ok = true;
    o.offset_ns = offset;
    o.delay_ns = delay;
    o.stratum = 2;
    return o;
}

PollOutcome failed(std::int64_t at, const char* error) {
    PollOutcome o;
    o.at = at;
    o.server = "ntp.example";
    o.error = error;
    return o;
}

NtpState with_history(PollHistory h, const char* active = "ntp.example") {
    NtpState st;
    st.main_server = st.active_server = active;
    st.status = SyncState::Locked;
    st.last_sync = 1 * S;
    st.history = std::make_shared<const PollHistory>(std::move(h));
    st.next_poll_at = 70 * S + 500 * MS;
    return st;
}

TEST(ReceiverTooltip, Lines) {
    using Lines = std::vector<std::string>;
    NtpState none;
    none.next_poll_at = 10 * S;
    NtpState only_failures = with_history({failed(1 * S, "no reply")});
    only_failures.next_poll_at = 9 * S;
    NtpState holdover_failures =
        with_history({failed(1 * S, "no reply"), failed(2 * S, "backup pool.example: cannot find pool.example")});
    holdover_failures.status = SyncState::Holdover;
    holdover_failures.next_poll_at = 9 * S;
    // Offsets 1, -0.5, 2.5 ms: differences -1.5 and 3 ms, jitter sqrt(11.25 / 2) = 2.372 ms.
    const NtpState mixed =
        with_history({ok(1 * S, 1 * MS, 2 * MS), failed(2 * S, "no reply"), ok(3 * S, -500'000, 3'250'000),
                      ok(4 * S, 2'500'000, 1'500'000)});
    const NtpState nts = with_history({ok(1 * S, 123'456, 4 * MS)}, "nts://time.example");
    NtpState overdue = nts;
    overdue.next_poll_at = 5 * S;
    NtpState downgraded = with_history({ok(1 * S, 123'456, 4 * MS)}, "backup.example");
    downgraded.main_server = "nts://time.example";
    downgraded.on_backup = true;
    downgraded.nts_failure = "NTS key exchange failed: certificate not trusted";
    struct Case {
        const char* name;
        NtpState state;
        Lines lines;
    };
    const Case cases[] = {
        {"before any poll", none, {"no samples yet", "next poll in 5 s"}},
        // Every poll failed (as after the servers were set), whatever the status.
        {"failures alone", only_failures,
         {"no samples yet", "polls: 0 ok, 1 failed", "last failure: no reply", "next poll in 4 s"}},
        {"failures alone in holdover", holdover_failures,
         {"no samples yet", "polls: 0 ok, 2 failed", "last failure: backup pool.example: cannot find pool.example",
          "next poll in 4 s"}},
        {"samples and a failure", mixed,
         // 65.5 s before the next poll: rounded up.
         {"offset  -0.500 \u2026 +2.500 ms   jitter 2.372 ms", "delay  1.500 \u2026 3.250 ms",
          "polls: 3 ok, 1 failed", "last failure: no reply", "next poll in 66 s", "not authenticated"}},
        {"one NTS sample, poll overdue", overdue,
         {"offset  +0.123 \u2026 +0.123 ms   jitter 0.000 ms", "delay  4.000 \u2026 4.000 ms",
          "polls: 1 ok, 0 failed", "next poll in 0 s", "authenticated (NTS)"}},
        {"a plain backup after NTS failed", downgraded,
         {"offset  +0.123 \u2026 +0.123 ms   jitter 0.000 ms", "delay  4.000 \u2026 4.000 ms",
          "polls: 1 ok, 0 failed", "next poll in 66 s",
          "not authenticated: NTS failed (NTS key exchange failed: certificate not trusted)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(receiver_tooltip(c.state, 5 * S).lines, c.lines);
    }
    // The plots: one slot per poll, the failure a gap.
    const ReceiverTooltip tip = receiver_tooltip(mixed, 5 * S);
    EXPECT_EQ(tip.offsets_ms, (std::vector<std::optional<double>>{1.0, std::nullopt, -0.5, 2.5}));
    EXPECT_EQ(tip.delays_ms, (std::vector<std::optional<double>>{2.0, std::nullopt, 3.25, 1.5}));
    EXPECT_TRUE(receiver_tooltip(none, 5 * S).offsets_ms.empty());
}

// The characters drawn in the frame with the pointer at p over a receiver unit
// at the window's top-left corner, blanks left out.
std::string drawn_over_receiver(const NtpState& state, gfx::Vec2 p) {
    test::AppTestHost host({1040, 196});
    Settings settings = default_settings();
    std::string main_input, backup_input;
    const SendFn send;
    bool add_clock = false;
    host.content = [&] {
        test::in_rack_window(
            [&] { draw_receiver_unit(host, state, 5 * S, 1, add_clock, {settings, main_input, backup_input, send}); });
    };
    host.move_mouse(p);
    host.step(2);
    host.read_text = true;
    host.step();
    return host.drawn_text;
}

TEST(ReceiverTooltip, ShownOverTheDetailColumnOnly) {
    const NtpState st = with_history({ok(1 * S, 1 * MS, 2 * MS), ok(2 * S, 2 * MS, 2 * MS)});
    const std::vector<std::string> tip = {"jitter", "next poll in", "not authenticated"};
    struct Case {
        const char* where;
        gfx::Vec2 p;
        bool shown;
    };
    // The column runs from L + 272 to the controls at R - 282 (here 758).
    const Case cases[] = {
        {"column start", {273, 32}, true},
        {"column end, top edge", {757, 1}, true},
        {"status word", {250, 32}, false},
        {"controls", {770, 32}, false},
        {"below the unit", {400, 70}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        const std::string drawn = drawn_over_receiver(st, c.p);
        if (c.shown) {
            EXPECT_EQ(test::first_missing_in_order(drawn, tip), "") << drawn;
        } else {
            EXPECT_EQ(test::first_missing_in_order(drawn, {"jitter"}), "jitter") << drawn;
        }
    }
    EXPECT_EQ(test::first_missing_in_order(drawn_over_receiver(NtpState{}, {400, 32}), {"no samples yet"}), "");
}

TEST(ReceiverTooltip, ALongFailureIsShownInFullAndWrapped) {
    // The detail line cuts this at the column's edge; the tooltip must not.
    std::string reason = "backup very-long-server-name.example.org: cannot find very-long-server-name.example.org";
    for (int i = 0; i < 3; ++i) reason += " (name lookup timed out after trying every address it was given)";
    NtpState st = with_history({failed(1 * S, reason.c_str())});
    st.status = SyncState::Holdover;
    std::string expected;
    for (char c : reason)
        if (c != ' ') expected += c;
    // Blanks and line ends are where the wrap falls: compare without them.
    std::string drawn;
    for (char c : drawn_over_receiver(st, {400, 32}))
        if (c != ' ' && c != '\n') drawn += c;
    EXPECT_EQ(test::first_missing_in_order(drawn, {"polls:0ok,1failed", "lastfailure:" + expected}), "") << drawn;
    // Wrapped to the plots' double width: the tooltip stays well inside the window.
    test::AppTestHost host({1040, 196});
    Settings settings = default_settings();
    std::string main_input, backup_input;
    bool add_clock = false;
    host.content = [&] {
        test::in_rack_window([&] {
            draw_receiver_unit(host, st, 5 * S, 1, add_clock, {settings, main_input, backup_input, SendFn{}});
        });
    };
    host.move_mouse({400, 32});
    host.step(3);
    const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
    ASSERT_NE(tip, nullptr);
    EXPECT_GT(tip->Size.y, 5 * ImGui::GetTextLineHeight());
    EXPECT_LE(tip->Size.x, 2 * 256 + 2 * ImGui::GetStyle().WindowPadding.x + 1);
}

ClockCfg clock(std::uint64_t id, const char* zone) {
    ClockCfg c;
    c.id = id;
    c.zone = zone;
    return c;
}

TEST(ZoneTooltip, ShownOverTheZoneLineOnly) {
    test::ModuleRig rig({clock(10, "Europe/London"), clock(11, "Asia/Kolkata")});
    rig.instant_ns = 1'797'120'000 * S;  // Sun 13 Dec 2026 00:00 UTC
    const std::string london = "Next change: Sun 28 Mar 2027 02:00 BST UTC+01:00";
    struct Case {
        const char* where;
        ImVec2 p;
        const char* shown;  // or null
    };
    // Module n spans y 132 n to 132 (n + 1); its zone line is centred on 74,
    // its text starting at x 42 ("GMT  UTC+00:00" is well short of 120 points).
    const Case cases[] = {
        {"start of the zone line", {44, 74}, london.c_str()},
        {"its offset", {100, 78}, london.c_str()},
        {"second module", {44, 132 + 74}, "No change ahead"},
        {"date line", {44, 54}, nullptr},
        {"beyond the text", {190, 74}, nullptr},
        {"display", {400, 74}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        rig.hover(c.p);
        rig.frame();
        rig.host.read_text = true;
        rig.frame();
        rig.host.read_text = false;
        const std::string& drawn = rig.host.drawn_text;
        if (c.shown) {
            EXPECT_EQ(test::first_missing_in_order(drawn, {c.shown}), "") << drawn;
        } else {
            EXPECT_EQ(test::first_missing_in_order(drawn, {"Next change:"}), "Next change:") << drawn;
            EXPECT_EQ(test::first_missing_in_order(drawn, {"No change ahead"}), "No change ahead") << drawn;
        }
    }
}

}  // namespace
}  // namespace hr
