// Three settings texts from arbitrary bytes, cut at NUL bytes: base, mine and
// theirs. When all three are good, the merge keeps a usable rack (a clock,
// ids unique and below next_id), and a side that changed nothing takes the
// other side's record whole. Every text also goes through the file reader,
// which takes UTF-16 with its byte-order mark: what it accepts writes and
// reads back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "settings/settings_json.h"
#include "settings/settings_keeper.h"
#include "settings/settings_merge.h"

namespace {

std::optional<hr::Settings> good(std::string_view text) {
    std::string why;
    std::optional<hr::Settings> s = hr::read_settings_file(text, why);
    if (s.has_value() != why.empty()) std::abort();
    if (!s) return s;
    if (hr::read_settings_json(hr::write_settings_json(*s)) != s) std::abort();
    return hr::repair_settings(std::move(*s));
}

bool same_rack(const hr::Settings& a, const hr::Settings& b) {
    return a.server == b.server && a.backup == b.backup && a.clocks == b.clocks;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::string_view part[3];
    for (int i = 0; i < 3; ++i) {
        const std::size_t nul = i < 2 ? in.find('\0') : std::string_view::npos;
        part[i] = in.substr(0, nul);
        in = nul == std::string_view::npos ? std::string_view() : in.substr(nul + 1);
    }
    const std::optional<hr::Settings> base = good(part[0]), mine = good(part[1]), theirs = good(part[2]);
    if (!base || !mine || !theirs) return 0;
    const hr::Settings m = hr::merge_settings(*base, *mine, *theirs);
    if (m.clocks.empty()) std::abort();
    std::set<std::uint64_t> ids;
    for (const hr::ClockCfg& c : m.clocks)
        if (!ids.insert(c.id).second || c.id >= m.next_id) std::abort();
    if (!same_rack(hr::merge_settings(*base, *mine, *base), *mine)) std::abort();
    if (!same_rack(hr::merge_settings(*base, *base, *theirs), *theirs)) std::abort();
    return 0;
}
