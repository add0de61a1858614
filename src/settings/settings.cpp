#include "settings/settings.h"

#include <algorithm>
#include <array>
#include <limits>
#include <set>

namespace hr {

namespace {

constexpr std::array<std::string_view, STYLE_COUNT> STYLE_NAMES = {
    "Led", "Lcd", "LcdNegative", "Vfd", "Nixie", "DotMatrix", "Flip",
};

// A copied clock block repeats an id, and the controls of both clocks would
// then be one: each later clock with a taken id gets the next free one.
void give_duplicates_fresh_ids(Settings& s) {
    std::set<std::uint64_t> taken;
    for (const ClockCfg& c : s.clocks) taken.insert(c.id);
    std::set<std::uint64_t> seen;
    for (ClockCfg& c : s.clocks) {
        if (seen.insert(c.id).second) continue;
        std::uint64_t fresh = s.next_id;
        if (taken.count(fresh)) {
            // The counter is stuck at the largest id: the smallest free one.
            fresh = 1;
            while (taken.count(fresh)) ++fresh;
        } else if (s.next_id != std::numeric_limits<std::uint64_t>::max()) {
            ++s.next_id;
        }
        c.id = fresh;
        taken.insert(fresh);
        seen.insert(fresh);
    }
}

}  // namespace

std::string_view style_name(Style s) {
    auto i = static_cast<std::size_t>(s);
    return i < STYLE_NAMES.size() ? STYLE_NAMES[i] : std::string_view{};
}

std::optional<Style> style_from_name(std::string_view name) {
    for (std::size_t i = 0; i < STYLE_NAMES.size(); ++i)
        if (STYLE_NAMES[i] == name) return static_cast<Style>(i);
    return std::nullopt;
}

Settings default_settings() {
    Settings s;
    s.server = std::string(DEFAULT_MAIN_SERVER);
    s.backup = std::string(DEFAULT_BACKUP_SERVER);
    s.next_id = 2;
    ClockCfg c;
    c.id = 1;
    c.zone = "Local";
    c.style = Style::Led;
    c.colour = Rgb{255, 38, 28};
    c.hour24 = true;
    s.clocks.push_back(std::move(c));
    return s;
}

Settings repair_settings(Settings s) {
    if (!s.clocks.empty()) {
        auto top = std::max_element(s.clocks.begin(), s.clocks.end(),
                                    [](const ClockCfg& a, const ClockCfg& b) { return a.id < b.id; })
                       ->id;
        // The largest possible id has no successor: the counter stays at the
        // top instead of wrapping round to reuse small ids.
        std::uint64_t after = top == std::numeric_limits<std::uint64_t>::max() ? top : top + 1;
        s.next_id = std::max(s.next_id, after);
        give_duplicates_fresh_ids(s);
    }
    if (!s.backup) {
        if (s.server == DEFAULT_BACKUP_SERVER) s.server = std::string(DEFAULT_MAIN_SERVER);
        s.backup = std::string(DEFAULT_BACKUP_SERVER);
    }
    return s;
}

}  // namespace hr
