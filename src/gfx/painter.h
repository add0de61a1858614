#pragma once
// The drawing interface every face and rack unit paints through. Geometry is
// in logical points (y down); colours are premultiplied RGBA, so a colour with
// alpha 0 and non-zero RGB adds light.
#include <cstdint>
#include <span>
#include <string_view>

namespace hr::gfx {

struct Vec2 {
    float x = 0, y = 0;
    friend bool operator==(const Vec2&, const Vec2&) = default;
};

// Corners (x0, y0)-(x1, y1).
struct Rect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    float width() const { return x1 - x0; }
    float height() const { return y1 - y0; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// Premultiplied 8-bit colour.
struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

constexpr Rgba opaque(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {r, g, b, 255}; }

// Where a rectangle outline's stroke lies relative to the rectangle's edge.
enum class StrokeSide : std::uint8_t { Inside, Outside };

enum class Font : std::uint8_t { Proportional, Monospace };

enum class TextAnchor : std::uint8_t { LeftCentre, Centre };

// Opaque handle of a texture registered with the renderer.
using TextureId = std::uintptr_t;

class Painter {
public:
    virtual ~Painter() = default;

    virtual void fill_rect(Rect r, float radius, Rgba c) = 0;
    // Outline of r; the stroke of the given width lies wholly inside or outside r.
    virtual void stroke_rect(Rect r, float radius, float width, StrokeSide side, Rgba c) = 0;
    virtual void fill_circle(Vec2 centre, float radius, Rgba c) = 0;
    // Convex polygon, filled, no outline.
    virtual void fill_convex(std::span<const Vec2> points, Rgba c) = 0;
    // Stroke centred on the path; closed joins the last point to the first.
    virtual void polyline(std::span<const Vec2> points, bool closed, float width, Rgba c) = 0;
    virtual void line(Vec2 a, Vec2 b, float width, Rgba c) = 0;
    // Rectangle with one colour per corner: top-left, top-right, bottom-right, bottom-left.
    virtual void gradient_rect(Rect r, Rgba tl, Rgba tr, Rgba br, Rgba bl) = 0;
    virtual void image(TextureId tex, Rect r, Vec2 uv0, Vec2 uv1, Rgba tint) = 0;
    // UTF-8 text at size points; LeftCentre anchors the left edge, vertical centre.
    virtual void text(Vec2 pos, TextAnchor anchor, Font font, float size, Rgba c,
                      std::string_view utf8) = 0;

    // Clip rectangles nest; a pushed rectangle is intersected with the current one.
    virtual void push_clip(Rect r) = 0;
    virtual void pop_clip() = 0;
    virtual Rect clip() const = 0;
};

// Keeps a clip pushed for the lifetime of a scope.
class ClipScope {
public:
    ClipScope(Painter& p, Rect r) : p_(p) { p_.push_clip(r); }
    ~ClipScope() { p_.pop_clip(); }
    ClipScope(const ClipScope&) = delete;
    ClipScope& operator=(const ClipScope&) = delete;

private:
    Painter& p_;
};

}  // namespace hr::gfx
