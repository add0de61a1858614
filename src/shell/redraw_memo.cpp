/*
 * Keeps rectangles drawn before in a fixed-height atlas of the renderer's, keyed by the digest of
 * what drew them. find returns a place only for a matching digest and size, and marks its row used
 * this frame. place files new rectangles into rows of equal height: first into a row with room,
 * then into a new row at top_, then into the least lately used row that is tall enough, and as a
 * last resort into an emptied memo. redraw_damage copies memo hits back into the back buffer,
 * clears and renders the rest, then stores them.
 */
#include "shell/redraw_memo.h"

#include "shell/presenter.h"
#include "shell/render_backend.h"

namespace hr::shell {

std::optional<PixelRect> RedrawMemo::find(const FrameDamage::Digest& digest, int width, int height) {
    auto it = places_.find(digest);
    if (it == places_.end()) return std::nullopt;
    const PixelRect& p = it->second.rect;
    // A digest found at another size is not used, because the copy back moves pixels one to one.
    if (p.x1 - p.x0 != width || p.y1 - p.y0 != height) return std::nullopt;
    rows_[it->second.row].used = now_;
    return p;
}

std::optional<PixelRect> RedrawMemo::put(std::size_t row, const FrameDamage::Digest& digest, int width, int height) {
    Row& r = rows_[row];
    const PixelRect p{r.x, r.y, r.x + width, r.y + height};
    r.x += width;
    r.used = now_;
    r.held.push_back(digest);
    places_.insert_or_assign(digest, Place{p, row});
    return p;
}

std::optional<PixelRect> RedrawMemo::place(const FrameDamage::Digest& digest, int width, int height) {
    if (width <= 0 || height <= 0 || width > ATLAS_WIDTH || height > ATLAS_HEIGHT ||
        (long long)width * height > MAX_AREA)
        return std::nullopt;
    // The first row of this height with room; rows are as high as what they hold.
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].height == height && rows_[i].x + width <= ATLAS_WIDTH) return put(i, digest, width, height);
    // top_ only grows until clear(), so rows are laid from y 0 upward in the order they were made.
    if (top_ + height <= ATLAS_HEIGHT) {
        rows_.push_back(Row{top_, height, 0, 0, {}});
        top_ += height;
        return put(rows_.size() - 1, digest, width, height);
    }
    // Full: the row used least lately, of those high enough, starts again
    // empty and this high (what is left of it above stays unused until then).
    std::size_t oldest = rows_.size();
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].height >= height && (oldest == rows_.size() || rows_[i].used < rows_[oldest].used)) oldest = i;
    // No row is tall enough. clear() empties everything, and since height ≤ ATLAS_HEIGHT was
    // checked, the retry opens a row at y 0, so the recursion ends after one step.
    if (oldest == rows_.size()) {
        clear();
        return place(digest, width, height);
    }
    Row& r = rows_[oldest];
    for (const FrameDamage::Digest& d : r.held) {
        auto it = places_.find(d);
        // A digest is dropped only if its place is still in this row; a later place elsewhere for
        // the same digest must survive.
        if (it != places_.end() && it->second.row == oldest) places_.erase(it);
    }
    r.held.clear();
    r.x = 0;
    r.height = height;
    return put(oldest, digest, width, height);
}

void RedrawMemo::clear() {
    rows_.clear();
    places_.clear();
    top_ = 0;
}

bool redraw_damage(RenderBackend& renderer, FrameDamage& damage, RedrawMemo* memo, const ImDrawData& data,
                   int height) {
    const Projection& projection = renderer.projection();
    if (memo) {
        memo->loaded_ = 0;
        memo->next_frame();
    }
    if (!damage.pick(data, projection)) return false;
    const std::span<const PixelRect> rects = damage.rects();
    const std::span<const FrameDamage::Digest> digests = damage.digests();
    bool back[FrameDamage::MAX_RECTS] = {};  // copied back from the memo
    std::optional<PixelRect> found[FrameDamage::MAX_RECTS];
    // When the renderer cannot hold the atlas, every place is forgotten, so none is trusted once
    // it can again.
    const bool memo_on = memo && renderer.memo_ready(RedrawMemo::ATLAS_WIDTH, RedrawMemo::ATLAS_HEIGHT);
    if (memo && !memo_on) memo->clear();
    PixelRect drawn[FrameDamage::MAX_RECTS];
    std::size_t to_draw = 0;
    for (std::size_t r = 0; r < rects.size(); ++r) {
        const PixelRect& d = rects[r];
        if (memo_on) found[r] = memo->find(digests[r], d.x1 - d.x0, d.y1 - d.y0);
        back[r] = found[r].has_value();
        if (!back[r]) drawn[to_draw++] = d;
    }
    // A null result means nothing has been cleared, loaded or drawn yet, which keeps the header's
    // promise for false.
    ImDrawData* part = damage.emit(data, projection, std::span<const bool>(back, rects.size()));
    if (!part) return false;
    for (std::size_t r = 0; r < rects.size(); ++r)
        if (back[r]) {
            // back[r] is true only when memo_on, so memo is non-null here.
            renderer.memo_load(*found[r], rects[r], height);
            ++memo->loaded_;
        }
    // Every rectangle came from the memo, leaving nothing to clear, render or store.
    if (to_draw == 0) return true;
    renderer.clear_rects(std::span<const PixelRect>(drawn, to_draw), height, CLEAR_COLOUR);
    renderer.render(part);
    if (!memo_on) return true;
    // Stores follow render so that the atlas takes finished pixels. A place may empty a row whose
    // rectangle was loaded this frame, which is harmless since its pixels were already copied.
    for (std::size_t r = 0; r < rects.size(); ++r) {
        if (back[r]) continue;
        const PixelRect& d = rects[r];
        if (const auto place = memo->place(digests[r], d.x1 - d.x0, d.y1 - d.y0))
            renderer.memo_store(d, height, *place);
    }
    return true;
}

}  // namespace hr::shell
