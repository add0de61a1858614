#include "shell/redraw_memo.h"

#include "shell/presenter.h"
#include "shell/render_backend.h"

namespace hr::shell {

std::optional<PixelRect> RedrawMemo::find(const FrameDamage::Digest& digest, int width, int height) const {
    auto it = places_.find(digest);
    if (it == places_.end()) return std::nullopt;
    const PixelRect& p = it->second;
    if (p.x1 - p.x0 != width || p.y1 - p.y0 != height) return std::nullopt;
    return p;
}

std::optional<PixelRect> RedrawMemo::place(const FrameDamage::Digest& digest, int width, int height) {
    if (width <= 0 || height <= 0 || width > ATLAS_WIDTH || height > ATLAS_HEIGHT ||
        (long long)width * height > MAX_AREA)
        return std::nullopt;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The first row of this height with room; rows are as high as what they hold.
        for (Row& row : rows_)
            if (row.height == height && row.x + width <= ATLAS_WIDTH) {
                const PixelRect p{row.x, row.y, row.x + width, row.y + height};
                row.x += width;
                return places_[digest] = p;
            }
        if (top_ + height <= ATLAS_HEIGHT) {
            rows_.push_back({top_, height, width});
            top_ += height;
            return places_[digest] = PixelRect{0, rows_.back().y, width, rows_.back().y + height};
        }
        clear();
    }
    return std::nullopt;
}

void RedrawMemo::clear() {
    rows_.clear();
    places_.clear();
    top_ = 0;
}

bool redraw_damage(RenderBackend& renderer, FrameDamage& damage, RedrawMemo* memo, const ImDrawData& data,
                   int height) {
    const Projection& projection = renderer.projection();
    if (memo) memo->loaded_ = 0;
    if (!damage.pick(data, projection)) return false;
    const std::span<const PixelRect> rects = damage.rects();
    const std::span<const FrameDamage::Digest> digests = damage.digests();
    bool back[FrameDamage::MAX_RECTS] = {};  // copied back from the memo
    std::optional<PixelRect> found[FrameDamage::MAX_RECTS];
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
    ImDrawData* part = damage.emit(data, projection, std::span<const bool>(back, rects.size()));
    if (!part) return false;
    for (std::size_t r = 0; r < rects.size(); ++r)
        if (back[r]) {
            renderer.memo_load(*found[r], rects[r], height);
            ++memo->loaded_;
        }
    if (to_draw == 0) return true;
    renderer.clear_rects(std::span<const PixelRect>(drawn, to_draw), height, CLEAR_COLOUR);
    renderer.render(part);
    if (!memo_on) return true;
    for (std::size_t r = 0; r < rects.size(); ++r) {
        if (back[r]) continue;
        const PixelRect& d = rects[r];
        if (const auto place = memo->place(digests[r], d.x1 - d.x0, d.y1 - d.y0))
            renderer.memo_store(d, height, *place);
    }
    return true;
}

}  // namespace hr::shell
