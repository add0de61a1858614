#pragma once
// A Host for the app tests: a headless ImGui context of its own, textures kept
// as their texels, painters that record their shapes, and the window sizes
// under the test's control. Input goes through ImGui 1.86's io arrays.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "gfx/recording_painter.h"
#include "shell/host.h"
#include "shell/paint/glyph_set.h"

namespace hr::test {

class AppTestHost final : public shell::Host {
public:
    explicit AppTestHost(gfx::Vec2 window = {1040, 196});
    ~AppTestHost() override;
    AppTestHost(const AppTestHost&) = delete;
    AppTestHost& operator=(const AppTestHost&) = delete;

    struct Texture {
        int width = 0, height = 0;
        std::vector<std::uint8_t> rgba;
    };

    gfx::TextureId create_texture(int width, int height, std::span<const std::uint8_t> rgba) override;
    std::optional<gfx::Vec2> inner_size() const override { return inner; }
    std::optional<gfx::Vec2> monitor_size() const override { return monitor; }
    void request_inner_size(gfx::Vec2 size) override;
    bool full_screen() const override { return full_screen_on; }
    ImFont* font(gfx::Font family, float size) const override;
    std::unique_ptr<gfx::Painter> painter(ImDrawList* list) override;
    void want_glyphs(std::string_view utf8) override { glyphs.want(utf8); }

    // One ImGui frame around body; shapes painted in it are in `shapes`.
    void frame(const std::function<void()>& body);

    // What step() and the input helpers run each frame.
    std::function<void()> content;
    void step(int frames = 1);
    // Move there, press, release: the click lands in the last frame.
    void click(gfx::Vec2 p);
    // Press in one frame, release in the next.
    void press(ImGuiKey k, bool ctrl = false);
    void type_text(const char* utf8);

    // Mouse and keyboard for the next frame.
    void move_mouse(gfx::Vec2 p) { ImGui::GetIO().MousePos = {p.x, p.y}; }
    void mouse_down(bool down) { ImGui::GetIO().MouseDown[0] = down; }
    void key(ImGuiKey k, bool down) { ImGui::GetIO().KeysDown[ImGui::GetIO().KeyMap[k]] = down; }
    void type(const char* utf8) { ImGui::GetIO().AddInputCharactersUTF8(utf8); }

    std::optional<gfx::Vec2> inner;
    std::optional<gfx::Vec2> monitor;
    bool window_follows_requests = true;
    bool full_screen_on = false;
    std::vector<gfx::Vec2> size_requests;
    std::vector<Texture> textures;
    std::vector<gfx::Shape> shapes;  // of the last frame
    shell::GlyphSet glyphs;          // what widget texts asked for
    // With read_text set, each frame reads back the characters the toolkit
    // drew (labels, hints, field texts, tooltips), window by window from the
    // back, from the glyphs in its draw lists, with the blanks between them
    // read from their places.
    bool read_text = false;
    std::string drawn_text;  // of the last frame

private:
    ImGuiContext* ctx_ = nullptr;
};

// Runs body inside a window that fills the display with no padding or item
// spacing, as the rack body lays out its units.
void in_rack_window(const std::function<void()>& body);

// Texts painted in the last frame, in order.
std::vector<std::string> painted_texts(const AppTestHost& host);

// The first of texts not found in drawn, exactly, after the one before it;
// empty when all are there in this order.
std::string first_missing_in_order(const std::string& drawn, const std::vector<std::string>& texts);

}  // namespace hr::test
