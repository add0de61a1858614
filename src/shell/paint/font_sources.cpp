#include "shell/paint/font_sources.h"

#include <algorithm>
#include <cstdint>

#include "shell/paint/glyph_set.h"

// ImGui bakes with stb_truetype; its coverage tables are read the same way.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#endif
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <imstb_truetype.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace hr::shell {

// Generated from fonts-dejavu-core at build time.
extern const unsigned char dejavu_sans[];
extern const std::size_t dejavu_sans_size;
extern const unsigned char dejavu_sans_mono[];
extern const std::size_t dejavu_sans_mono_size;

struct FontSources::Face {
    std::shared_ptr<const std::string> file;  // a system file's bytes; none for a compiled-in font
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    int index = 0;
    stbtt_fontinfo info{};

    // False when the bytes are not a font with that face.
    bool open(const unsigned char* d, std::size_t n, int face) {
        data = d;
        size = n;
        index = face;
        // stb reads offsets as they come: a short or odd file must not be handed to it.
        if (n < 12 || n > std::size_t(INT32_MAX)) return false;
        const int offset = stbtt_GetFontOffsetForIndex(d, face);
        if (offset < 0 || std::size_t(offset) + 12 > n) return false;
        return stbtt_InitFont(&info, d, offset) != 0;
    }
    bool has(char32_t cp) const { return stbtt_FindGlyphIndex(&info, int(cp)) != 0; }
};

namespace {

std::vector<char32_t> ranges_of(const std::vector<char32_t>& sorted_points) {
    std::vector<char32_t> r;
    for (char32_t cp : sorted_points) {
        if (!r.empty() && r.back() + 1 == cp)
            r.back() = cp;
        else
            r.insert(r.end(), {cp, cp});
    }
    r.push_back(0);
    return r;
}

std::vector<char32_t> base_ranges() {
    return {std::begin(BASE_RANGES), std::end(BASE_RANGES)};
}

}  // namespace

FontPlan base_plan() {
    FontPlan p;
    p.proportional.push_back({dejavu_sans, dejavu_sans_size, 0, base_ranges()});
    p.monospace.push_back({dejavu_sans_mono, dejavu_sans_mono_size, 0, base_ranges()});
    return p;
}

FontSources::FontSources(Lookup lookup, Reader read)
    : lookup_(std::move(lookup)), read_(std::move(read)), sans_(std::make_unique<Face>()),
      mono_(std::make_unique<Face>()) {
    sans_->open(dejavu_sans, dejavu_sans_size, 0);
    mono_->open(dejavu_sans_mono, dejavu_sans_mono_size, 0);
}

FontSources::~FontSources() = default;

const FontSources::Face* FontSources::load(const FontPlace& place) {
    auto key = std::make_pair(place.path, place.index);
    auto it = faces_.find(key);
    if (it != faces_.end()) return it->second.get();
    auto file = files_.find(place.path);
    if (file == files_.end()) {
        // Each file is read once, whichever of its faces are used.
        std::optional<std::string> bytes = read_ ? read_(place.path) : std::nullopt;
        ++files_read_;
        file = files_.emplace(place.path, bytes ? std::make_shared<const std::string>(std::move(*bytes)) : nullptr).first;
    }
    auto face = std::make_unique<Face>();
    face->file = file->second;
    if (!face->file ||
        !face->open(reinterpret_cast<const unsigned char*>(face->file->data()), face->file->size(), place.index))
        face.reset();
    return faces_.emplace(std::move(key), std::move(face)).first->second.get();
}

const FontSources::Face* FontSources::system_face(char32_t cp) {
    auto it = chosen_.find(cp);
    if (it != chosen_.end()) return it->second;
    const Face* found = nullptr;
    // A face already loaded for another character comes first: one font for
    // a whole label looks better and reads no further file.
    for (const auto& [key, face] : faces_)
        if (face && face->has(cp)) {
            found = face.get();
            break;
        }
    if (!found && lookup_) {
        ++lookups_;
        for (const FontPlace& place : lookup_(cp)) {
            const Face* face = load(place);
            if (face && face->has(cp)) {
                found = face;
                break;
            }
        }
    }
    chosen_.emplace(cp, found);
    return found;
}

std::vector<FontPart> FontSources::family(const std::vector<const Face*>& chain,
                                          std::span<const char32_t> extra) {
    // Which face draws each code point: the chain in order, then the system.
    std::vector<std::pair<const Face*, std::vector<char32_t>>> uses;
    for (const Face* f : chain) uses.push_back({f, {}});
    for (char32_t cp : extra) {
        const Face* face = nullptr;
        for (const Face* f : chain)
            if (f->has(cp)) {
                face = f;
                break;
            }
        if (!face) face = system_face(cp);
        if (!face) continue;  // nothing has it: the missing-glyph mark
        auto u = std::find_if(uses.begin(), uses.end(), [&](const auto& x) { return x.first == face; });
        if (u == uses.end()) u = uses.insert(uses.end(), {face, {}});
        u->second.push_back(cp);
    }
    std::vector<FontPart> parts;
    for (std::size_t i = 0; i < uses.size(); ++i) {
        const auto& [face, points] = uses[i];
        std::vector<char32_t> sorted = points;
        std::sort(sorted.begin(), sorted.end());
        if (i == 0) {
            // The first face keeps the base ranges as they always were, so
            // Latin text is baked exactly as without the extra points.
            std::vector<char32_t> r = base_ranges();
            r.pop_back();
            std::vector<char32_t> more = ranges_of(sorted);
            r.insert(r.end(), more.begin(), more.end());
            parts.push_back({face->data, face->size, face->index, std::move(r)});
        } else if (!sorted.empty()) {
            parts.push_back({face->data, face->size, face->index, ranges_of(sorted)});
        }
    }
    return parts;
}

FontPlan FontSources::plan(std::span<const char32_t> extra) {
    FontPlan p;
    p.proportional = family({sans_.get()}, extra);
    p.monospace = family({mono_.get(), sans_.get()}, extra);
    return p;
}

}  // namespace hr::shell
