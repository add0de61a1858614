// halvoran-gallery: every display style in a few colours, drawn through the
// real window and renderer, read back from the framebuffer and written as one
// PNG. Used to keep docs/gallery.png current (see make_gallery.sh).
#include <imgui.h>
#include <stb/stb_image_write.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "faces/display.h"
#include "gfx/painter.h"
#include "settings/settings.h"
#include "shell/window.h"

namespace {

using hr::Rgb;
using hr::Style;
using hr::gfx::opaque;
using hr::gfx::Rect;

// The same text appears in every cell, so only style and colour differ across the grid.
constexpr std::string_view TIME_TEXT = "12:34:56.78";

struct Named {
    const char* name;
    Rgb colour;
};

// Five of the rack's presets and black, which leaves only the windows' own
// colours, the LCD ink and the bezels.
constexpr Named COLOURS[] = {
    {"Red", {255, 38, 28}},    {"Amber", {255, 150, 20}}, {"Green", {50, 255, 90}},
    {"Ice", {130, 215, 255}},  {"White", {240, 240, 232}}, {"Black", {0, 0, 0}},
};

// One row per style, top to bottom in this order.
constexpr struct {
    const char* name;
    Style style;
} STYLES[] = {
    {"LED", Style::Led},          {"LCD", Style::Lcd},        {"LCD negative", Style::LcdNegative},
    {"VFD", Style::Vfd},          {"Nixie", Style::Nixie},    {"Dot matrix", Style::DotMatrix},
    {"Flip", Style::Flip},
};

// Columns follow the colours and rows follow the styles, so the grid is 6 by 7.
constexpr int COLUMNS = int(std::size(COLOURS));
constexpr int ROWS = int(std::size(STYLES));

// Grid geometry in points.
constexpr float MARGIN = 16;
constexpr float LABEL_WIDTH = 120;
constexpr float HEADER_HEIGHT = 34;
constexpr float CELL_W = 300;
constexpr float CELL_H = 80;
constexpr float GAP_X = 12;
constexpr float GAP_Y = 14;
// 16 * 2 + 120 + 6 * 300 + 5 * 12 = 2012 points wide.
constexpr float WIDTH = MARGIN * 2 + LABEL_WIDTH + COLUMNS * CELL_W + (COLUMNS - 1) * GAP_X;
// 16 * 2 + 34 + 7 * 80 + 6 * 14 = 710 points high.
constexpr float HEIGHT = MARGIN * 2 + HEADER_HEIGHT + ROWS * CELL_H + (ROWS - 1) * GAP_Y;

constexpr auto BACKGROUND = opaque(11, 11, 13);
constexpr auto LABEL = opaque(200, 200, 196);
constexpr auto NOTE = opaque(120, 120, 118);

// An app that draws the whole grid again on every frame and keeps no state between frames.
class Gallery final : public hr::shell::App {
public:
    void run_frame(hr::shell::Host& host) override {
        auto p = host.painter(ImGui::GetBackgroundDrawList());
        // Covers the whole gallery, so everything outside the cells is painted with this colour.
        p->fill_rect({0, 0, WIDTH, HEIGHT}, 0, BACKGROUND);
        const float grid_x = MARGIN + LABEL_WIDTH;
        const float grid_y = MARGIN + HEADER_HEIGHT;
        for (int c = 0; c < COLUMNS; ++c) {
            // This is the centre of column c. For c = 1 it is 136 + 312 + 150 = 598.
            const float cx = grid_x + float(c) * (CELL_W + GAP_X) + CELL_W / 2;
            char rgb[32];
            std::snprintf(rgb, sizeof rgb, "%d, %d, %d", COLOURS[c].colour.r, COLOURS[c].colour.g,
                          COLOURS[c].colour.b);
            // The colour's name goes above its RGB values, both centred on the column.
            p->text({cx, MARGIN + 8}, hr::gfx::TextAnchor::Centre, hr::gfx::Font::Proportional, 14, LABEL,
                    COLOURS[c].name);
            p->text({cx, MARGIN + 24}, hr::gfx::TextAnchor::Centre, hr::gfx::Font::Proportional, 11, NOTE, rgb);
        }
        for (int r = 0; r < ROWS; ++r) {
            // This is the top of row r. Row 0 starts at 16 + 34 = 50.
            const float y0 = grid_y + float(r) * (CELL_H + GAP_Y);
            p->text({MARGIN, y0 + CELL_H / 2}, hr::gfx::TextAnchor::LeftCentre, hr::gfx::Font::Proportional, 14,
                    LABEL, STYLES[r].name);
            for (int c = 0; c < COLUMNS; ++c) {
                const float x0 = grid_x + float(c) * (CELL_W + GAP_X);
                hr::paint_display(*p, Rect{x0, y0, x0 + CELL_W, y0 + CELL_H}, STYLES[r].style, COLOURS[c].colour,
                                  TIME_TEXT);
            }
        }
    }
    void shutdown() override {}
};

// Prints the reason with the program name and gives exit status 1. Usage errors use 2 instead.
int fail(const std::string& what) {
    std::fprintf(stderr, "halvoran-gallery: %s\n", what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // An argument starting with '-' is taken as an option, not a file name, so it gets the usage
    // text.
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: halvoran-gallery OUTPUT.png\n");
        return 2;
    }
    const std::string out = argv[1];

    hr::shell::WindowOptions options;
    options.app_name = options.title = "Halvoran Rack gallery";
    options.app_id = "halvoran-gallery";
    // The minimum is set to the full size so the window is not made smaller than the grid.
    options.inner_size = options.min_inner_size = {WIDTH, HEIGHT};
    options.vsync = false;
    auto opened = hr::shell::Window::open(options);
    if (auto* e = std::get_if<hr::shell::StartError>(&opened)) return fail(e->detail);
    hr::shell::Window& window = *std::get<std::unique_ptr<hr::shell::Window>>(opened);
    // A window smaller than asked would cut the grid off, so the run stops instead of writing a
    // partial image.
    if (window.inner_size() != hr::gfx::Vec2{WIDTH, HEIGHT})
        return fail("the window did not get its size; is the screen at least " +
                    std::to_string(int(WIDTH)) + " x " + std::to_string(int(HEIGHT)) + "?");

    // A few frames first: the window is mapped and the fonts settle before
    // the last frame is read back.
    Gallery gallery;
    // The scale converts points to framebuffer pixels. At scale 2 the image is 4024 x 1420.
    const int w = int(std::lround(WIDTH * window.scale()));
    const int h = int(std::lround(HEIGHT * window.scale()));
    std::vector<std::uint8_t> rgba;
    for (int frame = 0; frame < 4; ++frame) {
        if (!window.handle_events()) return fail("the window was closed");
        window.draw_frame(gallery);
        // Only the last of the four frames is read back, between drawing and presenting it.
        if (frame == 3) rgba = window.read_pixels(0, 0, w, h);
        window.present();
    }

    // The framebuffer's alpha means nothing here: write opaque RGB.
    std::vector<std::uint8_t> rgb(std::size_t(w) * std::size_t(h) * 3);
    // i steps through four bytes per pixel and j through three, dropping every fourth byte.
    for (std::size_t i = 0, j = 0; j < rgb.size(); i += 4, j += 3) {
        rgb[j] = rgba[i];
        rgb[j + 1] = rgba[i + 1];
        rgb[j + 2] = rgba[i + 2];
    }
    // This stb setting is global and selects the strongest compression for the file.
    stbi_write_png_compression_level = 9;
    if (!stbi_write_png(out.c_str(), w, h, 3, rgb.data(), w * 3)) return fail("could not write " + out);
    std::printf("%s: %d x %d pixels\n", out.c_str(), w, h);
    return 0;
}
