#pragma once
// What the application object gets from the window shell. The real host wraps
// the SDL window and its renderer; tests use a headless ImGui context.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "gfx/painter.h"

struct ImDrawList;
struct ImFont;

namespace hr::shell {

class Host {
public:
    virtual ~Host() = default;

    // A texture from straight-alpha RGBA texels (converted to premultiplied as
    // the painter blends), sampled nearest and clamped to the edge, no mipmaps.
    virtual gfx::TextureId create_texture(int width, int height,
                                          std::span<const std::uint8_t> rgba) = 0;

    // Window inner size and monitor size in logical points, when known.
    virtual std::optional<gfx::Vec2> inner_size() const = 0;
    virtual std::optional<gfx::Vec2> monitor_size() const = 0;
    virtual void request_inner_size(gfx::Vec2 size) = 0;
    // In full screen the rack is scaled to fit the screen: the inner size is
    // the rack's, size requests set it (no monitor cap applies), and leaving
    // restores the window as it was.
    virtual bool full_screen() const { return false; }

    // The baked font closest to size points (widget texts use these too).
    virtual ImFont* font(gfx::Font family, float size) const = 0;

    // A painter onto the draw list, starting with the list's current clip.
    // Its texts get their glyphs by themselves.
    virtual std::unique_ptr<gfx::Painter> painter(ImDrawList* list) = 0;

    // A text that widgets show (a tooltip line, a field being typed in): its
    // characters beyond Latin are baked for the frames that follow.
    virtual void want_glyphs(std::string_view utf8) = 0;
};

// The application object the shell drives: one run_frame per frame inside
// ImGui's NewFrame/Render, then shutdown once when the window closes.
class App {
public:
    virtual ~App() = default;
    virtual void run_frame(Host& host) = 0;
    virtual void shutdown() = 0;
    // No frames run while the window is minimised. Work that cannot wait for
    // its return (a pending save) is due at this monotonic time; the window
    // then calls run_background, at that time or a little after it.
    virtual std::optional<std::int64_t> background_due() const { return std::nullopt; }
    virtual void run_background() {}
    // Whether the app has something open that Escape closes (as of the last
    // frame): full screen then keeps the key for it.
    virtual bool takes_escape() const { return false; }
};

using Creator = std::function<std::unique_ptr<App>(Host& host)>;

}  // namespace hr::shell
