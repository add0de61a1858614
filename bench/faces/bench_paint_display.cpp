// CPU cost of painting clock displays, and the vertices they hand the GPU.
// With the shell core present the displays go into a real ImGui draw list
// through the premultiplied painter; otherwise into the recording painter,
// where the counter is the number of shapes instead.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>

#include "faces/display.h"

#if HR_BENCH_IMGUI
#include <imgui.h>

#include "shell/paint/headless_host.h"
#else
#include "gfx/recording_painter.h"
#endif

namespace hr {
namespace {

// The display window of a clock module in the default 1040-point window.
constexpr gfx::Rect DISPLAY{206, 11, 788, 121};
constexpr float MODULE_HEIGHT = 132;

#if HR_BENCH_IMGUI
class Target {
public:
    Target() : list_(ImGui::GetDrawListSharedData()) {
        host_.begin_frame();
        list_._ResetForNewFrame();  // needs the context's shared data
    }
    ~Target() { host_.end_frame(); }

    gfx::Painter& begin() {
        list_._ResetForNewFrame();
        list_.PushClipRectFullScreen();
        list_.PushTextureID(ImGui::GetIO().Fonts->TexID);
        painter_ = host_.painter(&list_);
        return *painter_;
    }
    double count() const { return list_.VtxBuffer.Size; }
    static constexpr const char* COUNTER = "vertices";

private:
    shell::HeadlessHost host_;
    ImDrawList list_;
    std::unique_ptr<gfx::Painter> painter_;
};
#else
class Target {
public:
    gfx::Painter& begin() {
        painter_.shapes.clear();
        return painter_;
    }
    double count() const { return static_cast<double>(painter_.shapes.size()); }
    static constexpr const char* COUNTER = "shapes";

private:
    gfx::RecordingPainter painter_;
};
#endif

constexpr std::array<const char*, 7> STYLE_NAMES{"Led",   "Lcd",       "LcdNegative", "Vfd",
                                                 "Nixie", "DotMatrix", "Flip"};

void BM_PaintDisplay(benchmark::State& state) {
    const auto style = static_cast<Style>(state.range(0));
    state.SetLabel(STYLE_NAMES[static_cast<std::size_t>(state.range(0))]);
    Target target;
    for (auto _ : state) {
        gfx::Painter& p = target.begin();
        paint_display(p, DISPLAY, style, {255, 96, 32}, "12:34:56.78");
        benchmark::ClobberMemory();
    }
    state.counters[Target::COUNTER] = target.count();
}
BENCHMARK(BM_PaintDisplay)->DenseRange(0, STYLE_COUNT - 1)->Unit(benchmark::kMicrosecond);

// A frame of a rack with twelve clocks of mixed styles, colours and times.
void BM_PaintRackOfTwelve(benchmark::State& state) {
    constexpr std::array<const char*, 12> TIMES{
        "12:34:56.78", "07:05:09.04", "23:59:59.99", "00:00:00.00", "18:48:02.31", "11:11:11.11",
        "03:27:45.60", "20:08:33.17", "09:58:14.82", "16:40:27.05", "05:19:50.93", "14:02:38.46"};
    constexpr std::array<Rgb, 4> COLOURS{
        {{255, 96, 32}, {64, 255, 128}, {90, 200, 255}, {0, 0, 0}}};
    Target target;
    for (auto _ : state) {
        gfx::Painter& p = target.begin();
        for (int i = 0; i < 12; ++i) {
            const float dy = MODULE_HEIGHT * static_cast<float>(i);
            paint_display(p, {DISPLAY.x0, DISPLAY.y0 + dy, DISPLAY.x1, DISPLAY.y1 + dy},
                          static_cast<Style>(i % STYLE_COUNT), COLOURS[i % COLOURS.size()],
                          TIMES[static_cast<std::size_t>(i)]);
        }
        benchmark::ClobberMemory();
    }
    state.counters[Target::COUNTER] = target.count();
}
BENCHMARK(BM_PaintRackOfTwelve)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace hr
