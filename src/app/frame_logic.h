#pragma once
// The frame cycle's bookkeeping, free of the GUI: carrying out a ClockAction,
// the window size that fits the rack, and the delayed save.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "app/clock_action.h"
#include "app/zone_window.h"
#include "gfx/painter.h"
#include "settings/settings.h"

namespace hr {

inline constexpr float RECEIVER_HEIGHT = 64.0f;
inline constexpr float RACK_MIN_WIDTH = 860.0f;
inline constexpr float RACK_MIN_HEIGHT = 196.0f;
inline constexpr float RACK_FALLBACK_WIDTH = 1040.0f;
// Room left on the monitor for the title bar and a panel.
inline constexpr float MONITOR_HEIGHT_MARGIN = 90.0f;
inline constexpr std::int64_t AUTOSAVE_DELAY_NS = 800'000'000;

// Carries out one action on the clock list. Returns true when the rack changed
// length, so the window should be fitted again. Actions whose condition fails
// do nothing.
bool apply_clock_action(const ClockAction& action, Settings& settings,
                        std::optional<ZoneEditor>& zone_editor);

// The inner size the window should take for a rack of n clocks, with
// notice_height for a notice line under the receiver.
gfx::Vec2 fit_size(std::size_t clock_count, std::optional<gfx::Vec2> inner,
                   std::optional<gfx::Vec2> monitor, float notice_height = 0.0f);

// Writes the record; true when the file holds it.
using SaveFn = std::function<bool(const Settings&)>;

// The last saved copy and when the live record first differed from it.
struct SaveState {
    Settings saved;
    std::optional<std::int64_t> dirty_since;  // monotonic ns
    // A record whose save failed: it stays a change, tried again when the
    // rack changes again, when the file has news (retry()) and at exit.
    std::optional<Settings> failed;
    void retry() { failed.reset(); }
};

// Called once per frame. Writes once the difference has lasted strictly more
// than AUTOSAVE_DELAY_NS. Returns true when it called save.
bool autosave(SaveState& state, const Settings& live, std::int64_t now_mono_ns, const SaveFn& save);

// At window close: writes when the live record differs, however recent, and
// whether or not its save failed before.
bool save_if_changed(SaveState& state, const Settings& live, const SaveFn& save);

}  // namespace hr
