#pragma once
// What the painter declares about the triangles it adds: each call's indices
// in its draw list, with a key made from everything the call's triangles
// follow from (the call and its arguments, the text, the font, the list's
// flags and clip). Equal keys, equal triangles; so the damage compares keys
// instead of geometry. Marks hold for one frame.
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

struct ImDrawList;

namespace hr::shell {

// 64 bits of n bytes, four lanes at once (keys, not cryptography).
inline std::uint64_t hash_bytes(const void* data, std::size_t n, std::uint64_t seed) {
    constexpr std::uint64_t K = 0x9E3779B97F4A7C15ull;
    auto mix = [](std::uint64_t h, std::uint64_t v) {
        h = (h ^ v) * K;
        return h ^ (h >> 32);
    };
    const auto* b = static_cast<const unsigned char*>(data);
    std::uint64_t lane[4] = {seed, seed ^ 0x6A09E667F3BCC909ull, seed + 0xBB67AE8584CAA73Bull, seed * K};
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        std::uint64_t w[4];
        std::memcpy(w, b + i, 32);
        for (int k = 0; k < 4; ++k) lane[k] = mix(lane[k], w[k]);
    }
    std::uint64_t w[4] = {};
    std::memcpy(w, b + i, n - i);
    for (int k = 0; k < 4; ++k) lane[k] = mix(lane[k], w[k]);
    return mix(mix(mix(mix(n, lane[0]), lane[1]), lane[2]), lane[3]);
}

struct DrawMark {
    unsigned first = 0, end = 0;          // indices of the list's IdxBuffer, end excluded
    unsigned vtx_first = 0, vtx_end = 0;  // the vertices they use, of its VtxBuffer
    std::uint64_t key = 0;
};

class DrawMarks {
public:
    // A new frame: the marks of the last are dropped.
    void clear() {
        for (auto& [list, marks] : lists_) marks.clear();
        last_ = nullptr;
    }
    // Marks of one list come in the order drawn, one after another.
    void add(const ImDrawList* list, DrawMark mark) {
        if (mark.end <= mark.first) return;
        if (!last_ || last_->first != list) last_ = &slot(list);
        std::vector<DrawMark>& marks = last_->second;
        if (!marks.empty() && mark.first < marks.back().end) return;  // not in order: left undeclared
        marks.push_back(mark);
    }
    std::span<const DrawMark> of(const ImDrawList* list) const {
        for (const auto& [l, marks] : lists_)
            if (l == list) return marks;
        return {};
    }

private:
    std::pair<const ImDrawList*, std::vector<DrawMark>>& slot(const ImDrawList* list) {
        for (auto& s : lists_)
            if (s.first == list) return s;
        for (auto& s : lists_)
            if (s.second.empty()) {  // a list gone since, its storage reused
                s.first = list;
                return s;
            }
        lists_.emplace_back(list, std::vector<DrawMark>{});
        return lists_.back();
    }

    std::vector<std::pair<const ImDrawList*, std::vector<DrawMark>>> lists_;
    std::pair<const ImDrawList*, std::vector<DrawMark>>* last_ = nullptr;
};

}  // namespace hr::shell
