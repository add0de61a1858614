/*
 * Provides a test Host that runs its own Dear ImGui context. frame clears the recorded shapes,
 * runs the body between NewFrame and Render, then can read back as text what ImGui's draw lists
 * hold. Painters from painter pass their shapes to the host's list when they are destroyed. click,
 * press and type_text spread input over several frames so ImGui sees each change on its own. The
 * free helpers lay out a full-window rack, list the painted texts, and check drawn text for
 * strings in order.
 */
#include "app/support/app_test_host.h"

#include <cmath>
#include <map>
#include <utility>

namespace hr::test {
namespace {

// Records into its own RecordingPainter (for the clip logic) and hands the
// shapes to the host when it goes.
class CapturePainter final : public gfx::Painter {
public:
    CapturePainter(gfx::Rect clip, std::vector<gfx::Shape>& sink) : inner_(clip), sink_(sink) {}
    // Shapes reach the host only when the painter is destroyed, so a test reads them after the
    // painter's scope has ended.
    ~CapturePainter() override {
        for (auto& s : inner_.shapes) sink_.push_back(std::move(s));
    }
    void fill_rect(gfx::Rect r, float radius, gfx::Rgba c) override { inner_.fill_rect(r, radius, c); }
    void stroke_rect(gfx::Rect r, float radius, float width, gfx::StrokeSide side, gfx::Rgba c) override {
        inner_.stroke_rect(r, radius, width, side, c);
    }
    void fill_circle(gfx::Vec2 centre, float radius, gfx::Rgba c) override { inner_.fill_circle(centre, radius, c); }
    void fill_convex(std::span<const gfx::Vec2> pts, gfx::Rgba c) override { inner_.fill_convex(pts, c); }
    void polyline(std::span<const gfx::Vec2> pts, bool closed, float width, gfx::Rgba c) override {
        inner_.polyline(pts, closed, width, c);
    }
    void line(gfx::Vec2 a, gfx::Vec2 b, float width, gfx::Rgba c) override { inner_.line(a, b, width, c); }
    void gradient_rect(gfx::Rect r, gfx::Rgba tl, gfx::Rgba tr, gfx::Rgba br, gfx::Rgba bl) override {
        inner_.gradient_rect(r, tl, tr, br, bl);
    }
    void image(gfx::TextureId tex, gfx::Rect r, gfx::Vec2 uv0, gfx::Vec2 uv1, gfx::Rgba tint) override {
        inner_.image(tex, r, uv0, uv1, tint);
    }
    void text(gfx::Vec2 pos, gfx::TextAnchor anchor, gfx::Font font, float size, gfx::Rgba c,
              std::string_view utf8) override {
        inner_.text(pos, anchor, font, size, c, utf8);
    }
    void push_clip(gfx::Rect r) override { inner_.push_clip(r); }
    void pop_clip() override { inner_.pop_clip(); }
    gfx::Rect clip() const override { return inner_.clip(); }

private:
    gfx::RecordingPainter inner_;
    std::vector<gfx::Shape>& sink_;
};

// Each glyph quad of a text carries its glyph's texture corners as they are
// in the font, so the top-left corner names the character. Every other quad
// (filled shapes use the white texel) ends a run of text. Blanks draw nothing:
// a gap of whole blank advances between two glyphs of a line is written as
// that many blanks; any other gap, or a new line, starts a new run.
std::string read_drawn_text() {
    // Only the first font is read, which is the font this host's font() hands to every caller.
    const ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
    std::map<std::pair<float, float>, const ImFontGlyph*> by_corner;
    for (const ImFontGlyph& g : font->Glyphs) {
        // Glyphs with no width are left out because they draw no quad; each glyph is keyed by its
        // top-left texture coordinate.
        if (g.Visible && g.X1 > g.X0) by_corner[{g.U0, g.V0}] = &g;
    }
    const ImFontGlyph* blank = font->FindGlyphNoFallback(' ');
    // Without a blank glyph, gaps are measured with the font's fallback advance.
    const float blank_advance = blank ? blank->AdvanceX : font->FallbackAdvanceX;
    std::string out;
    auto end_run = [&] {
        if (!out.empty() && out.back() != '\n') out += '\n';
    };
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; data && l < data->CmdListsCount; ++l) {
        const ImDrawList* list = data->CmdLists[l];
        const ImVector<ImDrawVert>& v = list->VtxBuffer;
        const ImVector<ImDrawIdx>& idx = list->IdxBuffer;
        bool in_run = false;
        float run_scale = 0, run_top = 0, pen_end = 0;
        // Rectangles are six indices over four vertices: 0 1 2, 0 2 3.
        for (int i = 0; i + 5 < idx.Size;) {
            const ImDrawIdx a = idx[i];
            // Anything other than this exact index pattern is treated as a lone triangle and
            // stepped over three indices at a time.
            const bool quad = idx[i + 1] == a + 1 && idx[i + 2] == a + 2 && idx[i + 3] == a &&
                              idx[i + 4] == a + 2 && idx[i + 5] == a + 3 && a + 3 < v.Size;
            const auto it = quad ? by_corner.find({v[a].uv.x, v[a].uv.y}) : by_corner.end();
            // Codepoints at or past 0x80 do not fit one char, so they end a run like any quad that
            // is not text.
            if (it == by_corner.end() || it->second->Codepoint >= 0x80) {
                end_run();
                in_run = false;
                i += quad ? 6 : 3;
                continue;
            }
            const ImFontGlyph& g = *it->second;
            // The quad's drawn width over the glyph's width in the font gives the scale; pen and
            // top remove the glyph's offset to find the pen position and line top.
            const float scale = (v[a + 2].pos.x - v[a].pos.x) / (g.X1 - g.X0);
            const float pen = v[a].pos.x - g.X0 * scale, top = v[a].pos.y - g.Y0 * scale;
            if (in_run) {
                const float step = blank_advance * scale;
                // Example: a blank advance of 4 at scale 2 gives a step of 8; a pen 24 past the
                // last glyph's end is 3.0 blanks, written as three spaces, while 3.4 or 17 blanks
                // end the run instead.
                const float blanks = (pen - pen_end) / step;
                const long n = std::lround(blanks);
                // Glyphs are on the same line when top and scale match within small fractions of
                // the font size and the scale.
                const bool same_line = std::abs(top - run_top) < 0.01f * scale * font->FontSize &&
                                       std::abs(scale - run_scale) < 0.001f * scale;
                if (same_line && n >= 0 && n <= 16 && std::abs(blanks - float(n)) < 0.05f)
                    out.append(std::size_t(n), ' ');
                else
                    end_run();
            }
            out += static_cast<char>(g.Codepoint);
            in_run = true;
            run_scale = scale;
            run_top = top;
            pen_end = pen + g.AdvanceX * scale;
            i += 6;
        }
        end_run();
    }
    return out;
}

}  // namespace

AppTestHost::AppTestHost(gfx::Vec2 window) : inner(window), monitor(gfx::Vec2{1920, 1080}) {
    ctx_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(ctx_);  // CreateContext keeps an existing current context
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = {window.x, window.y};
    io.DeltaTime = 1.0f / 60.0f;
    for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;  // as the program's window
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // Builds the font atlas so that font() and read_drawn_text find glyphs before the first frame.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    ImGui::StyleColorsDark();
}

AppTestHost::~AppTestHost() { ImGui::DestroyContext(ctx_); }

gfx::TextureId AppTestHost::create_texture(int width, int height, std::span<const std::uint8_t> rgba) {
    textures.push_back({width, height, {rgba.begin(), rgba.end()}});
    // Ids are one-based positions, so texture id n is textures[n - 1].
    return textures.size();  // never 0
}

void AppTestHost::request_inner_size(gfx::Vec2 size) {
    size_requests.push_back(size);
    // Every request is recorded; the size changes only when window_follows_requests is set.
    if (window_follows_requests) {
        inner = size;
        ImGui::GetIO().DisplaySize = {size.x, size.y};
    }
}

ImFont* AppTestHost::font(gfx::Font, float) const { return ImGui::GetIO().Fonts->Fonts[0]; }

std::unique_ptr<gfx::Painter> AppTestHost::painter(ImDrawList* list) {
    // The painter starts clipped to the list's current clip rectangle, or to a large area when the
    // list has none.
    const ImVec4 c = list->_ClipRectStack.empty() ? ImVec4(0, 0, 1e6f, 1e6f) : list->_ClipRectStack.back();
    return std::make_unique<CapturePainter>(gfx::Rect{c.x, c.y, c.z, c.w}, shapes);
}

void AppTestHost::frame(const std::function<void()>& body) {
    ImGui::SetCurrentContext(ctx_);
    shapes.clear();
    ImGui::NewFrame();
    body();
    ImGui::Render();
    // Text is read after Render, once this frame's draw data exists.
    if (read_text) drawn_text = read_drawn_text();
}

void AppTestHost::step(int frames) {
    for (int i = 0; i < frames; ++i) frame(content);
}

// Three frames: a move with the button up, then the press, then the release, so ImGui sees a
// hover, a down edge and an up edge.
void AppTestHost::click(gfx::Vec2 p) {
    move_mouse(p);
    mouse_down(false);
    step();
    mouse_down(true);
    step();
    mouse_down(false);
    step();
}

// Ctrl is held only for the frame in which the key goes down, and is cleared before the release
// frame.
void AppTestHost::press(ImGuiKey k, bool ctrl) {
    ImGui::GetIO().KeyCtrl = ctrl;
    key(k, true);
    step();
    key(k, false);
    ImGui::GetIO().KeyCtrl = false;
    step();
}

void AppTestHost::type_text(const char* utf8) {
    type(utf8);
    step();
}

void in_rack_window(const std::function<void()>& body) {
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    // Padding is popped right after Begin because it applies to the window itself; item spacing
    // stays at zero for the body.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    ImGui::Begin("rack", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::PopStyleVar();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {0, 0});
    body();
    ImGui::PopStyleVar();
    ImGui::End();
}

std::vector<std::string> painted_texts(const AppTestHost& host) {
    std::vector<std::string> out;
    for (const auto& s : host.shapes) {
        if (const auto* t = std::get_if<gfx::shape::Text>(&s)) out.push_back(t->utf8);
    }
    return out;
}

// Each search starts after the previous match, so matches cannot overlap. Example: drawn "ab cd"
// with texts {"cd", "ab"} returns "ab". Returns an empty string when every text is found in order.
std::string first_missing_in_order(const std::string& drawn, const std::vector<std::string>& texts) {
    std::size_t at = 0;
    for (const std::string& t : texts) {
        const std::size_t found = drawn.find(t, at);
        if (found == std::string::npos) return t;
        at = found + t.size();
    }
    return {};
}

}  // namespace hr::test
