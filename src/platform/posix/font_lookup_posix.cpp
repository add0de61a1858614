#include <fontconfig/fontconfig.h>

#include <algorithm>

#include "platform/font_lookup.h"

namespace hr::platform {

std::vector<FontFile> fonts_with(char32_t code_point) {
    constexpr std::size_t MAX = 3;
    std::vector<FontFile> out;
    if (!FcInit()) return out;
    FcPattern* pattern = FcPatternCreate();
    FcCharSet* wanted = FcCharSetCreate();
    if (!pattern || !wanted) {
        if (pattern) FcPatternDestroy(pattern);
        if (wanted) FcCharSetDestroy(wanted);
        return out;
    }
    // A sans face, as the rest of the text is, among those that have it.
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
    FcCharSetAddChar(wanted, FcChar32(code_point));
    FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    // Sorted by how well each font matches; the charset counts, but a font
    // without the character can still come first, so each is checked.
    FcFontSet* sorted = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
    for (int i = 0; sorted && i < sorted->nfont && out.size() < MAX; ++i) {
        FcPattern* font = sorted->fonts[i];
        FcCharSet* has = nullptr;
        FcChar8* file = nullptr;
        int index = 0;
        FcBool scalable = FcFalse;
        if (FcPatternGetCharSet(font, FC_CHARSET, 0, &has) != FcResultMatch ||
            !FcCharSetHasChar(has, FcChar32(code_point)))
            continue;
        if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || !file) continue;
        if (FcPatternGetBool(font, FC_SCALABLE, 0, &scalable) == FcResultMatch && !scalable) continue;
        if (FcPatternGetInteger(font, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
        // Variable fonts number their named instances above 0xFFFF; the face is the low part.
        FontFile f{reinterpret_cast<const char*>(file), index & 0xFFFF};
        if (std::none_of(out.begin(), out.end(), [&](const FontFile& o) { return o.path == f.path && o.index == f.index; }))
            out.push_back(std::move(f));
    }
    if (sorted) FcFontSetDestroy(sorted);
    FcCharSetDestroy(wanted);
    FcPatternDestroy(pattern);
    return out;
}

}  // namespace hr::platform
