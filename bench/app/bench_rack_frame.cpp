// One whole frame of the rack (layout, widgets and draw lists, no rasterising)
// on the headless host, for racks of 1, 4 and 12 clocks of mixed styles, with
// the zone window closed and open; the window's damage tracking on frames
// 1/60 s apart (what it costs, and how much of the frame it leaves to redraw);
// and each presenter's CPU per frame, frame build included, on a renderer
// that draws nothing (so the GPU's and the rasteriser's share is left out).
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <imgui.h>

#include "app/rack_app.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/font_lookup.h"
#include "shell/paint/headless_host.h"
#include "shell/present/frame_damage.h"
#ifdef HR_HAVE_PRESENTERS
#include "shell/present/presenter.h"
#include "support/stub_renderer.h"
#endif

namespace hr {
namespace {

class LockedLink final : public TimeLink {
public:
    LockedLink() {
        state_.main_server = state_.active_server = "127.0.0.1";
        state_.reference = "127.127.1.1";
        state_.status = SyncState::Locked;
        state_.stratum = 8;
        state_.offset_ns = -1'234'567;
        state_.delay_ns = 345'678;
        state_.last_sync = platform::monotonic_ns();
        state_.anchor.anchor_at = platform::monotonic_ns();
        state_.anchor.anchor_time_ns = platform::system_time_ns();
        // A full poll history, which every snapshot carries.
        auto history = std::make_shared<PollHistory>();
        for (std::size_t i = 0; i < POLL_HISTORY_SIZE; ++i) {
            PollOutcome o;
            o.at = *state_.last_sync - static_cast<std::int64_t>(POLL_HISTORY_SIZE - i) * 64'000'000'000;
            o.server = "127.0.0.1";
            o.ok = i % 9 != 4;
            o.offset_ns = -1'234'567 + static_cast<std::int64_t>(i % 5) * 1'000;
            o.delay_ns = 345'678;
            o.stratum = 8;
            o.reference = "127.127.1.1";
            if (!o.ok) o.error = "no reply";
            history->push_back(std::move(o));
        }
        state_.history = std::move(history);
        state_.next_poll_at = *state_.last_sync + 64'000'000'000;
    }
    NtpState snapshot() const override { return state_; }
    void send(NtpMessage) override {}

private:
    NtpState state_;
};

Settings rack_of(int n) {
    static const char* zones[] = {"Local", "UTC", "Asia/Tokyo", "America/New_York", "Europe/Paris",
                                  "Australia/Lord_Howe", "Asia/Kathmandu"};
    static const Rgb colours[] = {{255, 38, 28}, {255, 150, 20}, {50, 255, 90}, {50, 240, 200},
                                  {130, 215, 255}, {175, 95, 255}, {240, 240, 232}};
    Settings s;
    s.server = "127.0.0.1";
    s.backup = "";
    for (int i = 0; i < n; ++i) {
        ClockCfg c;
        c.id = static_cast<std::uint64_t>(i + 1);
        c.zone = zones[i % 7];
        c.style = static_cast<Style>(i % STYLE_COUNT);
        c.colour = colours[i % 7];
        c.hour24 = i % 2 == 0;
        s.clocks.push_back(c);
    }
    s.next_id = static_cast<std::uint64_t>(n + 1);
    return s;
}

// A rack that loads these settings, saves nothing and is locked; the clocks
// are the caller's.
RackServices services_for(const Settings& settings) {
    RackServices services;
    services.load = [settings] { return settings; };
    services.save = [](const Settings&) { return SaveOutcome{}; };
    services.file_status = [] { return FileStatus{}; };
    services.start_time_service = [](std::string, std::string) -> std::unique_ptr<TimeLink> {
        return std::make_unique<LockedLink>();
    };
    services.local_zone_name = [] { return std::string("Europe/Berlin"); };
    return services;
}

// Labels in Latin, and the same names in their own scripts.
constexpr const char* LATIN_LABELS[] = {"Tokyo", "Moscow", "Seoul", "Athens"};
constexpr const char* WORLD_LABELS[] = {"\xe6\x9d\xb1\xe4\xba\xac", "\xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0",
                                        "\xec\x84\x9c\xec\x9a\xb8", "\xce\x91\xce\xb8\xce\xae\xce\xbd\xce\xb1"};

void BM_RackFrame(benchmark::State& state) {
    const int clocks = static_cast<int>(state.range(0));
    const bool zone_window = state.range(1) != 0;
    const int labels = static_cast<int>(state.range(2));  // none, Latin, other scripts
    shell::HeadlessHost::Options options;
    options.inner_size = {1040, 64.0f + 132.0f * clocks};
    options.monitor_size = gfx::Vec2{2560, 2000};  // every module in view
    if (labels > 0) {
        // An atlas of the rack's own, baked with what the labels bring.
        options.font_lookup = platform::fonts_with;
        options.font_reader = platform::read_file;
    }
    shell::HeadlessHost host(options);

    Settings settings = rack_of(clocks);
    if (labels > 0)
        for (std::size_t i = 0; i < settings.clocks.size(); ++i)
            settings.clocks[i].label = (labels == 1 ? LATIN_LABELS : WORLD_LABELS)[i % 4];
    RackServices services = services_for(settings);
    services.monotonic_ns = [] { return platform::monotonic_ns(); };
    services.system_time_ns = [] { return platform::system_time_ns(); };
    auto app = RackApp::create(host, services);
    host.frame(*app);
    host.frame(*app);

    if (zone_window) {
        // Click the first module's ZONE button, the first control of its area.
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = {1040 - 242 + 6, 64 + 24 + 6};
        host.frame(*app);
        io.MouseDown[0] = true;
        host.frame(*app);
        io.MouseDown[0] = false;
        host.frame(*app);
        io.MousePos = {-1, -1};
        host.frame(*app);
        if (!app->zone_editor()) {
            state.SkipWithError("the zone window did not open");
            return;
        }
    }

    if (labels == 2 && host.font_bakes() != 2) {
        state.SkipWithError("the labels' characters were not baked once");
        return;
    }
    std::size_t vertices = 0;
    for (auto _ : state) {
        ImDrawData* d = host.frame(*app);
        vertices = static_cast<std::size_t>(d->TotalVtxCount);
        benchmark::DoNotOptimize(d);
    }
    state.counters["vertices"] = static_cast<double>(vertices);
    if (labels > 0) state.counters["font_bakes"] = host.font_bakes();
}

BENCHMARK(BM_RackFrame)
    ->ArgNames({"clocks", "zone_window", "labels"})
    ->ArgsProduct({{1, 4, 12}, {0, 1}, {0}})
    ->ArgsProduct({{12}, {0}, {1, 2}})
    ->Unit(benchmark::kMicrosecond);

// A headless rack of some clocks whose frames run on their own clock, 60 a
// second, after two frames to settle.
struct TimedRack {
    explicit TimedRack(int clocks, bool marks = true) : host(options_for(clocks, marks)) {
        RackServices services = services_for(rack_of(clocks));
        services.monotonic_ns = [this] { return start + elapsed; };
        services.system_time_ns = [this] { return std::int64_t(1'700'000'000'000'000'000) + elapsed; };
        app = RackApp::create(host, services);
        host.frame(*app);
        host.frame(*app);
    }
    // The next frame, one refresh later.
    ImDrawData* next() {
        elapsed += 16'666'667;
        return host.frame(*app);
    }
    static shell::HeadlessHost::Options options_for(int clocks, bool marks) {
        shell::HeadlessHost::Options options;
        options.marks = marks;
        options.inner_size = {1040, 64.0f + 132.0f * clocks};
        options.monitor_size = gfx::Vec2{2560, 2000};
        return options;
    }

    shell::HeadlessHost host;
    const std::int64_t start = platform::monotonic_ns();
    std::int64_t elapsed = 0;
    std::unique_ptr<RackApp> app;
};

// The frame is built outside the timing; update and clipped are timed.
void BM_RackDamage(benchmark::State& state) {
    const int clocks = static_cast<int>(state.range(0));
    TimedRack rack(clocks);

    const shell::Projection projection{shell::opengl_scissor, shell::opengl_vertex_scale};
    const int w = 1040, h = 64 + 132 * clocks;
    shell::FrameDamage damage;
    double tu = 0, tc = 0;
    double area = 0, drawn = 0, total = 0, rects = 0, frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ImDrawData* d = rack.next();
        state.ResumeTiming();
        auto t0 = std::chrono::steady_clock::now();
        damage.update(*d, &rack.host.marks(), projection, w, h);
        auto t1 = std::chrono::steady_clock::now();
        ImDrawData* part = damage.clipped(*d, projection);
        auto t2 = std::chrono::steady_clock::now();
        tu += std::chrono::duration<double, std::micro>(t1 - t0).count();
        tc += std::chrono::duration<double, std::micro>(t2 - t1).count();
        benchmark::DoNotOptimize(part);
        for (const shell::PixelRect& r : damage.rects()) area += double(r.area());
        drawn += part ? part->TotalVtxCount : d->TotalVtxCount;
        total += d->TotalVtxCount;
        rects += double(damage.rects().size());
        frames += 1;
    }
    state.counters["redrawn_pixels_%"] = 100.0 * area / (frames * w * h);
    state.counters["redrawn_vertices_%"] = 100.0 * drawn / total;
    state.counters["rects"] = rects / frames;
    state.counters["update_us"] = tu / frames;
    state.counters["clipped_us"] = tc / frames;
    state.counters["triangles"] = rack.next()->TotalIdxCount / 3;
}

BENCHMARK(BM_RackDamage)->ArgName("clocks")->Arg(1)->Arg(4)->Arg(12)->Unit(benchmark::kMicrosecond);

#ifdef HR_HAVE_PRESENTERS
// A renderer that keeps a frame and draws nothing: what is left is the
// presenter's own CPU.
class NullRenderer final : public test::StubRenderer {
public:
    void render(ImDrawData* data) override { benchmark::DoNotOptimize(data); }
    // Targets of their own size each (the kept frame, the memo's atlas).
    int make_target(int target, int width, int height, bool& fresh) override {
        if (target <= 0 || target > int(sizes_.size())) {
            sizes_.emplace_back(0, 0);
            target = int(sizes_.size());
        }
        auto& size = sizes_[std::size_t(target) - 1];
        fresh = size != std::pair(width, height);
        size = {width, height};
        return target;
    }

private:
    std::vector<std::pair<int, int>> sizes_;
};

// Frame build plus the presenter, per frame. The copy presenter does the kept
// one's work (damage and cut-down draw data) plus at most four copies, which
// need an X server, so it is not here.
void BM_Presenter(benchmark::State& state) {
    const int clocks = static_cast<int>(state.range(0));
    const bool kept = state.range(1) != 0;
    TimedRack rack(clocks, kept);  // painters mark only for the kept presenter, as in the window

    NullRenderer renderer;
    std::unique_ptr<shell::Presenter> presenter =
        kept ? shell::make_kept_presenter(renderer) : shell::make_whole_presenter(renderer);
    const int w = 1040, h = 64 + 132 * clocks;
    for (auto _ : state) {
        ImDrawData* d = rack.next();
        presenter->draw(*d, &rack.host.marks(), w, h);
        presenter->show();
    }
    state.SetLabel(kept ? "kept" : "whole");
}

BENCHMARK(BM_Presenter)
    ->ArgNames({"clocks", "kept"})
    ->ArgsProduct({{1, 4, 12}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);
#endif

}  // namespace
}  // namespace hr
