/*
 * Builds and draws the receiver's hover tooltip. receiver_tooltip turns an NtpState into two plot
 * series and some text lines without calling the toolkit. draw_receiver_tooltip then lays them out
 * in a tooltip window: the offset plot, the delay plot, then the lines, wrapped at twice the plot
 * width.
 */
#include "app/receiver_tooltip.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <imgui.h>

#include "ntp/server_text.h"
#include "shell/paint/theme.h"

namespace hr {
namespace {

constexpr float PLOT_WIDTH = 256.0f;
constexpr float PLOT_HEIGHT = 40.0f;
constexpr float PLOT_INSET = 3.0f;  // the points stay off the frame's edge
constexpr float PLOT_LINE = 1.0f;
constexpr float PLOT_DOT = 1.5f;    // a sample between two gaps
constexpr float TEXT_WRAP_WIDTH = 2.0f * PLOT_WIDTH;

// fmt must take exactly one double, the nanosecond count converted to milliseconds.
std::string ms(const char* fmt, double ns) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, ns / 1e6);
    return buf;
}

// Whole seconds until the deadline, rounded up: "0 s" only once it is due.
std::int64_t seconds_until(std::optional<std::int64_t> at, std::int64_t now) {
    if (!at || *at <= now) return 0;
    // The difference is taken unsigned so it cannot overflow, and the check above keeps it
    // positive. Example: 1,000,000,001 ns left rounds up to 2 s.
    const auto left = static_cast<std::uint64_t>(*at) - static_cast<std::uint64_t>(now);
    return static_cast<std::int64_t>((left + 999'999'999u) / 1'000'000'000u);
}

// Values mapped into the plot: offsets around a zero line in the middle,
// delays up from a zero line at the bottom.
void plot(const std::vector<std::optional<double>>& values, bool centred) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 a = ImGui::GetCursorScreenPos();
    // The dummy reserves the plot's space in the tooltip layout. The drawing then goes straight to
    // the draw list, at the corner saved above.
    ImGui::Dummy({PLOT_WIDTH, PLOT_HEIGHT});
    const ImVec2 b{a.x + PLOT_WIDTH, a.y + PLOT_HEIGHT};
    list->AddRectFilled(a, b, ImGui::GetColorU32(ImGuiCol_FrameBg), ImGui::GetStyle().FrameRounding);

    const float top = a.y + PLOT_INSET, bottom = b.y - PLOT_INSET;
    const float zero_y = centred ? (top + bottom) * 0.5f : bottom;
    list->AddLine({a.x, zero_y}, {b.x, zero_y}, ImGui::GetColorU32(ImGuiCol_Separator), PLOT_LINE);

    // The largest magnitude scales both signs, so the extreme sample touches the inset edge.
    // Offsets get 17 points either way from the middle, and delays get 34 points up from the
    // bottom. An all-zero series stays on the zero line.
    double range = 0.0;
    for (const auto& v : values)
        if (v) range = std::max(range, std::fabs(*v));
    const float half = centred ? (bottom - top) * 0.5f : bottom - top;
    const auto y_of = [&](double v) {
        return range > 0.0 ? zero_y - static_cast<float>(v / range) * half : zero_y;
    };
    const std::size_t n = values.size();
    const float x0 = a.x + PLOT_INSET, w = PLOT_WIDTH - 2.0f * PLOT_INSET;
    // Samples are spread evenly over 250 points, oldest at the left. Five samples sit 62.5 points
    // apart, and a single sample is centred.
    const auto x_of = [&](std::size_t i) {
        return n > 1 ? x0 + w * static_cast<float>(i) / static_cast<float>(n - 1) : x0 + w * 0.5f;
    };

    const ImU32 colour = ImGui::GetColorU32(ImGuiCol_PlotLines);
    std::vector<ImVec2> run;
    // A run of consecutive good samples becomes one polyline. A lone sample between two failures
    // has no neighbour to join, so it is drawn as a dot.
    const auto flush = [&] {
        if (run.size() == 1) list->AddCircleFilled(run[0], PLOT_DOT, colour);
        if (run.size() > 1) list->AddPolyline(run.data(), static_cast<int>(run.size()), colour, 0, PLOT_LINE);
        run.clear();
    };
    for (std::size_t i = 0; i < n; ++i) {
        if (values[i]) {
            run.push_back({x_of(i), y_of(*values[i])});
        } else {
            flush();
        }
    }
    flush();
}

}  // namespace

ReceiverTooltip receiver_tooltip(const NtpState& st, std::int64_t now_mono_ns) {
    ReceiverTooltip tip;
    const std::string next = "next poll in " + std::to_string(seconds_until(st.next_poll_at, now_mono_ns)) + " s";
    const PollStats stats = st.history ? poll_stats(*st.history) : PollStats{};
    // With neither good nor failed polls there is only the placeholder and the countdown, and no
    // plots.
    if (stats.ok == 0 && stats.failed == 0) {
        tip.lines = {"no samples yet", next};
        return tip;
    }
    // With only failures, the series stay empty, so draw_receiver_tooltip draws no plots, only the
    // lines.
    if (stats.ok == 0) {
        tip.lines.push_back("no samples yet");
    } else {
        // This is reached only when stats.ok > 0, and stats are read from *st.history only when it
        // is set. Every poll adds one entry to both series, a failure as a gap in both, so the two
        // plots share x positions.
        for (const PollOutcome& o : *st.history) {
            tip.offsets_ms.push_back(o.ok ? std::optional<double>(static_cast<double>(o.offset_ns) / 1e6)
                                          : std::nullopt);
            tip.delays_ms.push_back(o.ok ? std::optional<double>(static_cast<double>(o.delay_ns) / 1e6)
                                         : std::nullopt);
        }
        tip.lines.push_back("offset  " + ms("%+.3f", static_cast<double>(stats.offset_min_ns)) + " \u2026 " +
                            ms("%+.3f", static_cast<double>(stats.offset_max_ns)) + " ms   jitter " +
                            ms("%.3f", stats.jitter_ns) + " ms");
        tip.lines.push_back("delay  " + ms("%.3f", static_cast<double>(stats.delay_min_ns)) + " \u2026 " +
                            ms("%.3f", static_cast<double>(stats.delay_max_ns)) + " ms");
    }
    tip.lines.push_back("polls: " + std::to_string(stats.ok) + " ok, " + std::to_string(stats.failed) + " failed");
    // In full: the detail line cuts it at the column's edge.
    if (stats.failed > 0) tip.lines.push_back("last failure: " + stats.last_error);
    tip.lines.push_back(next);
    // An NTS failure is reported even before any good sample. Otherwise the authentication line
    // appears only once a sample exists, judged from the active server's text.
    if (st.nts_failure)
        tip.lines.push_back("not authenticated: NTS failed (" + *st.nts_failure + ")");
    else if (stats.ok > 0)
        tip.lines.push_back(sntp::is_nts_text(st.active_server) ? "authenticated (NTS)" : "not authenticated");
    return tip;
}

void draw_receiver_tooltip(const ReceiverTooltip& tip) {
    shell::tooltip_window([&] {
        // The series are filled only when there was a good sample, so an empty offset series means
        // no plots.
        if (!tip.offsets_ms.empty()) {
            plot(tip.offsets_ms, true);
            plot(tip.delays_ms, false);
        }
        // A long failure text wraps; shorter lines are drawn as they are.
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + TEXT_WRAP_WIDTH);
        for (const std::string& line : tip.lines) ImGui::TextUnformatted(line.data(), line.data() + line.size());
        ImGui::PopTextWrapPos();
    });
}

}  // namespace hr
