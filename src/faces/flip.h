#pragma once
// Flip-card digits: a dark card with a darker lower half, the digit in the
// monospace font and a split line across the middle.
#include "faces/face_colours.h"
#include "faces/glyphs.h"
#include "gfx/painter.h"

namespace hr {

void paint_flip(gfx::Painter& p, const GlyphBox& box, int digit, const FaceColours& colours);

}  // namespace hr
