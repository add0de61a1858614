#include "shell/present/redraw_memo.h"

#include <algorithm>

#include "shell/present/presenter.h"
#include "shell/render/render_backend.h"

namespace hr::shell {

std::optional<PixelRect> RedrawMemo::find(const FrameDamage::Digest& digest, int width, int height) {
    auto it = places_.find(digest);
    if (it == places_.end()) return std::nullopt;
    const PixelRect& p = it->second.rect;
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
    if (top_ + height > height_ && height_ < ATLAS_HEIGHT) {
        // Grown, the atlas is made anew: what it held is gone.
        clear();
        do
            height_ = std::min(height_ * 2, ATLAS_HEIGHT);
        while (height_ < height);
    }
    if (top_ + height <= height_) {
        rows_.push_back(Row{top_, height, 0, 0, {}});
        top_ += height;
        return put(rows_.size() - 1, digest, width, height);
    }
    // Full: the rows used least lately make room, as few as are high enough
    // together (a row's band reaches up to the next row). A taller rectangle
    // than any row so costs a few old rows, not everything kept. The first row
    // stays at 0 and the last band reaches the top, so some run of rows is
    // always high enough.
    auto band_end = [&](std::size_t i) { return i + 1 < rows_.size() ? rows_[i + 1].y : height_; };
    std::size_t first = rows_.size(), last = 0;
    std::uint64_t newest_use = 0;  // of the rows chosen
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        std::uint64_t used = 0;
        for (std::size_t j = i; j < rows_.size(); ++j) {
            used = std::max(used, rows_[j].used);
            const bool chosen = first < rows_.size();
            if (chosen && (used > newest_use || (used == newest_use && j - i >= last - first))) break;
            if (band_end(j) - rows_[i].y >= height) {
                first = i;
                last = j;
                newest_use = used;
                break;
            }
        }
    }
    for (std::size_t i = first; i <= last; ++i) {
        for (const FrameDamage::Digest& d : rows_[i].held) {
            auto it = places_.find(d);
            if (it != places_.end() && it->second.row == i) places_.erase(it);
        }
        rows_[i].held.clear();
        rows_[i].x = 0;
        rows_[i].used = 0;
    }
    // The first row takes the band; the others stay as empty rows at its end,
    // so that the row numbers held in places_ stay true. A band that reached
    // the atlas's top ends at what the row holds, and new rows start there:
    // rows stay in the order of y, and no band reaches over a later row.
    const bool to_top = last + 1 == rows_.size();
    rows_[first].height = height;
    const int end = to_top ? rows_[first].y + height : band_end(last);
    for (std::size_t i = first + 1; i <= last; ++i) {
        rows_[i].y = end;
        rows_[i].height = 0;
    }
    if (to_top) top_ = end;
    return put(first, digest, width, height);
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
    TargetCopy loads[FrameDamage::MAX_RECTS];
    std::size_t to_load = 0;
    // An atlas whose pixels were lost (made anew, a device lost) holds nothing.
    bool fresh = false;
    if (memo) memo->target_ = renderer.make_target(memo->target_, RedrawMemo::ATLAS_WIDTH, memo->atlas_height(), fresh);
    const bool memo_on = memo && memo->target_ != 0;
    if (memo && (!memo_on || fresh)) memo->clear();
    PixelRect drawn[FrameDamage::MAX_RECTS];
    std::size_t to_draw = 0;
    for (std::size_t r = 0; r < rects.size(); ++r) {
        const PixelRect& d = rects[r];
        const auto found = memo_on ? memo->find(digests[r], d.x1 - d.x0, d.y1 - d.y0) : std::nullopt;
        back[r] = found.has_value();
        if (back[r])
            loads[to_load++] = {*found, d};
        else
            drawn[to_draw++] = d;
    }
    ImDrawData* part = damage.emit(data, projection, std::span<const bool>(back, rects.size()));
    if (!part) return false;
    renderer.copy_from_target(memo_on ? memo->target_ : 0, std::span<const TargetCopy>(loads, to_load), height);
    if (memo) memo->loaded_ = int(to_load);
    if (to_draw == 0) return true;
    renderer.clear_rects(std::span<const PixelRect>(drawn, to_draw), height, CLEAR_COLOUR);
    renderer.render(part);
    if (!memo_on) return true;
    TargetCopy stores[FrameDamage::MAX_RECTS];
    std::size_t to_store = 0;
    const int atlas_height = memo->atlas_height();
    for (std::size_t r = 0; r < rects.size(); ++r) {
        if (back[r]) continue;
        const PixelRect& d = rects[r];
        const int grown_from = memo->atlas_height();
        const auto place = memo->place(digests[r], d.x1 - d.x0, d.y1 - d.y0);
        if (memo->atlas_height() != grown_from) to_store = 0;  // the places before are gone with the atlas
        if (place) stores[to_store++] = {*place, d};
    }
    // A grown atlas is made anew at its new height (the memo emptied itself).
    if (memo->atlas_height() != atlas_height) {
        memo->target_ = renderer.make_target(memo->target_, RedrawMemo::ATLAS_WIDTH, memo->atlas_height(), fresh);
        if (!memo->target_) {
            memo->clear();
            return true;
        }
    }
    renderer.copy_to_target(memo->target_, std::span<const TargetCopy>(stores, to_store), height);
    return true;
}

}  // namespace hr::shell
