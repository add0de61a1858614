#pragma once
// A rack of clock modules and the zone window on a headless ImGui context,
// driven frame by frame the way the frame cycle drives them, with mouse and
// keyboard input and a way to find controls by their toolkit IDs.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/clock_action.h"
#include "app/support/app_test_host.h"
#include "app/zone_window.h"
#include "settings/settings.h"

namespace hr::test {

// "none", "MoveUp 2", "ChangeZone 7", ...: actions compared in tests.
std::string describe(const PendingAction& a);

inline constexpr const char* RACK_WINDOW = "rack";
inline constexpr const char* ZONE_WINDOW = "Select time zone";

class ModuleRig {
public:
    explicit ModuleRig(std::vector<ClockCfg> clocks, gfx::Vec2 window = {1040, 700});

    // One frame: the modules in a full-window rack, then the add-clock flag,
    // the pending action and the zone window, in the frame cycle's order.
    void frame();
    void frames(int n) {
        for (int i = 0; i < n; ++i) frame();
    }

    // The controls child area of a clock; null when it does not exist or was
    // not drawn in the last frame.
    ImGuiWindow* controls(std::uint64_t clock_id) const;
    // A window by name, or the first child of a window drawn in the last frame.
    ImGuiWindow* window(const char* name) const;
    ImGuiWindow* child_of(const ImGuiWindow* parent) const;
    // The ID of a button or field labelled label directly in window w.
    static ImGuiID id_in(const ImGuiWindow* w, const char* label);
    // The STYLE / COLOUR combo of a clock, and whether its menu is open.
    static ImGuiID combo_id(const char* salt, std::uint64_t clock_id);
    bool menu_open(const char* salt, std::uint64_t clock_id) const;
    // The window of the open combo menu, if any.
    ImGuiWindow* menu_window() const;

    // Where an item was laid out, found by running one frame with the item as
    // the navigation target. Empty when the item was not submitted.
    std::optional<ImRect> rect_of(ImGuiWindow* w, ImGuiID id);
    bool exists(ImGuiWindow* w, ImGuiID id) { return rect_of(w, id).has_value(); }
    // Whether the item is disabled (found the same way).
    bool disabled(ImGuiWindow* w, ImGuiID id);

    // A primary click: hover, press and release, one frame each.
    void click(ImVec2 p, bool ctrl = false);
    // Clicks the centre of an item; false when the item was not found.
    bool click_item(ImGuiWindow* w, ImGuiID id, bool ctrl = false);
    void hover(ImVec2 p);
    void type(const char* utf8);
    void press(ImGuiKey key);

    // The last frame's pending action (before it was carried out).
    PendingAction last_action;
    // What the slot holds before the modules are drawn, as if a control drawn
    // earlier in the frame had asked for it.
    PendingAction preset_action;
    AppTestHost host;
    Settings settings;
    std::optional<ZoneEditor> editor;
    bool add_clock_flag = false;  // consumed by the next frame
    // Whether a click on the rack brings the rack's window to the front.
    bool rack_comes_to_front = false;
    std::int64_t instant_ns = 0;
    std::int64_t system_now_ns = 0;
    std::optional<Zone> local_zone;
    std::string local_zone_name;
};

}  // namespace hr::test
