/*
 * RecordingPainter implements Painter by appending each call as a Shape to its public shapes
 * vector instead of drawing. It also keeps its own clip stack, so clip() answers as a drawing
 * painter would. shape_colour, shape_bounds, all_finite and describe read back recorded shapes,
 * each by std::visit over an Overload of lambdas, one per alternative or a generic catch-all.
 */
#include "gfx/recording_painter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <limits>

namespace hr::gfx {
namespace {

// Merges several lambdas into one callable carrying all their call operators, as std::visit needs.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
// Lets Overload{...} deduce its bases from the lambdas given.
template <class... F>
Overload(F...) -> Overload<F...>;

Rect grow(Rect r, float by) { return {r.x0 - by, r.y0 - by, r.x1 + by, r.y1 + by}; }

// An empty list gives the all-zero rect; points (0,0) and (10,4) with by 1 give [-1,-1 - 11,5].
Rect points_bounds(const std::vector<Vec2>& pts, float by) {
    if (pts.empty()) return {};
    Rect b{pts[0].x, pts[0].y, pts[0].x, pts[0].y};
    for (Vec2 p : pts) {
        b.x0 = std::min(b.x0, p.x);
        b.y0 = std::min(b.y0, p.y);
        b.x1 = std::max(b.x1, p.x);
        b.y1 = std::max(b.y1, p.y);
    }
    return grow(b, by);
}

std::string rgba(Rgba c) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "(%d,%d,%d,%d)", c.r, c.g, c.b, c.a);
    return buf;
}

// %g prints shortest forms such as 2.5, unlike the six decimals std::to_string gives the radii and
// widths in describe.
std::string rect(Rect r) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "[%g,%g - %g,%g]", r.x0, r.y0, r.x1, r.y1);
    return buf;
}

// Each point starts with a space, so "fill_convex" + points yields "fill_convex (1,2) (3,4)".
std::string points(const std::vector<Vec2>& pts) {
    std::string s;
    for (Vec2 p : pts) {
        char buf[48];
        std::snprintf(buf, sizeof buf, " (%g,%g)", p.x, p.y);
        s += buf;
    }
    return s;
}

}  // namespace

// The exact overloads beat the generic lambda, which serves each remaining shape with a c member;
// a gradient reports its top-left corner, while images and clip shapes report no colour.
std::optional<Rgba> shape_colour(const Shape& s) {
    return std::visit(
        Overload{
            [](const shape::GradientRect& g) -> std::optional<Rgba> { return g.tl; },
            [](const shape::Image&) -> std::optional<Rgba> { return std::nullopt; },
            [](const shape::PushClip&) -> std::optional<Rgba> { return std::nullopt; },
            [](const shape::PopClip&) -> std::optional<Rgba> { return std::nullopt; },
            [](const auto& v) -> std::optional<Rgba> { return v.c; },
        },
        s);
}

// Outside strokes grow the rect by their width, while polylines and lines grow by half, being
// centred; text gives a zero-size rect at its anchor as its extent is not measured, and clip
// shapes give none.
std::optional<Rect> shape_bounds(const Shape& s) {
    return std::visit(
        Overload{
            [](const shape::FillRect& v) -> std::optional<Rect> { return v.r; },
            [](const shape::StrokeRect& v) -> std::optional<Rect> {
                return v.side == StrokeSide::Inside ? v.r : grow(v.r, v.width);
            },
            [](const shape::FillCircle& v) -> std::optional<Rect> {
                return Rect{v.centre.x - v.radius, v.centre.y - v.radius, v.centre.x + v.radius,
                            v.centre.y + v.radius};
            },
            [](const shape::FillConvex& v) -> std::optional<Rect> {
                return points_bounds(v.points, 0);
            },
            [](const shape::Polyline& v) -> std::optional<Rect> {
                return points_bounds(v.points, v.width / 2);
            },
            [](const shape::Line& v) -> std::optional<Rect> {
                return points_bounds({v.a, v.b}, v.width / 2);
            },
            [](const shape::GradientRect& v) -> std::optional<Rect> { return v.r; },
            [](const shape::Image& v) -> std::optional<Rect> { return v.r; },
            [](const shape::Text& v) -> std::optional<Rect> {
                return Rect{v.pos.x, v.pos.y, v.pos.x, v.pos.y};
            },
            [](const shape::PushClip&) -> std::optional<Rect> { return std::nullopt; },
            [](const shape::PopClip&) -> std::optional<Rect> { return std::nullopt; },
        },
        s);
}

// Only float fields are checked; colours, texture ids and flags are integers.
bool all_finite(const Shape& s) {
    auto f = [](std::initializer_list<float> vs) {
        for (float v : vs)
            if (!std::isfinite(v)) return false;
        return true;
    };
    auto r = [&](Rect v) { return f({v.x0, v.y0, v.x1, v.y1}); };
    auto pts = [&](const std::vector<Vec2>& vs) {
        for (Vec2 v : vs)
            if (!f({v.x, v.y})) return false;
        return true;
    };
    return std::visit(Overload{
                          [&](const shape::FillRect& v) { return r(v.r) && f({v.radius}); },
                          [&](const shape::StrokeRect& v) {
                              return r(v.r) && f({v.radius, v.width});
                          },
                          [&](const shape::FillCircle& v) {
                              return f({v.centre.x, v.centre.y, v.radius});
                          },
                          [&](const shape::FillConvex& v) { return pts(v.points); },
                          [&](const shape::Polyline& v) { return pts(v.points) && f({v.width}); },
                          [&](const shape::Line& v) {
                              return f({v.a.x, v.a.y, v.b.x, v.b.y, v.width});
                          },
                          [&](const shape::GradientRect& v) { return r(v.r); },
                          [&](const shape::Image& v) {
                              return r(v.r) && f({v.uv0.x, v.uv0.y, v.uv1.x, v.uv1.y});
                          },
                          [&](const shape::Text& v) {
                              return f({v.pos.x, v.pos.y, v.size});
                          },
                          [&](const shape::PushClip& v) { return r(v.r); },
                          [](const shape::PopClip&) { return true; },
                      },
                      s);
}

// One line of text per shape; radii, widths and sizes come from std::to_string, so a radius of 3
// reads "r=3.000000".
std::string describe(const Shape& s) {
    return std::visit(
        Overload{
            [](const shape::FillRect& v) {
                return "fill_rect " + rect(v.r) + " r=" + std::to_string(v.radius) + " " +
                       rgba(v.c);
            },
            [](const shape::StrokeRect& v) {
                return "stroke_rect " + rect(v.r) + " r=" + std::to_string(v.radius) +
                       " w=" + std::to_string(v.width) +
                       (v.side == StrokeSide::Inside ? " inside " : " outside ") + rgba(v.c);
            },
            [](const shape::FillCircle& v) {
                return "fill_circle " + points({v.centre}) + " r=" + std::to_string(v.radius) +
                       " " + rgba(v.c);
            },
            [](const shape::FillConvex& v) {
                return "fill_convex" + points(v.points) + " " + rgba(v.c);
            },
            [](const shape::Polyline& v) {
                return std::string(v.closed ? "polyline closed" : "polyline open") +
                       points(v.points) + " w=" + std::to_string(v.width) + " " + rgba(v.c);
            },
            [](const shape::Line& v) {
                return "line" + points({v.a, v.b}) + " w=" + std::to_string(v.width) + " " +
                       rgba(v.c);
            },
            [](const shape::GradientRect& v) {
                return "gradient_rect " + rect(v.r) + " " + rgba(v.tl) + rgba(v.tr) + rgba(v.br) +
                       rgba(v.bl);
            },
            [](const shape::Image& v) {
                return "image " + std::to_string(v.tex) + " " + rect(v.r) + " " + rgba(v.tint);
            },
            [](const shape::Text& v) {
                return "text" + points({v.pos}) + " size=" + std::to_string(v.size) + " " +
                       rgba(v.c) + " \"" + v.utf8 + "\"";
            },
            [](const shape::PushClip& v) { return "push_clip " + rect(v.r); },
            [](const shape::PopClip&) { return std::string("pop_clip"); },
        },
        s);
}

// The stack starts with the initial clip, which pop_clip never removes.
RecordingPainter::RecordingPainter(Rect initial_clip) : clips_{initial_clip} {}

// The largest finite float in every direction, for a recorder that should clip nothing.
Rect RecordingPainter::everything() {
    constexpr float big = std::numeric_limits<float>::max();
    return {-big, -big, big, big};
}

void RecordingPainter::fill_rect(Rect r, float radius, Rgba c) {
    shapes.emplace_back(shape::FillRect{r, radius, c});
}

void RecordingPainter::stroke_rect(Rect r, float radius, float width, StrokeSide side, Rgba c) {
    shapes.emplace_back(shape::StrokeRect{r, radius, width, side, c});
}

void RecordingPainter::fill_circle(Vec2 centre, float radius, Rgba c) {
    shapes.emplace_back(shape::FillCircle{centre, radius, c});
}

void RecordingPainter::fill_convex(std::span<const Vec2> points, Rgba c) {
    // The points are copied, because callers reuse their buffer between calls.
    shapes.emplace_back(shape::FillConvex{std::vector<Vec2>(points.begin(), points.end()), c});
}

void RecordingPainter::polyline(std::span<const Vec2> points, bool closed, float width, Rgba c) {
    shapes.emplace_back(
        shape::Polyline{std::vector<Vec2>(points.begin(), points.end()), closed, width, c});
}

void RecordingPainter::line(Vec2 a, Vec2 b, float width, Rgba c) {
    shapes.emplace_back(shape::Line{a, b, width, c});
}

void RecordingPainter::gradient_rect(Rect r, Rgba tl, Rgba tr, Rgba br, Rgba bl) {
    shapes.emplace_back(shape::GradientRect{r, tl, tr, br, bl});
}

void RecordingPainter::image(TextureId tex, Rect r, Vec2 uv0, Vec2 uv1, Rgba tint) {
    shapes.emplace_back(shape::Image{tex, r, uv0, uv1, tint});
}

void RecordingPainter::text(Vec2 pos, TextAnchor anchor, Font font, float size, Rgba c,
                            std::string_view utf8) {
    // Copied, as the view need not outlive the call.
    shapes.emplace_back(shape::Text{pos, anchor, font, size, c, std::string(utf8)});
}

// The PushClip shape is recorded whatever the intersection: with [0,0 - 100,50] current, pushing
// [80,40 - 200,90] leaves [80,40 - 100,50].
void RecordingPainter::push_clip(Rect r) {
    shapes.emplace_back(shape::PushClip{r});
    const Rect& cur = clips_.back();
    Rect n{std::max(cur.x0, r.x0), std::max(cur.y0, r.y0), std::min(cur.x1, r.x1),
           std::min(cur.y1, r.y1)};
    // An empty intersection stays empty rather than turning inside out.
    n.x1 = std::max(n.x1, n.x0);
    // Disjoint pushes end at zero size: [120,0 - 150,10] against [0,0 - 100,50] gives x0 120 and
    // x1 100, raised to 120.
    n.y1 = std::max(n.y1, n.y0);
    clips_.push_back(n);
}

void RecordingPainter::pop_clip() {
    shapes.emplace_back(shape::PopClip{});
    // The pop is always recorded, but the initial clip stays, so extra pops leave clip() at it.
    if (clips_.size() > 1) clips_.pop_back();
}

Rect RecordingPainter::clip() const { return clips_.back(); }

}  // namespace hr::gfx
