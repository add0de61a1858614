// Cost of the clock texts per call, and of filtering every zone name for a
// search the way the add-clock window does each frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "faces/clock_text.h"
#include "faces/zone_db.h"

#if HR_BENCH_APP_FILTER
#include "app/zone_window.h"
#endif

namespace {

constexpr std::int64_t kStart = 1'765'000'000'000'000'000;  // late 2025
constexpr std::int64_t kFrameNs = 16'666'667;

void BM_ClockText(benchmark::State& state, const char* zone, bool hour24) {
    const std::optional<hr::Zone> local = hr::find_zone("Europe/Berlin");
    std::int64_t t = kStart;
    benchmark::DoNotOptimize(hr::clock_text(t, zone, local, hour24));  // first lookup loads the zone
    for (auto _ : state) {
        hr::ClockText text = hr::clock_text(t, zone, local, hour24);
        benchmark::DoNotOptimize(text);
        t += kFrameNs;
    }
}
BENCHMARK_CAPTURE(BM_ClockText, london_24h, "Europe/London", true);
BENCHMARK_CAPTURE(BM_ClockText, kathmandu_12h, "Asia/Kathmandu", false);
BENCHMARK_CAPTURE(BM_ClockText, buenos_aires, "America/Argentina/Buenos_Aires", true);
BENCHMARK_CAPTURE(BM_ClockText, local_zone, "Local", false);
BENCHMARK_CAPTURE(BM_ClockText, unknown_name, "Mars/Olympus_Mons", true);

// A row of the add-clock list: one call per name in view.
void BM_ClockTextAllNames(benchmark::State& state) {
    const std::vector<std::string>& names = hr::all_zone_names();
    for (const std::string& n : names) hr::find_zone(n);  // parse every zone once, outside the loop
    std::size_t i = 0;
    for (auto _ : state) {
        hr::ClockText text = hr::clock_text(kStart, names[i], std::nullopt, true);
        benchmark::DoNotOptimize(text);
        if (++i == names.size()) i = 0;
    }
}
BENCHMARK(BM_ClockTextAllNames);

#if HR_BENCH_APP_FILTER
std::size_t filter(std::string_view search) { return hr::filter_zones(hr::zone_query(search)).size(); }
#else
// Stand-in for the window's filter: trim, lower-case, spaces to '_', then a
// substring test against every lower-cased name. Names are ASCII; the query
// here is too.
std::string query_of(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string_view::npos) return {};
    s = s.substr(first, s.find_last_not_of(" \t\r\n\v\f") - first + 1);
    std::string q(s);
    for (char& c : q) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c == ' ') c = '_';
    }
    return q;
}

std::size_t filter(std::string_view search) {
    const std::string q = query_of(search);
    const std::vector<std::string>& names = hr::all_zone_names();
    std::vector<std::size_t> kept;
    if (q.empty()) {
        kept.resize(names.size());
        for (std::size_t i = 0; i < names.size(); ++i) kept[i] = i;
        return kept.size();
    }
    std::string lower;
    for (std::size_t i = 0; i < names.size(); ++i) {
        lower = names[i];
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (lower.find(q) != std::string::npos) kept.push_back(i);
    }
    return kept.size();
}
#endif

void BM_FilterZones(benchmark::State& state, const char* search) {
    for (auto _ : state) benchmark::DoNotOptimize(filter(search));
    state.counters["matches"] = static_cast<double>(filter(search));
}
BENCHMARK_CAPTURE(BM_FilterZones, empty, "");
BENCHMARK_CAPTURE(BM_FilterZones, york, "  York ");
BENCHMARK_CAPTURE(BM_FilterZones, new_york, "new york");
BENCHMARK_CAPTURE(BM_FilterZones, america_slash, "america/");
BENCHMARK_CAPTURE(BM_FilterZones, one_letter, "a");
BENCHMARK_CAPTURE(BM_FilterZones, no_match, "zzzz");

}  // namespace
