/*
 * Tests for the dot-matrix face, which draws a digit as a 5 by 7 grid of circles. Each unlit cell
 * is one dim circle; each lit cell is a halo circle followed by a lit core. The tests recognise
 * cell kinds by colour (halo 0.16, light 0.12, dim 0.075) or by radius, and read the grid back in
 * drawing order: row by row from the top, left to right. They also check that dot_pitch fits the
 * grid to the box and centres it both ways.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "faces/dot_matrix.h"
#include "gfx/recording_painter.h"

namespace hr {
namespace {

using gfx::RecordingPainter;
using gfx::Rect;
namespace shape = gfx::shape;

TEST(DotMatrix, LitDotCountsAndColours) {
    const FaceColours k{{90, 255, 60}};
    struct Case {
        int digit;
        std::size_t lit;
    };
    // Every digit paints 35 cells, plus one extra halo per lit cell, so the shape count is 35 +
    // lit.
    for (const Case& c : {Case{8, 17}, Case{1, 10}, Case{0, 19}}) {
        RecordingPainter p;
        paint_dot_matrix(p, {U'0', {0, 0, 50, 89}}, c.digit, k);
        std::size_t halos = 0, lit = 0, unlit = 0;
        for (const auto* d : p.all<shape::FillCircle>()) {
            halos += d->c == k.halo(0.16f);
            lit += d->c == k.light(0.12f);
            unlit += d->c == k.dim(0.075f);
        }
        EXPECT_EQ(lit, c.lit) << c.digit;
        EXPECT_EQ(halos, c.lit) << c.digit;
        EXPECT_EQ(unlit, 35 - c.lit) << c.digit;
        EXPECT_EQ(p.shapes.size(), 35 + c.lit) << c.digit;
    }
}

TEST(DotMatrix, GridIsCentredEitherWay) {
    struct Case {
        const char* name;
        Rect box;
        float pitch, first_x, first_y;
    };
    // Pitch is the smaller of width / 5 and height / 7, and cell centres start half a pitch in.
    // Tall case: 50 / 5 = 10, and the 70-high grid leaves 30 spare rows, so first_y = 15 + 5 = 20.
    // Layout digit case: 40 / 5 = 8 beats 71.43 / 7, and the 56-high grid leaves 7.71 at each end,
    // so first_y = 30 + 7.71 + 4.
    const Case cases[] = {
        {"tall: width-limited", {0, 0, 50, 100}, 10, 5, 20},
        {"wide: height-limited", {0, 0, 100, 70}, 10, 30, 5},
        {"layout digit", {200, 30, 240, 101.4286f}, 8, 204, 41.7143f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(dot_pitch(c.box), c.pitch, 1e-4);
        RecordingPainter p;
        paint_dot_matrix(p, {U'8', c.box}, 8, FaceColours{{255, 255, 255}});
        // Cells row by row from the top, left to right; lit cells draw their halo first.
        std::vector<const shape::FillCircle*> cells;
        const float r = 0.39f * c.pitch;
        for (const auto* d : p.all<shape::FillCircle>()) {
            // Cells have radius 0.39 pitch and halos 1.42 times that, so radius alone separates
            // them.
            if (std::fabs(d->radius - r) < 1e-4f) {
                cells.push_back(d);
            } else {
                EXPECT_NEAR(d->radius, 1.42f * r, 1e-4);
            }
        }
        ASSERT_EQ(cells.size(), 35u);
        for (int i = 0; i < 7; ++i)
            for (int col = 0; col < 5; ++col) {
                const auto* d = cells[static_cast<std::size_t>(i * 5 + col)];
                EXPECT_NEAR(d->centre.x, c.first_x + col * c.pitch, 1e-3);
                EXPECT_NEAR(d->centre.y, c.first_y + i * c.pitch, 1e-3);
            }
        // Equal room on both sides of the grid, both ways.
        const float last_x = c.first_x + 4 * c.pitch, last_y = c.first_y + 6 * c.pitch;
        EXPECT_NEAR(c.first_x - c.box.x0, c.box.x1 - last_x, 1e-3);
        EXPECT_NEAR(c.first_y - c.box.y0, c.box.y1 - last_y, 1e-3);
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // With a NaN height only the width term counts: 50 / 5 = 10.
    EXPECT_FLOAT_EQ(dot_pitch({0, nan, 50, nan}), 10);
}

TEST(DotMatrix, LitCellsFollowTheFont) {
    // Digit 4 is lopsided, so a mirrored or shifted grid shows: rows 02, 12 and 1F.
    RecordingPainter p;
    const FaceColours k{{200, 40, 40}};
    paint_dot_matrix(p, {U'4', {0, 0, 50, 70}}, 4, k);
    std::vector<std::string> rows(7);
    int cell = 0;
    for (const auto* d : p.all<shape::FillCircle>()) {
        if (d->c == k.halo(0.16f)) continue;
        // rows.at throws if more than 35 cells are painted, rather than writing past the seven
        // rows.
        rows.at(static_cast<std::size_t>(cell++ / 5)) += d->c == k.light(0.12f) ? '#' : '.';
    }
    EXPECT_EQ(cell, 35);
    EXPECT_EQ(rows[0], "...#.");
    EXPECT_EQ(rows[3], "#..#.");
    EXPECT_EQ(rows[4], "#####");
}

TEST(DotMatrix, EveryDigitPaintsItsFontRows) {
    // Seven rows per digit, top first; 0x10 is the left column.
    const std::uint8_t rows[10][7] = {
        {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
        {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
        {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
        {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
        {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
    };
    const FaceColours k{{200, 40, 40}};
    for (int digit = 0; digit < 10; ++digit) {
        RecordingPainter p;
        paint_dot_matrix(p, {U'0', {0, 0, 50, 70}}, digit, k);
        // The lit cells, row by row, read back from the painted dots.
        std::uint8_t got[7] = {};
        int cell = 0;
        for (const auto* d : p.all<shape::FillCircle>()) {
            if (d->c == k.halo(0.16f)) continue;
            if (d->c == k.light(0.12f))
                got[cell / 5] |= static_cast<std::uint8_t>(0x10 >> (cell % 5));
            ++cell;
        }
        ASSERT_EQ(cell, 35) << digit;
        for (int i = 0; i < 7; ++i) {
            EXPECT_EQ(got[i], rows[digit][i]) << "digit " << digit << " row " << i;
            // The exported DOT_FONT must agree with the same table, not only the painted output.
            EXPECT_EQ(DOT_FONT[static_cast<std::size_t>(digit)][static_cast<std::size_t>(i)],
                      rows[digit][i])
                << "digit " << digit << " row " << i;
        }
    }
}

}  // namespace
}  // namespace hr
