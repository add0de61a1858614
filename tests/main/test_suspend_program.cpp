// A suspend, acted out on the real program: it runs against chronyd on
// loopback (through a relay that counts the polls), is stopped while its
// monotonic clocks stand still and CLOCK_BOOTTIME goes on, as across a real
// sleep, and is then continued. The time it shows is read from the LED
// segments of its one UTC clock and compared with the system clock, which
// chronyd serves.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "faces/glyphs.h"
#include "faces/seven_segment.h"
#include "main/support/program.h"
#include "ntp/support/ntp_test_support.h"
#include "platform/clock.h"

namespace hr::test {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t S = 1'000'000'000;
constexpr std::int64_t MS = 1'000'000;
constexpr std::int64_t DAY = 86'400 * S;

// The first clock's display window at scale 1: the module below the 64-point
// receiver, 132 high, its window 206 from the left, 252 from the right and 11
// from top and bottom of the 1040-point rack.
constexpr gfx::Rect DISPLAY{206, 64 + 11, 1040 - 252, 64 + 132 - 11};

// The display text read off the lit segments ('?' for a cell that is no
// digit), or "" when the window is not the expected size.
std::string read_display(const Shot& s) {
    if (s.width != 1040 || s.height != 196) return "";
    const DisplayLayout layout = layout_display(DISPLAY, "00:00:00.00");
    const SegmentShape shape = segment_shape(Style::Led);
    std::string text;
    for (const GlyphBox& b : layout.boxes) {
        if (b.code < U'0' || b.code > U'9') {
            text += char(b.code);
            continue;
        }
        std::uint8_t bits = 0;
        for (int seg = 0; seg < SEGMENT_COUNT; ++seg) {
            float cx = 0, cy = 0;
            for (const gfx::Vec2& v : segment_points(b.rect, shape, seg)) {
                cx += v.x / 6.0f;
                cy += v.y / 6.0f;
            }
            if (s.at(int(cx), int(cy)).r > 128) bits |= std::uint8_t(1u << seg);
        }
        const auto* hit = std::find(SEGMENT_MAP.begin(), SEGMENT_MAP.end(), bits);
        text += hit == SEGMENT_MAP.end() ? '?' : char('0' + (hit - SEGMENT_MAP.begin()));
    }
    return text;
}

// "HH:MM:SS.cc" as nanoseconds of the day.
std::optional<std::int64_t> time_of_day(const std::string& t) {
    int h, m, sec, cs;
    char tail;
    if (t.size() != 11 || std::sscanf(t.c_str(), "%2d:%2d:%2d.%2d%c", &h, &m, &sec, &cs, &tail) != 4) return {};
    return ((h * 60 + m) * 60 + sec) * S + cs * 10 * MS;
}

// How far the shown time of day is from the true one, wrapped into ±12 h.
std::int64_t apart(std::int64_t shown, std::int64_t true_ns) {
    std::int64_t d = (shown - true_ns % DAY) % DAY;
    if (d > DAY / 2) d -= DAY;
    if (d < -DAY / 2) d += DAY;
    return d;
}

struct Reading {
    std::string text;
    std::int64_t error = 0;  // shown minus true, when text is a time
    bool ok = false;
};

// One capture, timed closely: the time shown must lie between the system
// clock before and after it (it was drawn at most a frame before).
Reading read_time(const std::string& display, const std::string& window, const std::filesystem::path& dir) {
    const std::string xwd = (dir / "shot.xwd").string();
    const std::int64_t before = platform::system_time_ns();
    std::system(("xwd -display " + display + " -id " + window + " -silent >" + shell_quote(xwd) + " 2>/dev/null").c_str());
    const std::int64_t after = platform::system_time_ns();
    Shot s;
    const Geometry g = window_geometry(display, window);
    s.width = g.width;
    s.height = g.height;
    const std::string raw = capture("/usr/bin/convert xwd:" + shell_quote(xwd) + " -depth 8 rgb:- 2>/dev/null");
    s.rgb.assign(raw.begin(), raw.end());
    Reading r;
    if (s.rgb.size() != std::size_t(s.width) * std::size_t(s.height) * 3) return r;
    r.text = read_display(s);
    const std::optional<std::int64_t> shown = time_of_day(r.text);
    if (!shown) return r;
    const std::int64_t early = apart(*shown, before), late = apart(*shown, after);
    r.error = early < 0 ? early : late > 0 ? late : 0;
    r.ok = true;
    return r;
}

void write_held(const std::filesystem::path& file, std::int64_t ns) {
    std::FILE* f = std::fopen(file.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(&ns, sizeof ns, 1, f), 1u);
    std::fclose(f);
}

TEST(SuspendProgram, AfterASleepTheTimeShownIsTrueAndAPollRunsAtOnce) {
    XServer x;
    if (!x.ok()) GTEST_SKIP() << "XServer did not start";
    ntptest::ChronyServer chrony;
    ASSERT_TRUE(chrony.ready()) << chrony.failure();

    // The relay forwards each request to chronyd and counts it.
    platform::UdpSocket up;
    ASSERT_EQ(up.open(false), 0);
    ASSERT_EQ(up.bind(ntptest::loopback_v4(0)), 0);
    ASSERT_EQ(up.connect(ntptest::loopback_v4(chrony.port())), 0);
    ASSERT_EQ(up.set_receive_timeout_ms(1000), 0);
    std::atomic<std::int64_t> last_request{0};  // steady clock, ns
    ntptest::FakeNtpServer relay([&](const ntptest::Bytes& request) -> std::optional<ntptest::Bytes> {
        last_request = std::chrono::steady_clock::now().time_since_epoch().count();
        up.send(request.data(), request.size());
        ntptest::Bytes reply(1024);
        const platform::IoResult got = up.receive(reply.data(), reply.size());
        if (got.error || got.timed_out) return std::nullopt;
        reply.resize(got.bytes);
        return reply;
    });

    TempDir dir;
    const auto held = dir.path() / "held";
    std::ofstream(held, std::ios::binary).write("\0\0\0\0\0\0\0\0", 8);
    std::string settings = settings_json(1);
    settings.replace(settings.find("127.0.0.1:1"), 11, "127.0.0.1:" + std::to_string(relay.port()));
    const auto config = dir.path() / "settings.json";
    std::ofstream(config, std::ios::binary) << settings;

    Program p(HR_PROGRAM, {},
              {"DISPLAY=" + x.display(), "HALVORAN_RACK_CONFIG=" + config.string(), "HALVORAN_RACK_SCALE=1",
               "LD_PRELOAD=" HR_HELD_CLOCK, "HR_HELD_CLOCK_FILE=" + held.string()});
    const std::string win = wait_for_rack_window(x.display(), 30s);
    ASSERT_FALSE(win.empty()) << p.err();

    // Locked on the relay, and the display read right, before the sleep.
    Reading r;
    for (int i = 0; i < 100 && !(relay.requests() > 0 && r.ok && std::abs(r.error) <= 100 * MS); ++i) {
        sleep_ms(100);
        r = read_time(x.display(), win, dir.path());
    }
    ASSERT_GT(relay.requests(), 0) << "no poll reached the relay";
    ASSERT_TRUE(r.ok) << "the display reads \"" << r.text << "\"";
    ASSERT_LE(std::abs(r.error), 100 * MS) << r.text << " is " << r.error / MS << " ms from true time";

    // Asleep for 20 s: the monotonic clocks did not count them.
    // The process that shows the window: when OpenGL 3 cannot start, the
    // program hands over to a copy of itself on the second renderer.
    const int shown_by = window_pid(x.display(), win);
    ASSERT_GT(shown_by, 0);
    const auto signal_shown = [&](const char* name) {
        std::system(("kill -" + std::string(name) + " " + std::to_string(shown_by) + " 2>/dev/null").c_str());
    };
    signal_shown("STOP");
    sleep_ms(20'000);
    write_held(held, 20 * S);
    const int polls = relay.requests();
    const auto woke = std::chrono::steady_clock::now();
    signal_shown("CONT");

    sleep_ms(1000);
    r = read_time(x.display(), win, dir.path());
    ASSERT_TRUE(r.ok) << "the display reads \"" << r.text << "\"";
    EXPECT_LE(std::abs(r.error), 100 * MS) << r.text << " is " << r.error / MS << " ms from true time after the sleep";
    while (relay.requests() == polls && std::chrono::steady_clock::now() - woke < 2s) sleep_ms(20);
    EXPECT_GT(relay.requests(), polls) << "no poll within 2 s of the resume";
    const std::int64_t poll_after = last_request.load() - woke.time_since_epoch().count();
    std::printf("1 s after the resume: shows %s, %+.1f ms from true time; polled %.0f ms after the resume\n",
                r.text.c_str(), double(r.error) / double(MS), double(poll_after) / double(MS));

    signal_shown("TERM");
    for (int i = 0; i < 200 && std::filesystem::exists("/proc/" + std::to_string(shown_by)); ++i) sleep_ms(50);
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(shown_by))) << "the program did not end";
    if (shown_by == p.pid()) {
        EXPECT_EQ(p.wait(10s), 0) << p.err();
    }
}

}  // namespace
}  // namespace hr::test
