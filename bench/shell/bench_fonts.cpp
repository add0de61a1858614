// A bake of the fonts, as at start, at a new display scale and when a text
// brings characters from other scripts: every size of both typefaces and the
// flip-card digits, at 1 and 2 pixels per point, with none, a few or 200 Han
// characters from the system's fonts (each file read once, outside the timing).
#include <imgui.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/font_lookup.h"
#include "shell/paint/font_sources.h"
#include "shell/paint/fonts.h"

namespace hr {
namespace {

void BM_FontBake(benchmark::State& state) {
    const float scale = float(state.range(0));
    std::vector<char32_t> extra;
    for (int i = 0; i < state.range(1); ++i) extra.push_back(char32_t(0x4E00 + 7 * i));
    shell::FontSources sources(platform::fonts_with, platform::read_file);
    const shell::FontPlan plan = sources.plan(extra);
    if (!extra.empty() && plan.proportional.size() < 2) {
        state.SkipWithError("no font of the system has the Han characters");
        return;
    }
    int width = 0, height = 0;
    for (auto _ : state) {
        ImFontAtlas atlas;
        shell::FontSet fonts(atlas, scale, plan);
        unsigned char* texels = nullptr;
        atlas.GetTexDataAsAlpha8(&texels, &width, &height);
        benchmark::DoNotOptimize(texels);
    }
    state.counters["atlas_width"] = width;
    state.counters["atlas_height"] = height;
}

BENCHMARK(BM_FontBake)->ArgNames({"scale", "han"})->ArgsProduct({{1, 2}, {0, 2, 200}})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace hr
