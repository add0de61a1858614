/*
 * Draws one clock module of the rack in the current ImGui window: a brushed panel, a label column
 * with name, date and zone line, a framed time display, and a child area of controls.
 * draw_clock_module reserves the module's full height first and stops early when that rectangle is
 * off screen. It then paints through a host painter and hands the controls the same ClockCfg by
 * reference, so the style, colour and 12/24-hour controls change the clock in place. Moves,
 * removals and zone changes are only recorded in the caller's PendingAction slot. Control scopes
 * are keyed by control_salt, so toolkit state follows the clock's id rather than its place in the
 * rack.
 */
#include "app/clock_module.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <memory>
#include <string>

#include "app/rack_panel.h"
#include "app/zone_window.h"
#include "faces/clock_text.h"
#include "faces/display.h"
#include "faces/zone_change.h"
#include "shell/host.h"
#include "shell/paint/theme.h"

namespace hr {

// Swatches for the colour menu, in menu order. A swatch is outlined only when the clock's colour
// equals its colour exactly, so a colour set with the sliders may match none of them.
const ColourPreset COLOUR_PRESETS[10] = {
    {"Red", {255, 38, 28}},     {"Amber", {255, 150, 20}}, {"Yellow", {255, 225, 50}},
    {"Green", {50, 255, 90}},   {"Teal", {50, 240, 200}},  {"Ice", {130, 215, 255}},
    {"Blue", {50, 120, 255}},   {"Violet", {175, 95, 255}}, {"Pink", {255, 70, 165}},
    {"White", {240, 240, 232}},
};

namespace {

// The zone value meaning the machine's own zone; module_label names it from local_zone_name
// instead.
constexpr std::string_view LOCAL_ZONE = "Local";

// Label column, display window and controls, relative to the module's corners.
constexpr float LABEL_X0 = 42.0f;
constexpr float LABEL_X1 = 204.0f;
// DISPLAY_RIGHT, CONTROLS_LEFT and CONTROLS_RIGHT are measured back from the module's right edge,
// the others from its left or top. For a 1000-point module the display spans x 206..748 and the
// controls 758..964.
constexpr float DISPLAY_LEFT = 206.0f;
constexpr float DISPLAY_RIGHT = 252.0f;
constexpr float DISPLAY_INSET_Y = 11.0f;
constexpr float CONTROLS_LEFT = 242.0f;
constexpr float CONTROLS_RIGHT = 36.0f;
constexpr float CONTROLS_TOP = 24.0f;
constexpr float CONTROLS_BOTTOM = 18.0f;

// Shared by draw_label_column and zone_line_tooltip, so the hover box is centred on the line that
// is drawn.
constexpr float ZONE_LINE_Y = 74.0f;
constexpr float ZONE_LINE_SIZE = 11.0f;

constexpr gfx::Rgba TEXT_BRIGHT = gfx::opaque(240, 241, 242);
constexpr gfx::Rgba TEXT_MUTED = gfx::opaque(208, 211, 214);
// White at alpha 30, premultiplied.
constexpr gfx::Rgba RIM_COLOUR = {96, 96, 96, 30};
constexpr float RIM_RADIUS = 4.0f;

constexpr float CONTROL_TEXT_SIZE = 11.0f;
// Pushed only inside the controls child; menus get theme_item_spacing instead.
const ImVec2 CONTROL_SPACING(4.0f, 10.0f);
constexpr float STYLE_COMBO_WIDTH = 58.0f;
constexpr float STYLE_POPUP_MIN_WIDTH = 210.0f;
// Rows the style menu shows before it scrolls; sets its maximum height in style_combo.
constexpr int STYLE_POPUP_DEFAULT_ITEMS = 8;
constexpr float COLOUR_COMBO_WIDTH = 68.0f;
constexpr float COLOUR_POPUP_MIN_WIDTH = 230.0f;
constexpr float COLOUR_POPUP_MAX_HEIGHT = 260.0f;
const ImVec2 SWATCH_SIZE(36.0f, 24.0f);
constexpr float SWATCH_RADIUS = 3.0f;
constexpr float SWATCH_OUTLINE = 2.0f;

// Menu text and value pairs; the order of STYLE_ENTRIES is the order of the style menu.
struct StyleEntry {
    const char* text;
    Style value;
};
constexpr StyleEntry STYLE_ENTRIES[STYLE_COUNT] = {
    {"LED", Style::Led},          {"LCD (colour is the backlight)", Style::Lcd},
    {"LCD negative", Style::LcdNegative}, {"VFD", Style::Vfd},
    {"Nixie tube", Style::Nixie}, {"Dot matrix", Style::DotMatrix},
    {"Flip cards", Style::Flip},
};

// The part after the last '/', with '_' shown as a space.
std::string place_name(std::string_view zone) {
    const auto slash = zone.rfind('/');
    // With no slash the whole zone is kept; "America/New_York" gives "New York".
    std::string out(slash == std::string_view::npos ? zone : zone.substr(slash + 1));
    std::replace(out.begin(), out.end(), '_', ' ');
    return out;
}

gfx::Rgba opaque(Rgb c) { return gfx::opaque(c.r, c.g, c.b); }

// Abbreviation and offset, two spaces apart. The same string is drawn and measured, so the
// tooltip's box matches the drawn text.
std::string zone_line(const ClockText& t) { return t.zone_abbrev + "  " + t.utc_offset; }

// Hovering the zone line (as far as its text reaches in the label column)
// shows the zone's next offset change from the frame's instant.
void zone_line_tooltip(shell::Host& host, const ClockCfg& clock, float x0, float y0, const ClockText& t,
                       std::int64_t instant_ns, const std::optional<Zone>& local_zone) {
    // The column spans the module's full height; it is only the coarse test.
    const ImVec2 column_min{x0 + LABEL_X0, y0};
    const ImVec2 column_max{x0 + LABEL_X1, y0 + MODULE_HEIGHT};
    // Cheap tests first: the text is measured only with the pointer near it.
    if (!ImGui::IsWindowHovered() || !ImGui::IsMouseHoveringRect(column_min, column_max)) return;
    const std::string line = zone_line(t);
    // Without the font, the hover box falls back to the whole column width at the line's size.
    ImVec2 extent{LABEL_X1 - LABEL_X0, ZONE_LINE_SIZE};
    if (ImFont* font = host.font(gfx::Font::Proportional, ZONE_LINE_SIZE)) {
        extent = font->CalcTextSizeA(ZONE_LINE_SIZE, FLT_MAX, 0.0f, line.data(), line.data() + line.size());
    }
    // Centred on ZONE_LINE_Y: for a text height of 13 the box runs from y0 + 67.5 to y0 + 80.5.
    const ImVec2 min{column_min.x, y0 + ZONE_LINE_Y - extent.y * 0.5f};
    // Capped at LABEL_X1 because the label column's clip cuts longer text there.
    const ImVec2 max{std::min(column_min.x + extent.x, column_max.x), y0 + ZONE_LINE_Y + extent.y * 0.5f};
    if (ImGui::IsMouseHoveringRect(min, max)) shell::tooltip(next_change_text(instant_ns, clock.zone, local_zone));
}

// Four lines at fixed offsets from the module's top, each anchored left-centre at LABEL_X0. The
// AM/PM line appears only when the text carries a meridiem.
void draw_label_column(gfx::Painter& p, float x0, float y0, const std::string& label, const ClockText& t) {
    struct Line {
        float dy;
        float size;
        gfx::Rgba colour;
    };
    constexpr Line LABEL = {28.0f, 17.0f, TEXT_BRIGHT};
    constexpr Line DATE = {54.0f, 12.0f, TEXT_BRIGHT};
    constexpr Line ZONE = {ZONE_LINE_Y, ZONE_LINE_SIZE, TEXT_MUTED};
    constexpr Line MERIDIEM = {98.0f, 14.0f, TEXT_BRIGHT};
    const auto draw = [&](const Line& l, std::string_view text) {
        p.text({x0 + LABEL_X0, y0 + l.dy}, gfx::TextAnchor::LeftCentre, gfx::Font::Proportional, l.size, l.colour,
               text);
    };
    draw(LABEL, label);
    draw(DATE, t.date);
    draw(ZONE, zone_line(t));
    if (t.meridiem != Meridiem::Off) draw(MERIDIEM, t.meridiem == Meridiem::Am ? "AM" : "PM");
}

// The theme's item spacing, from before the rack zeroed it.
ImVec2 theme_item_spacing() {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    // The first ItemSpacing entry holds the value from before any push of it, so later pushes, the
    // rack's or CONTROL_SPACING, do not change the result.
    for (const ImGuiStyleMod& m : g.StyleVarStack) {
        if (m.VarIdx == ImGuiStyleVar_ItemSpacing) return ImVec2(m.BackupFloat[0], m.BackupFloat[1]);
    }
    return g.Style.ItemSpacing;
}

// Menus are windows of their own; they get the theme's spacing, not the
// rack's or the controls'.
struct PopupSpacing {
    // The push lasts until the end of the block that holds the object.
    explicit PopupSpacing(ImVec2 spacing) { ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, spacing); }
    ~PopupSpacing() { ImGui::PopStyleVar(); }
};

void style_combo(ClockCfg& clock, ImVec2 popup_spacing) {
    const ImGuiStyle& st = ImGui::GetStyle();
    ImGui::SetNextItemWidth(STYLE_COMBO_WIDTH);
    // Rows plus the gaps between them (one fewer than rows) plus top and bottom padding. With a
    // 13-point font, 4-point spacing and 8-point padding: 17 × 8 − 4 + 16 = 148.
    const float default_height = (ImGui::GetFontSize() + popup_spacing.y) * STYLE_POPUP_DEFAULT_ITEMS -
                                 popup_spacing.y + st.WindowPadding.y * 2;
    ImGui::SetNextWindowSizeConstraints(ImVec2(STYLE_POPUP_MIN_WIDTH, 0.0f), ImVec2(FLT_MAX, default_height));
    // An override ID ignores the parent ID stack, so the menu's open state stays with this clock
    // when it moves.
    ImGui::PushOverrideID(control_salt("style", clock.id));
    if (shell::begin_combo("##style", "STYLE")) {
        PopupSpacing spacing(popup_spacing);
        for (const StyleEntry& e : STYLE_ENTRIES) {
            const bool selected = clock.style == e.value;
            // Every entry closes the menu; only a different one changes the clock.
            if (ImGui::Selectable(e.text, selected) && !selected) clock.style = e.value;
        }
        // A click between or around the entries closes it as well.
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && ImGui::IsWindowHovered() && !ImGui::IsAnyItemHovered()) {
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndCombo();
    }
    ImGui::PopID();
}

// An invisible button gives the click, hover and focus; the swatch is then painted over its
// rectangle. PushID(n) keeps the ten "swatch" buttons apart.
void swatch(gfx::Painter& p, ClockCfg& clock, const ColourPreset& preset, int n) {
    ImGui::PushID(n);
    if (ImGui::InvisibleButton("swatch", SWATCH_SIZE)) clock.colour = preset.colour;
    if (ImGui::IsItemHovered()) {
        shell::tooltip(preset.name);
    }
    const ImGuiID id = ImGui::GetItemID();
    ImGui::PopID();
    const ImVec2 a = ImGui::GetItemRectMin();
    const ImVec2 b = ImGui::GetItemRectMax();
    const gfx::Rect r{a.x, a.y, b.x, b.y};
    p.fill_rect(r, SWATCH_RADIUS, opaque(preset.colour));
    if (clock.colour == preset.colour) {
        p.stroke_rect(r, SWATCH_RADIUS, SWATCH_OUTLINE, gfx::StrokeSide::Outside, gfx::opaque(255, 255, 255));
    }
    // The keyboard's focus, as the toolkit marks its own controls (only
    // once a key was used).
    ImGui::RenderNavHighlight(ImRect(a, b), id);
}

void channel_slider(const char* name, std::uint8_t& channel) {
    ImGui::PushID(name);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(name);
    ImGui::SameLine();
    // The value goes beside the slider, so the slider leaves room for "255".
    const ImGuiStyle& st = ImGui::GetStyle();
    // A negative width makes the slider end short of the window's right edge by that amount,
    // leaving room for the widest value and its gap.
    ImGui::SetNextItemWidth(-(ImGui::CalcTextSize("255").x + st.ItemInnerSpacing.x));
    int v = channel;
    // The empty format hides the number inside the slider. The clamp keeps the narrowing to
    // uint8_t in 0..255.
    if (ImGui::SliderInt("##v", &v, 0, 255, "", ImGuiSliderFlags_AlwaysClamp)) {
        channel = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
    }
    ImGui::SameLine(0.0f, st.ItemInnerSpacing.x);
    ImGui::Text("%d", static_cast<int>(channel));
    ImGui::PopID();
}

void colour_combo(shell::Host& host, ClockCfg& clock, ImVec2 popup_spacing) {
    ImGui::SetNextItemWidth(COLOUR_COMBO_WIDTH);
    ImGui::SetNextWindowSizeConstraints(ImVec2(COLOUR_POPUP_MIN_WIDTH, 0.0f), ImVec2(FLT_MAX, COLOUR_POPUP_MAX_HEIGHT));
    ImGui::PushOverrideID(control_salt("colour", clock.id));
    // Swatches and sliders are not menu entries, so the menu stays open until
    // a click lands outside it.
    if (shell::begin_combo("##colour", "COLOUR")) {
        PopupSpacing spacing(popup_spacing);
        // The content's right edge in screen coordinates, used to wrap the swatches.
        const float right_edge = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
        {
            // The painter exists only while the swatches are drawn, before the separator and
            // sliders.
            std::unique_ptr<gfx::Painter> p = host.painter(ImGui::GetWindowDrawList());
            int n = 0;
            for (const ColourPreset& preset : COLOUR_PRESETS) {
                if (n > 0) {
                    // A swatch joins the previous row only if it ends inside the content. With a
                    // 230-point menu and 8-point padding the edge is 222: right ends fall at 44,
                    // 84, 124, 164, 204, then 244 wraps, giving two rows of five.
                    const float next_right = ImGui::GetItemRectMax().x + popup_spacing.x + SWATCH_SIZE.x;
                    if (next_right <= right_edge) ImGui::SameLine();
                }
                swatch(*p, clock, preset, n++);
            }
        }
        ImGui::Separator();
        channel_slider("R", clock.colour.r);
        channel_slider("G", clock.colour.g);
        channel_slider("B", clock.colour.b);
        ImGui::EndCombo();
    }
    ImGui::PopID();
}

void draw_controls(shell::Host& host, ClockCfg& clock, std::size_t index, std::size_t count, ImRect area,
                   PendingAction& pending) {
    // Read before CONTROL_SPACING is pushed below.
    const ImVec2 popup_spacing = theme_item_spacing();
    ImGui::SetCursorScreenPos(area.Min);
    // Flattened: the arrow keys reach its controls as if they were the rack's.
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                   ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NavFlattened;
    // EndChild is called whether or not BeginChild returns true, as the toolkit requires.
    if (ImGui::BeginChild(control_salt("controls", clock.id), area.GetSize(), false, flags)) {
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, CONTROL_SPACING);
        ImFont* font = host.font(gfx::Font::Proportional, CONTROL_TEXT_SIZE);
        if (font) ImGui::PushFont(font);

        // Only recorded; apply_clock_action opens the editor later.
        if (ImGui::Button("ZONE")) pending = ChangeZone{clock.id};
        ImGui::SameLine();
        style_combo(clock, popup_spacing);
        ImGui::SameLine();
        colour_combo(host, clock, popup_spacing);

        // The text names the mode; the ID stays the same when it flips.
        if (ImGui::Button(clock.hour24 ? "24 HR###hour" : "12 HR###hour")) clock.hour24 = !clock.hour24;
        if (ImGui::IsItemHovered()) shell::tooltip("Switch between 24 and 12 hour");
        ImGui::SameLine();
        // UP is disabled on the first clock, DOWN on the last and X when only one clock is left.
        // These match the cases apply_clock_action ignores.
        ImGui::BeginDisabled(index == 0);
        if (ImGui::Button("UP")) pending = MoveUp{index};
        ImGui::EndDisabled();
        ImGui::SameLine();
        ImGui::BeginDisabled(index + 1 >= count);
        if (ImGui::Button("DOWN")) pending = MoveDown{index};
        ImGui::EndDisabled();
        ImGui::SameLine();
        ImGui::BeginDisabled(count <= 1);
        if (ImGui::Button("X")) pending = Remove{index};
        if (ImGui::IsItemHovered()) shell::tooltip("Remove this clock");
        ImGui::EndDisabled();

        if (font) ImGui::PopFont();
        ImGui::PopStyleVar();
    }
    ImGui::EndChild();
}

}  // namespace

std::uint32_t control_salt(std::string_view text, std::uint64_t clock_id) {
    // The text's hash seeds a hash of the id's bytes, so the same text and id give the same ID
    // from any scope.
    const ImGuiID seed = ImHashStr(text.data(), text.size());
    return ImHashData(&clock_id, sizeof clock_id, seed);
}

// A blank label falls back to the zone. For "Local" with local_zone_name "Europe/Paris" this gives
// "Local, Paris", with an empty name "Local time", and for "Asia/Ho_Chi_Minh" it gives "Ho Chi
// Minh".
std::string module_label(const ClockCfg& clock, std::string_view local_zone_name) {
    const std::string_view label = trim_white_space(clock.label);
    if (!label.empty()) return std::string(label);
    if (clock.zone == LOCAL_ZONE) {
        return local_zone_name.empty() ? std::string("Local time") : "Local, " + place_name(local_zone_name);
    }
    return place_name(clock.zone);
}

void draw_clock_module(shell::Host& host, ClockCfg& clock, std::size_t index, std::size_t count,
                       std::int64_t instant_ns, const std::optional<Zone>& local_zone,
                       std::string_view local_zone_name, gfx::TextureId brushed, PendingAction& pending) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // Nothing is reserved or drawn while the window skips its items.
    if (window->SkipItems) return;
    const ImVec2 min = window->DC.CursorPos;
    // Full content width, MODULE_HEIGHT tall, from the layout cursor.
    const ImRect bb(min, ImVec2(min.x + ImGui::GetContentRegionAvail().x, min.y + MODULE_HEIGHT));
    // The space is reserved whether or not the module is in view.
    ImGui::ItemSize(bb.GetSize());
    // Kept so the cursor can be put back after the controls child moves it.
    const ImVec2 after = window->DC.CursorPos;
    // Off-screen modules submit no controls that frame, so their menus and buttons do not exist
    // until scrolled into view.
    if (!ImGui::IsRectVisible(bb.Min, bb.Max)) return;

    const float x0 = bb.Min.x, y0 = bb.Min.y, x1 = bb.Max.x, y1 = bb.Max.y;
    // Computed once and shared by the label column, the display and the tooltip.
    const ClockText text = clock_text(instant_ns, clock.zone, local_zone, clock.hour24);
    {
        std::unique_ptr<gfx::Painter> p = host.painter(ImGui::GetWindowDrawList());
        // Clips nest: everything stays inside the module, and the label text is also cut at
        // LABEL_X1.
        gfx::ClipScope module_clip(*p, {x0, y0, x1, y1});
        draw_rack_panel(*p, {x0, y0, x1, y1}, brushed);
        {
            gfx::ClipScope label_clip(*p, {x0 + LABEL_X0, y0, x0 + LABEL_X1, y1});
            draw_label_column(*p, x0, y0, module_label(clock, local_zone_name), text);
        }
        const gfx::Rect display{x0 + DISPLAY_LEFT, y0 + DISPLAY_INSET_Y, x1 - DISPLAY_RIGHT, y1 - DISPLAY_INSET_Y};
        // One point outside the display on each side, stroked outward, so the rim never covers the
        // digits.
        const gfx::Rect rim{display.x0 - 1, display.y0 - 1, display.x1 + 1, display.y1 + 1};
        p->stroke_rect(rim, RIM_RADIUS, 1.0f, gfx::StrokeSide::Outside, RIM_COLOUR);
        paint_display(*p, display, clock.style, clock.colour, text.time);
    }
    // Runs after the painter's block has ended.
    zone_line_tooltip(host, clock, x0, y0, text, instant_ns, local_zone);

    draw_controls(host, clock, index, count,
                  ImRect(x1 - CONTROLS_LEFT, y0 + CONTROLS_TOP, x1 - CONTROLS_RIGHT, y1 - CONTROLS_BOTTOM), pending);
    // The controls moved the layout cursor; the rack continues below the module.
    window->DC.CursorPos = after;
}

}  // namespace hr
