/*
 * Keeps the frame cycle's bookkeeping without drawing anything. apply_clock_action applies one
 * queued ClockAction to the clock list and the zone editor. fit_size turns a clock count into the
 * window's inner size. autosave and save_if_changed compare the live Settings with the SaveState's
 * last saved copy: autosave runs each frame and hands over to save_if_changed once the delay has
 * passed, and save_if_changed is also the exit path.
 */
#include "app/frame_logic.h"

#include <algorithm>

#include "app/clock_module.h"
#include <type_traits>
#include <utility>

namespace hr {

bool apply_clock_action(const ClockAction& action, Settings& settings,
                        std::optional<ZoneEditor>& zone_editor) {
    auto& clocks = settings.clocks;
    const std::size_t n = clocks.size();
    return std::visit(
        [&](const auto& a) -> bool {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, MoveUp>) {
                // A stale index, 0 or past the end, does nothing.
                if (a.index > 0 && a.index < n) std::swap(clocks[a.index - 1], clocks[a.index]);
                return false;
            } else if constexpr (std::is_same_v<A, MoveDown>) {
                if (a.index + 1 < n) std::swap(clocks[a.index], clocks[a.index + 1]);
                return false;
            } else if constexpr (std::is_same_v<A, Remove>) {
                // The last clock cannot go; an index past the end is stale.
                if (n < 2 || a.index >= n) return false;
                const std::uint64_t id = clocks[a.index].id;
                clocks.erase(clocks.begin() + static_cast<std::ptrdiff_t>(a.index));
                // An editor open for the removed clock is closed with it.
                if (zone_editor && zone_editor->clock_id == id) zone_editor.reset();
                return true;
            } else {
                // Replaces any editor already open.
                zone_editor = open_zone_editor(a.id);
                return false;
            }
        },
        action);
}

gfx::Vec2 fit_size(std::size_t clock_count, std::optional<gfx::Vec2> inner,
                   std::optional<gfx::Vec2> monitor, float notice_height) {
    const float width = inner ? std::max(inner->x, RACK_MIN_WIDTH) : RACK_FALLBACK_WIDTH;
    // For 3 clocks with no notice: 64 + 396 = 460; on a 1080-point monitor the cap is 990, so 460
    // stands.
    float height = RECEIVER_HEIGHT + notice_height + MODULE_HEIGHT * static_cast<float>(clock_count);
    if (monitor) height = std::min(height, monitor->y - MONITOR_HEIGHT_MARGIN);
    // The window never goes below its minimum size, so never ask for less.
    height = std::max(height, RACK_MIN_HEIGHT);
    return {width, height};
}

bool autosave(SaveState& state, const Settings& live, std::int64_t now_mono_ns, const SaveFn& save) {
    if (live == state.saved) {
        state.failed.reset();
        return false;
    }
    // A record that already failed is not retried every frame; the rack must change or retry()
    // must clear it.
    if (state.failed && *state.failed == live) return false;
    if (!state.dirty_since) state.dirty_since = now_mono_ns;
    if (now_mono_ns - *state.dirty_since <= AUTOSAVE_DELAY_NS) return false;
    return save_if_changed(state, live, save);
}

bool save_if_changed(SaveState& state, const Settings& live, const SaveFn& save) {
    if (live == state.saved) return false;
    // Cleared before saving, so a later change starts a new delay.
    state.dirty_since.reset();
    // A save may bring in another copy's changes: `live` is then the merged record.
    if (save(live)) {
        state.saved = live;
        state.failed.reset();
    } else {
        state.failed = live;
    }
    return true;
}

}  // namespace hr
