#pragma once
// A painter that keeps every call as a value, for tests that check shapes,
// their order, geometry and colours without a renderer.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "gfx/painter.h"

namespace hr::gfx {

namespace shape {

struct FillRect {
    Rect r;
    float radius;
    Rgba c;
    friend bool operator==(const FillRect&, const FillRect&) = default;
};
struct StrokeRect {
    Rect r;
    float radius;
    float width;
    StrokeSide side;
    Rgba c;
    friend bool operator==(const StrokeRect&, const StrokeRect&) = default;
};
struct FillCircle {
    Vec2 centre;
    float radius;
    Rgba c;
    friend bool operator==(const FillCircle&, const FillCircle&) = default;
};
struct FillConvex {
    std::vector<Vec2> points;
    Rgba c;
    friend bool operator==(const FillConvex&, const FillConvex&) = default;
};
struct Polyline {
    std::vector<Vec2> points;
    bool closed;
    float width;
    Rgba c;
    friend bool operator==(const Polyline&, const Polyline&) = default;
};
struct Line {
    Vec2 a, b;
    float width;
    Rgba c;
    friend bool operator==(const Line&, const Line&) = default;
};
struct GradientRect {
    Rect r;
    Rgba tl, tr, br, bl;
    friend bool operator==(const GradientRect&, const GradientRect&) = default;
};
struct Image {
    TextureId tex;
    Rect r;
    Vec2 uv0, uv1;
    Rgba tint;
    friend bool operator==(const Image&, const Image&) = default;
};
struct Text {
    Vec2 pos;
    TextAnchor anchor;
    Font font;
    float size;
    Rgba c;
    std::string utf8;
    friend bool operator==(const Text&, const Text&) = default;
};
struct PushClip {
    Rect r;
    friend bool operator==(const PushClip&, const PushClip&) = default;
};
struct PopClip {
    friend bool operator==(const PopClip&, const PopClip&) = default;
};

}  // namespace shape

using Shape = std::variant<shape::FillRect, shape::StrokeRect, shape::FillCircle, shape::FillConvex,
                           shape::Polyline, shape::Line, shape::GradientRect, shape::Image,
                           shape::Text, shape::PushClip, shape::PopClip>;

// The colour a shape paints with; none for clips and images.
std::optional<Rgba> shape_colour(const Shape& s);

// The area a shape can touch: strokes widened by their width, circles by their
// radius. Text has no known extent and gives its anchor point; clips give none.
std::optional<Rect> shape_bounds(const Shape& s);

// Whether every number in the shape (coordinates, radii, widths, sizes) is finite.
bool all_finite(const Shape& s);

// Short human-readable form, for test failure messages.
std::string describe(const Shape& s);

class RecordingPainter final : public Painter {
public:
    // The clip the painter starts with; by default everything.
    explicit RecordingPainter(Rect initial_clip = everything());

    static Rect everything();

    void fill_rect(Rect r, float radius, Rgba c) override;
    void stroke_rect(Rect r, float radius, float width, StrokeSide side, Rgba c) override;
    void fill_circle(Vec2 centre, float radius, Rgba c) override;
    void fill_convex(std::span<const Vec2> points, Rgba c) override;
    void polyline(std::span<const Vec2> points, bool closed, float width, Rgba c) override;
    void line(Vec2 a, Vec2 b, float width, Rgba c) override;
    void gradient_rect(Rect r, Rgba tl, Rgba tr, Rgba br, Rgba bl) override;
    void image(TextureId tex, Rect r, Vec2 uv0, Vec2 uv1, Rgba tint) override;
    void text(Vec2 pos, TextAnchor anchor, Font font, float size, Rgba c,
              std::string_view utf8) override;

    void push_clip(Rect r) override;
    // Popping more than was pushed is recorded but leaves the initial clip.
    void pop_clip() override;
    Rect clip() const override;

    // Pushes not yet popped.
    int clip_depth() const { return static_cast<int>(clips_.size()) - 1; }

    // Every shape of type T, in call order.
    template <class T>
    std::vector<const T*> all() const {
        std::vector<const T*> out;
        for (const Shape& s : shapes)
            if (const T* t = std::get_if<T>(&s)) out.push_back(t);
        return out;
    }

    std::vector<Shape> shapes;

private:
    std::vector<Rect> clips_;
};

}  // namespace hr::gfx
