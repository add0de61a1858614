#pragma once
// Rectangles redrawn before, kept aside by the digest of what drew them
// (FrameDamage::Digest) in an atlas of the renderer's. Under a software
// renderer the same few rectangles come back again and again (a clock's last
// digits, each with the ten figures it shows): copying one back costs a copy,
// drawing it again costs every triangle over it, and a glowing tube has
// thousands. Equal digests mean equal pixels, so what comes back is what
// drawing would give.
//
// RedrawMemo is the bookkeeping: rows of places in the atlas, each as high as
// what it holds. The atlas starts low and doubles in height as rows come
// (emptied each time: the renderer makes it anew); at its full height, the
// adjacent rows used least lately, as few as make room, are emptied.
// redraw_damage() puts it to work for a presenter.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include <imgui.h>

#include "shell/present/frame_damage.h"

namespace hr::shell {

class RenderBackend;

class RedrawMemo {
public:
    // A rack of one clock fills a few hundred rows of pixels; twelve in full
    // screen fill the whole height.
    static constexpr int ATLAS_WIDTH = 2048, ATLAS_HEIGHT = 4096, FIRST_HEIGHT = 512;

    explicit RedrawMemo(int first_height = FIRST_HEIGHT) : height_(first_height) {}
    // Larger rectangles are drawn each time: they come back seldom and would
    // crowd out the small ones.
    static constexpr long long MAX_AREA = 256 * 256;

    // Where the pixels of a rectangle of this digest and size are, when they
    // are here; a find counts as a use.
    std::optional<PixelRect> find(const FrameDamage::Digest& digest, int width, int height);
    // A place for them. When the atlas is full, the adjacent rows of places
    // used least lately, as few as are high enough together, are emptied for
    // it. None for a rectangle larger than MAX_AREA.
    std::optional<PixelRect> place(const FrameDamage::Digest& digest, int width, int height);
    // Uses from here on are later than those before (once a frame).
    void next_frame() { ++now_; }
    void clear();
    std::size_t size() const { return places_.size(); }
    // The atlas's height as far as it has grown; its width is always ATLAS_WIDTH.
    int atlas_height() const { return height_; }
    // Rectangles copied back by the last redraw_damage() (for tests).
    int loaded() const { return loaded_; }
    // The renderer's target that holds the atlas (render_backend.h), 0 for
    // none yet; given up to its owner, who drops it.
    int take_target() { return std::exchange(target_, 0); }

private:
    struct DigestHash {
        std::size_t operator()(const FrameDamage::Digest& d) const { return std::size_t(d.a ^ (d.b >> 7)); }
    };
    struct Row {
        int y, height, x;  // x: where the next place starts
        std::uint64_t used = 0;
        std::vector<FrameDamage::Digest> held;
    };
    struct Place {
        PixelRect rect;
        std::size_t row;
    };
    std::optional<PixelRect> put(std::size_t row, const FrameDamage::Digest& digest, int width, int height);

    // In the order of y; a row's band reaches up to the next row (above a row
    // made lower when emptied, or rows of height 0 left by a join).
    std::vector<Row> rows_;
    int top_ = 0;  // where the next row starts
    int height_;
    std::uint64_t now_ = 1;
    int loaded_ = 0;
    int target_ = 0;
    friend bool redraw_damage(RenderBackend&, FrameDamage&, RedrawMemo*, const ImDrawData&, int);
    std::unordered_map<FrameDamage::Digest, Place, DigestHash> places_;
};

// Redraws damage's rectangles over a back buffer that holds the last frame,
// height pixels high: those in the memo are copied back, the others cleared,
// drawn from data (which damage was last updated with) and kept in the memo.
// False when it could not say what to draw; then nothing was drawn.
bool redraw_damage(RenderBackend& renderer, FrameDamage& damage, RedrawMemo* memo, const ImDrawData& data,
                   int height);

}  // namespace hr::shell
