/*
 * Drives a rack of clock modules on the test host's ImGui context one frame at a time, and finds
 * controls by recomputing the IDs the toolkit gives them. frame() lays the rack out over the whole
 * display and draws each clock into one shared pending-action slot, seeded from preset_action. It
 * then records that slot, adds a clock if asked, carries out the action and shows the zone window.
 * The lookup helpers read the context's window list, popup stack and navigation state as the last
 * frame left them. Every input helper and rect_of runs frames of its own, so each call moves the
 * rig forward.
 */
#include "app/support/modules_rig.h"

#include <cstdio>
#include <cstring>

#include "app/clock_module.h"
#include "app/frame_logic.h"

namespace hr::test {

// The visitor needs one overload per alternative of the action variant, or std::visit will not
// compile; Remove{2} reads "Remove 2", and ChangeZone shows its clock id, not an index.
std::string describe(const PendingAction& a) {
    if (!a) return "none";
    struct Name {
        std::string operator()(const MoveUp& m) const { return "MoveUp " + std::to_string(m.index); }
        std::string operator()(const MoveDown& m) const { return "MoveDown " + std::to_string(m.index); }
        std::string operator()(const Remove& m) const { return "Remove " + std::to_string(m.index); }
        std::string operator()(const ChangeZone& m) const { return "ChangeZone " + std::to_string(m.id); }
    };
    return std::visit(Name{}, *a);
}

ModuleRig::ModuleRig(std::vector<ClockCfg> clocks, gfx::Vec2 window) : host(window) {
    settings.server = "127.0.0.1";
    settings.clocks = std::move(clocks);
    // Lifts next_id above every given id, so a clock added later gets an unused one: ids 10 and 11
    // leave next_id at 12 or more.
    for (const ClockCfg& c : settings.clocks) settings.next_id = std::max(settings.next_id, c.id + 1);
    // Starts the mouse just outside the display, so the first frames hover nothing.
    ImGui::GetIO().MousePos = {-1, -1};
}

void ModuleRig::frame() {
    host.frame([&] {
        const ImGuiIO& io = ImGui::GetIO();
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize(io.DisplaySize);
        // Zero padding puts the first module at the window origin; it is popped right after Begin
        // because it only matters to the window itself.
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
        ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
        // Unless asked, focusing the rack does not raise it above the other windows, such as the
        // zone window.
        if (!rack_comes_to_front) flags |= ImGuiWindowFlags_NoBringToFrontOnFocus;
        ImGui::Begin(RACK_WINDOW, nullptr, flags);
        ImGui::PopStyleVar();
        // Zero item spacing stays pushed while the modules draw, so each one starts exactly where
        // the last ended.
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {0, 0});
        // Each module may overwrite the slot, so the last request drawn in the frame wins over
        // preset_action.
        PendingAction pending = preset_action;
        const std::size_t n = settings.clocks.size();
        for (std::size_t i = 0; i < n; ++i) {
            // Scoping by clock id rather than by position keeps a clock's control IDs, and its
            // open menus, the same when it moves.
            ImGui::PushID(static_cast<int>(settings.clocks[i].id));
            draw_clock_module(host, settings.clocks[i], i, n, instant_ns, local_zone, local_zone_name, 0, pending);
            ImGui::PopID();
        }
        ImGui::PopStyleVar();
        ImGui::End();

        // Recorded before the action runs, so tests see what was asked even after the settings
        // have changed.
        last_action = pending;
        if (add_clock_flag) {
            add_clock(settings, editor);
            add_clock_flag = false;
        }
        if (pending) apply_clock_action(*pending, settings, editor);
        show_zone_window(editor, settings.clocks, local_zone, system_now_ns);
    });
}

ImGuiWindow* ModuleRig::controls(std::uint64_t clock_id) const {
    char suffix[16];
    // A child window's name ends in "/" and eight hex digits, nine characters in all, so the tail
    // alone picks out this clock's controls area.
    std::snprintf(suffix, sizeof suffix, "/%08X", control_salt("controls", clock_id));
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    for (ImGuiWindow* w : g.Windows) {
        const std::size_t len = std::strlen(w->Name);
        // Inactive windows are those not drawn in the last frame; they count as absent.
        if (w->Active && len >= 9 && std::strcmp(w->Name + len - 9, suffix) == 0) return w;
    }
    return nullptr;
}

ImGuiWindow* ModuleRig::window(const char* name) const {
    ImGuiWindow* w = ImGui::FindWindowByName(name);
    return w && w->Active ? w : nullptr;
}

ImGuiWindow* ModuleRig::child_of(const ImGuiWindow* parent) const {
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
        if (w->ParentWindow == parent && (w->Flags & ImGuiWindowFlags_ChildWindow) && w->Active) return w;
    }
    return nullptr;
}

// Seeding with the window's ID gives the ID of an item submitted at the window's top level;
// ImHashStr restarts at "###", so only the text after it counts.
ImGuiID ModuleRig::id_in(const ImGuiWindow* w, const char* label) { return ImHashStr(label, 0, w->ID); }

ImGuiID ModuleRig::combo_id(const char* salt, std::uint64_t clock_id) {
    const std::string label = std::string("##") + salt;
    // The combo's label is hashed under the salted ID its module pushes, not under the window.
    return ImHashStr(label.c_str(), 0, control_salt(salt, clock_id));
}

bool ModuleRig::menu_open(const char* salt, std::uint64_t clock_id) const {
    // ImGui opens a combo's popup under "##ComboPopup" hashed from the combo's own ID.
    const ImGuiID popup = ImHashStr("##ComboPopup", 0, combo_id(salt, clock_id));
    for (const ImGuiPopupData& p : ImGui::GetCurrentContext()->OpenPopupStack) {
        if (p.PopupId == popup) return true;
    }
    return false;
}

ImGuiWindow* ModuleRig::menu_window() const { return window("##Combo_00"); }

// Costs one frame, or two when the first try fails, so calling it also moves the rig forward.
std::optional<ImRect> ModuleRig::rect_of(ImGuiWindow* w, ImGuiID id) {
    if (!w) return std::nullopt;
    ImGuiContext& g = *ImGui::GetCurrentContext();
    ImGuiWindow* nav_window = g.NavWindow;
    const ImGuiID nav_id = g.NavId;
    std::optional<ImRect> r;
    // A second try, for when a focus request still pending from the last
    // frame moved the navigation target elsewhere.
    for (int attempt = 0; attempt < 2 && !r; ++attempt) {
        // Making the item the navigation target leads ImGui to store its rectangle, relative to
        // the window, while the item is submitted in the coming frame.
        g.NavWindow = w;
        g.NavId = id;
        frame();
        // NavIdIsAlive stays false when no item with this ID was submitted, and the result is then
        // left empty.
        if (g.NavIdIsAlive && g.NavId == id) {
            r = ImGui::WindowRectRelToAbs(g.NavWindow, g.NavWindow->NavRectRel[g.NavLayer]);
        }
    }
    // Restored so that looking an item up does not leave keyboard focus on it.
    g.NavWindow = nav_window;
    g.NavId = nav_id;
    return r;
}

void ModuleRig::hover(ImVec2 p) {
    ImGui::GetIO().MousePos = p;
    frame();
}

void ModuleRig::click(ImVec2 p, bool ctrl) {
    ImGuiIO& io = ImGui::GetIO();
    // Ctrl is held through hover, press and release, and let go only after the last frame.
    io.KeyCtrl = ctrl;
    hover(p);
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
    io.KeyCtrl = false;
}

bool ModuleRig::click_item(ImGuiWindow* w, ImGuiID id, bool ctrl) {
    const std::optional<ImRect> r = rect_of(w, id);
    if (!r) return false;
    click(r->GetCenter(), ctrl);
    return true;
}

void ModuleRig::type(const char* utf8) {
    ImGui::GetIO().AddInputCharactersUTF8(utf8);
    frame();
}

void ModuleRig::press(ImGuiKey key) {
    ImGuiIO& io = ImGui::GetIO();
    // ImGui 1.86 reaches key state through KeyMap's index into KeysDown.
    io.KeysDown[io.KeyMap[key]] = true;
    frame();
    io.KeysDown[io.KeyMap[key]] = false;
    frame();
}

}  // namespace hr::test
