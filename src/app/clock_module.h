#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/clock_action.h"
#include "faces/zone_db.h"
#include "gfx/painter.h"
#include "settings/settings.h"

namespace hr {

namespace shell { class Host; }

inline constexpr float MODULE_HEIGHT = 132.0f;

struct ColourPreset {
    std::string_view name;
    Rgb colour;
};
extern const ColourPreset COLOUR_PRESETS[10];

// The toolkit ID of a module's control scope ("controls", "style", "colour"):
// made from the text and the clock's id only, so the state the toolkit keeps
// for it (an open menu, focus) follows the clock when the clock moves.
std::uint32_t control_salt(std::string_view text, std::uint64_t clock_id);

// The label line: trimmed label, else a name derived from the zone.
std::string module_label(const ClockCfg& clock, std::string_view local_zone_name);

// One 132-point module in the current ImGui window, inside the caller's ID scope.
void draw_clock_module(shell::Host& host, ClockCfg& clock, std::size_t index, std::size_t count,
                       std::int64_t instant_ns, const std::optional<Zone>& local_zone,
                       std::string_view local_zone_name, gfx::TextureId brushed,
                       PendingAction& pending);

}  // namespace hr
