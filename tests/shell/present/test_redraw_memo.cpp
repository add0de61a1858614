// The memo of redrawn rectangles: its places in the atlas, and a presenter's
// redraw that copies back what it drew before instead of drawing it again.
#include <imgui.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "shell/paint/headless_host.h"
#include "shell/present/redraw_memo.h"
#include "shell/render/render_backend.h"
#include "shell/support/stub_renderer.h"

namespace hr::shell {
namespace {

FrameDamage::Digest digest(std::uint64_t n) { return {n, ~n}; }

TEST(RedrawMemo, PlacesRowsByHeightNeverOverlapAndTheRowUsedLeastLatelyMakesRoom) {
    RedrawMemo memo(RedrawMemo::ATLAS_HEIGHT);
    EXPECT_FALSE(memo.find(digest(1), 32, 48));
    const auto a = memo.place(digest(1), 32, 48);
    const auto b = memo.place(digest(2), 48, 48);
    const auto c = memo.place(digest(3), 32, 64);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(*a, (PixelRect{0, 0, 32, 48}));
    EXPECT_EQ(*b, (PixelRect{32, 0, 80, 48}));  // the same row
    EXPECT_EQ(*c, (PixelRect{0, 48, 32, 112}));  // a row of its own height
    EXPECT_EQ(memo.find(digest(1), 32, 48), a);
    EXPECT_FALSE(memo.find(digest(1), 32, 47)) << "another size is another rectangle";
    EXPECT_FALSE(memo.find(digest(4), 32, 48));

    // Too large for the atlas, or larger than is worth keeping: not placed.
    EXPECT_FALSE(memo.place(digest(5), RedrawMemo::ATLAS_WIDTH + 1, 16));
    EXPECT_FALSE(memo.place(digest(6), 512, 512));
    EXPECT_FALSE(memo.place(digest(7), 0, 16));

    // Filled row by row; then the row used least lately makes room.
    memo.clear();
    constexpr int per_row = RedrawMemo::ATLAS_WIDTH / 256, rows = RedrawMemo::ATLAS_HEIGHT / 256;
    std::vector<PixelRect> places;
    for (int n = 0; n < per_row * rows; ++n) {
        const auto p = memo.place(digest(100 + std::uint64_t(n)), 256, 256);
        ASSERT_TRUE(p);
        for (const PixelRect& q : places) ASSERT_TRUE(intersect(*p, q).empty());
        EXPECT_LE(p->x1, RedrawMemo::ATLAS_WIDTH);
        EXPECT_LE(p->y1, RedrawMemo::ATLAS_HEIGHT);
        places.push_back(*p);
        if (n % per_row == per_row - 1) memo.next_frame();  // one row a frame
    }
    EXPECT_EQ(memo.size(), std::size_t(per_row * rows));
    memo.next_frame();
    EXPECT_TRUE(memo.find(digest(100), 256, 256));  // the first row is used again
    const auto next = memo.place(digest(900), 256, 256);
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, (PixelRect{0, 256, 256, 512})) << "the second row was used least lately";
    EXPECT_EQ(memo.size(), std::size_t(per_row * rows - per_row + 1));
    EXPECT_TRUE(memo.find(digest(100), 256, 256));
    EXPECT_FALSE(memo.find(digest(100 + per_row), 256, 256));
    EXPECT_TRUE(memo.find(digest(100 + 2 * per_row), 256, 256));
    EXPECT_EQ(memo.find(digest(900), 256, 256), next);
    // Higher than every row: the two adjacent rows used least lately (the
    // fourth and fifth: the first three were used just now) make room
    // together, and nothing else is lost.
    const auto tall = memo.place(digest(901), 200, 257);
    ASSERT_TRUE(tall);
    EXPECT_EQ(*tall, (PixelRect{0, 768, 200, 1025}));
    EXPECT_EQ(memo.size(), std::size_t(per_row * rows - per_row + 1 - 2 * per_row + 1));
    EXPECT_TRUE(memo.find(digest(100), 256, 256));
    EXPECT_TRUE(memo.find(digest(900), 256, 256));
    EXPECT_TRUE(memo.find(digest(100 + 2 * per_row), 256, 256));
    EXPECT_FALSE(memo.find(digest(100 + 3 * per_row), 256, 256));
    EXPECT_FALSE(memo.find(digest(100 + 5 * per_row - 1), 256, 256));
    EXPECT_TRUE(memo.find(digest(100 + 5 * per_row), 256, 256));
    // The joined band is one row now, of the new height.
    EXPECT_EQ(memo.place(digest(902), 200, 257), (PixelRect{200, 768, 400, 1025}));
}

// Places of many sizes, the atlas full many times over: what the memo holds
// is always inside the atlas and never overlaps.
struct Held {
    std::uint64_t id;
    int width, height;
};

// Empty when every rectangle the memo can still find lies inside the atlas
// and apart from the others; else what is wrong. Looked up in a copy, so the
// check counts as no use.
std::string overlap_in(const RedrawMemo& memo, const std::vector<Held>& placed) {
    RedrawMemo probe = memo;
    std::vector<PixelRect> held;
    for (const Held& h : placed)
        if (const auto p = probe.find(digest(h.id), h.width, h.height)) held.push_back(*p);
    if (held.size() != memo.size()) return "finds " + std::to_string(held.size()) + " of " + std::to_string(memo.size());
    for (std::size_t i = 0; i < held.size(); ++i) {
        const PixelRect& r = held[i];
        if (r.x0 < 0 || r.y0 < 0 || r.x1 > RedrawMemo::ATLAS_WIDTH || r.y1 > memo.atlas_height())
            return "outside the atlas: y " + std::to_string(r.y0) + "-" + std::to_string(r.y1);
        for (std::size_t j = 0; j < i; ++j)
            if (!intersect(r, held[j]).empty())
                return "y " + std::to_string(r.y0) + "-" + std::to_string(r.y1) + " over y " +
                       std::to_string(held[j].y0) + "-" + std::to_string(held[j].y1);
    }
    return "";
}

TEST(RedrawMemo, ManySizesNeverOverlap) {
  for (int first_height : {RedrawMemo::FIRST_HEIGHT, RedrawMemo::ATLAS_HEIGHT}) {
    SCOPED_TRACE(first_height);
    RedrawMemo memo(first_height);
    std::uint64_t seed = 12345;
    auto next = [&](int n) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return int((seed >> 33) % std::uint64_t(n));
    };
    std::vector<Held> placed;
    for (std::uint64_t id = 1; id <= 6000; ++id) {
        const int width = 8 + next(120), height = 8 * (1 + next(24));
        ASSERT_TRUE(memo.place(digest(id), width, height));
        placed.push_back({id, width, height});
        // The newest rectangles are used every frame, as a clock's last digits are.
        for (std::size_t k = placed.size() > 20 ? placed.size() - 20 : 0; k < placed.size(); ++k)
            memo.find(digest(placed[k].id), placed[k].width, placed[k].height);
        memo.next_frame();
        ASSERT_EQ(overlap_in(memo, placed), "") << "after place " << id;
    }
    EXPECT_GT(memo.size(), 100u) << "a full atlas keeps most of what it held";
    EXPECT_EQ(memo.atlas_height(), RedrawMemo::ATLAS_HEIGHT);
  }
}

// The atlas starts low and doubles as rows come, each time made anew with
// nothing in it, up to its full height; there the least used rows make room.
TEST(RedrawMemo, TheAtlasGrowsAsRowsComeAndThenMakesRoom) {
    RedrawMemo memo;
    EXPECT_EQ(memo.atlas_height(), 512);
    // Rows of one rectangle each (a row holds one height): 200, 199, ... high.
    std::vector<int> grew_to;
    int top = 0, capacity = 512;
    for (std::uint64_t id = 1; id <= 60; ++id) {
        const int h = 201 - int(id);
        const auto p = memo.place(digest(id), 64, h);
        ASSERT_TRUE(p);
        memo.next_frame();
        if (memo.atlas_height() != capacity) {
            ASSERT_GT(top + h, capacity) << "grown only when the next row did not fit";
            capacity = memo.atlas_height();
            grew_to.push_back(capacity);
            EXPECT_EQ(p->y0, 0);
            EXPECT_EQ(memo.size(), 1u) << "what the smaller atlas held is gone";
            EXPECT_FALSE(memo.find(digest(id - 1), 64, h + 1));
            top = h;
        } else if (capacity < RedrawMemo::ATLAS_HEIGHT) {
            EXPECT_EQ(p->y0, top);
            top += h;
        }
    }
    EXPECT_EQ(grew_to, (std::vector<int>{1024, 2048, 4096}));
    // At full height rows are emptied instead: most of what is held stays.
    EXPECT_GT(memo.size(), 10u);
    // A rectangle taller than the atlas so far grows it far enough at once.
    RedrawMemo tall;
    ASSERT_TRUE(tall.place(digest(1), 16, 1500));
    EXPECT_EQ(tall.atlas_height(), 2048);
}

// Rows emptied up to the atlas's top: what comes after them is placed where
// nothing held lies. Before, the joined row kept a band up to the top while
// the next row went in below it, and a taller rectangle in that row then
// covered one still held.
TEST(RedrawMemo, RowsEmptiedUpToTheTopLeaveNoPlaceOverAnotherHeldOne) {
    RedrawMemo memo(RedrawMemo::ATLAS_HEIGHT);
    std::vector<Held> placed;
    std::uint64_t id = 0;
    auto place = [&](int count, int width, int height) {
        for (int k = 0; k < count; ++k) {
            ASSERT_TRUE(memo.place(digest(++id), width, height));
            placed.push_back({id, width, height});
            ASSERT_EQ(overlap_in(memo, placed), "") << width << " x " << height;
        }
        memo.next_frame();
    };
    // The lowest fifteen rows are used every frame: the top ones make room.
    auto use_lowest_rows = [&] {
        for (std::uint64_t n = 1; n <= 15 * 8; ++n) memo.find(digest(n), 256, 240);
        memo.next_frame();
    };
    place(16 * 8, 256, 240);  // rows up to y 3840
    place(8, 256, 176);       // and up to 4016
    use_lowest_rows();
    place(1, 128, 480);  // the last two rows, from y 3600, make room
    use_lowest_rows();
    place(1, 256, 16);
    use_lowest_rows();
    memo.find(digest(id), 256, 16);
    memo.next_frame();
    place(1, 128, 496);  // the 480 row is the one used least lately
    const auto small = RedrawMemo(memo).find(digest(id - 1), 256, 16);
    EXPECT_TRUE(small) << "the 256 x 16, used a frame ago, is still held";
}

// Records what a presenter asks of it.
class RecordingRenderer final : public test::StubRenderer {
public:
    void render(ImDrawData* data) override { triangles += data->TotalIdxCount / 3; }
    void clear_rects(std::span<const PixelRect> rects, int, const float*) override {
        cleared.insert(cleared.end(), rects.begin(), rects.end());
    }
    // One target, the memo's atlas; its pixels stay while its size does.
    int make_target(int, int width, int height, bool& fresh) override {
        if (!has_memo || width <= 0 || height <= 0) return 0;
        fresh = width != width_ || height != height_;
        width_ = width, height_ = height;
        return 1;
    }
    void copy_to_target(int target, std::span<const TargetCopy> copies, int) override {
        EXPECT_EQ(target, 1);
        for (const TargetCopy& c : copies) stored.push_back({c.back, c.target});
    }
    void copy_from_target(int target, std::span<const TargetCopy> copies, int) override {
        if (!copies.empty()) {
            EXPECT_EQ(target, 1);
        }
        for (const TargetCopy& c : copies) loaded.push_back({c.back, c.target});
    }

    void reset() {
        triangles = 0;
        cleared.clear();
        stored.clear();
        loaded.clear();
    }
    struct Copy {
        PixelRect back, place;
    };
    bool has_memo = true;
    int width_ = 0, height_ = 0;
    int triangles = 0;
    std::vector<PixelRect> cleared;
    std::vector<Copy> stored, loaded;
};

class Redraw : public ::testing::Test {
protected:
    static constexpr int W = 640, H = 200;
    Redraw() : host(options()) {}
    static HeadlessHost::Options options() {
        HeadlessHost::Options o;
        o.inner_size = {W, H};
        o.min_inner_size = {W, H};
        return o;
    }
    // A digit (a box of its colour) and a background that never changes.
    bool frame(int digit) {
        host.begin_frame();
        {
            auto p = host.painter(ImGui::GetBackgroundDrawList());
            p->fill_rect({0, 0, float(W), float(H)}, 0, {20, 20, 20, 255});
            p->fill_rect({300, 60, 330, 110}, 0, {std::uint8_t(25 * digit), 100, 0, 255});
        }
        ImDrawData* d = host.end_frame();
        damage.update(*d, &host.marks(), renderer.projection(), W, H);
        renderer.reset();
        return redraw_damage(renderer, damage, &memo, *d, H);
    }

    HeadlessHost host;
    FrameDamage damage;
    RedrawMemo memo;
    RecordingRenderer renderer;
};

TEST_F(Redraw, WhatWasDrawnBeforeComesBackFromTheMemoAndIsNotDrawnAgain) {
    EXPECT_FALSE(frame(0)) << "the first frame is whole";
    // 1 and 2 are drawn once each over the digit's rectangle, then come back.
    ASSERT_TRUE(frame(1));
    ASSERT_EQ(damage.rects().size(), 1u);
    const PixelRect r = damage.rects()[0];
    EXPECT_EQ(renderer.triangles, 4) << "the background and the digit over the rectangle";
    ASSERT_EQ(renderer.stored.size(), 1u);
    EXPECT_EQ(renderer.stored[0].back, r);
    const PixelRect place_of_one = renderer.stored[0].place;
    ASSERT_TRUE(frame(2));
    ASSERT_EQ(renderer.stored.size(), 1u);
    EXPECT_TRUE(renderer.loaded.empty());
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(frame(1 + k % 2));
        EXPECT_EQ(renderer.triangles, 0);
        EXPECT_TRUE(renderer.cleared.empty());
        EXPECT_TRUE(renderer.stored.empty());
        ASSERT_EQ(renderer.loaded.size(), 1u);
        EXPECT_EQ(renderer.loaded[0].back, r);
        if (k % 2 == 0) {
            EXPECT_EQ(renderer.loaded[0].place, place_of_one);
        }
    }
    // Another digit is drawn, then kept.
    ASSERT_TRUE(frame(7));
    EXPECT_GT(renderer.triangles, 0);
    EXPECT_EQ(renderer.stored.size(), 1u);
    EXPECT_TRUE(renderer.loaded.empty());

    // A renderer without the atlas draws every time.
    renderer.has_memo = false;
    ASSERT_TRUE(frame(2));
    EXPECT_GT(renderer.triangles, 0);
    EXPECT_TRUE(renderer.loaded.empty());
    EXPECT_TRUE(renderer.stored.empty());
}

}  // namespace
}  // namespace hr::shell
