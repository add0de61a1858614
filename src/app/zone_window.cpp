/*
 * Runs the time-zone picker for one clock: a centred window with a search field, a name field and
 * a filtered list of zone names. The search text is trimmed and lower-cased with the full Unicode
 * mapping, spaces become underscores and Latin marks are dropped. It is then matched as a
 * substring against each lower-cased name. An optional ZoneEditor drives the window. add_clock
 * creates a clock and opens the window on it. show_zone_window draws it each frame and resets the
 * editor once a zone is chosen, the window is closed or its clock is gone.
 */
#include "app/zone_window.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <limits>
#include <string>

#include "app/text_field.h"
#include "faces/clock_text.h"
#include "faces/zone_db.h"
#include "shell/paint/theme.h"

namespace hr {
namespace {

// ---------------------------------------------------------------------------
// Lower-casing. Zone names are ASCII but a typed query may be in any script,
// so the query gets the full Unicode lower-case mapping (Unicode 14 data).

// Code points first..last (every stride-th one from first) map to cp + delta.
struct LowerRun {
    char32_t first;
    char32_t last;
    // 1 takes every code point from first to last; 2 takes every other one, so a run with delta 1
    // maps alternating pairs.
    std::uint8_t stride;
    std::int32_t delta;
};

// Must stay sorted by first and free of overlaps, because simple_lower finds a code point's run by
// binary search on first.
constexpr LowerRun LOWER_RUNS[] = {
    {0x0041, 0x005A, 1, 32},     {0x00C0, 0x00D6, 1, 32},     {0x00D8, 0x00DE, 1, 32},
    {0x0100, 0x012E, 2, 1},      {0x0132, 0x0136, 2, 1},      {0x0139, 0x0147, 2, 1},
    {0x014A, 0x0176, 2, 1},      {0x0178, 0x0178, 1, -121},   {0x0179, 0x017D, 2, 1},
    {0x0181, 0x0181, 1, 210},    {0x0182, 0x0184, 2, 1},      {0x0186, 0x0186, 1, 206},
    {0x0187, 0x0187, 1, 1},      {0x0189, 0x018A, 1, 205},    {0x018B, 0x018B, 1, 1},
    {0x018E, 0x018E, 1, 79},     {0x018F, 0x018F, 1, 202},    {0x0190, 0x0190, 1, 203},
    {0x0191, 0x0191, 1, 1},      {0x0193, 0x0193, 1, 205},    {0x0194, 0x0194, 1, 207},
    {0x0196, 0x0196, 1, 211},    {0x0197, 0x0197, 1, 209},    {0x0198, 0x0198, 1, 1},
    {0x019C, 0x019C, 1, 211},    {0x019D, 0x019D, 1, 213},    {0x019F, 0x019F, 1, 214},
    {0x01A0, 0x01A4, 2, 1},      {0x01A6, 0x01A6, 1, 218},    {0x01A7, 0x01A7, 1, 1},
    {0x01A9, 0x01A9, 1, 218},    {0x01AC, 0x01AC, 1, 1},      {0x01AE, 0x01AE, 1, 218},
    {0x01AF, 0x01AF, 1, 1},      {0x01B1, 0x01B2, 1, 217},    {0x01B3, 0x01B5, 2, 1},
    {0x01B7, 0x01B7, 1, 219},    {0x01B8, 0x01B8, 1, 1},      {0x01BC, 0x01BC, 1, 1},
    {0x01C4, 0x01C4, 1, 2},      {0x01C5, 0x01C5, 1, 1},      {0x01C7, 0x01C7, 1, 2},
    {0x01C8, 0x01C8, 1, 1},      {0x01CA, 0x01CA, 1, 2},      {0x01CB, 0x01DB, 2, 1},
    {0x01DE, 0x01EE, 2, 1},      {0x01F1, 0x01F1, 1, 2},      {0x01F2, 0x01F4, 2, 1},
    {0x01F6, 0x01F6, 1, -97},    {0x01F7, 0x01F7, 1, -56},    {0x01F8, 0x021E, 2, 1},
    {0x0220, 0x0220, 1, -130},   {0x0222, 0x0232, 2, 1},      {0x023A, 0x023A, 1, 10795},
    {0x023B, 0x023B, 1, 1},      {0x023D, 0x023D, 1, -163},   {0x023E, 0x023E, 1, 10792},
    {0x0241, 0x0241, 1, 1},      {0x0243, 0x0243, 1, -195},   {0x0244, 0x0244, 1, 69},
    {0x0245, 0x0245, 1, 71},     {0x0246, 0x024E, 2, 1},      {0x0370, 0x0372, 2, 1},
    {0x0376, 0x0376, 1, 1},      {0x037F, 0x037F, 1, 116},    {0x0386, 0x0386, 1, 38},
    {0x0388, 0x038A, 1, 37},     {0x038C, 0x038C, 1, 64},     {0x038E, 0x038F, 1, 63},
    {0x0391, 0x03A1, 1, 32},     {0x03A3, 0x03AB, 1, 32},     {0x03CF, 0x03CF, 1, 8},
    {0x03D8, 0x03EE, 2, 1},      {0x03F4, 0x03F4, 1, -60},    {0x03F7, 0x03F7, 1, 1},
    {0x03F9, 0x03F9, 1, -7},     {0x03FA, 0x03FA, 1, 1},      {0x03FD, 0x03FF, 1, -130},
    {0x0400, 0x040F, 1, 80},     {0x0410, 0x042F, 1, 32},     {0x0460, 0x0480, 2, 1},
    {0x048A, 0x04BE, 2, 1},      {0x04C0, 0x04C0, 1, 15},     {0x04C1, 0x04CD, 2, 1},
    {0x04D0, 0x052E, 2, 1},      {0x0531, 0x0556, 1, 48},     {0x10A0, 0x10C5, 1, 7264},
    {0x10C7, 0x10C7, 1, 7264},   {0x10CD, 0x10CD, 1, 7264},   {0x13A0, 0x13EF, 1, 38864},
    {0x13F0, 0x13F5, 1, 8},      {0x1C90, 0x1CBA, 1, -3008},  {0x1CBD, 0x1CBF, 1, -3008},
    {0x1E00, 0x1E94, 2, 1},      {0x1E9E, 0x1E9E, 1, -7615},  {0x1EA0, 0x1EFE, 2, 1},
    {0x1F08, 0x1F0F, 1, -8},     {0x1F18, 0x1F1D, 1, -8},     {0x1F28, 0x1F2F, 1, -8},
    {0x1F38, 0x1F3F, 1, -8},     {0x1F48, 0x1F4D, 1, -8},     {0x1F59, 0x1F5F, 2, -8},
    {0x1F68, 0x1F6F, 1, -8},     {0x1F88, 0x1F8F, 1, -8},     {0x1F98, 0x1F9F, 1, -8},
    {0x1FA8, 0x1FAF, 1, -8},     {0x1FB8, 0x1FB9, 1, -8},     {0x1FBA, 0x1FBB, 1, -74},
    {0x1FBC, 0x1FBC, 1, -9},     {0x1FC8, 0x1FCB, 1, -86},    {0x1FCC, 0x1FCC, 1, -9},
    {0x1FD8, 0x1FD9, 1, -8},     {0x1FDA, 0x1FDB, 1, -100},   {0x1FE8, 0x1FE9, 1, -8},
    {0x1FEA, 0x1FEB, 1, -112},   {0x1FEC, 0x1FEC, 1, -7},     {0x1FF8, 0x1FF9, 1, -128},
    {0x1FFA, 0x1FFB, 1, -126},   {0x1FFC, 0x1FFC, 1, -9},     {0x2126, 0x2126, 1, -7517},
    {0x212A, 0x212A, 1, -8383},  {0x212B, 0x212B, 1, -8262},  {0x2132, 0x2132, 1, 28},
    {0x2160, 0x216F, 1, 16},     {0x2183, 0x2183, 1, 1},      {0x24B6, 0x24CF, 1, 26},
    {0x2C00, 0x2C2F, 1, 48},     {0x2C60, 0x2C60, 1, 1},      {0x2C62, 0x2C62, 1, -10743},
    {0x2C63, 0x2C63, 1, -3814},  {0x2C64, 0x2C64, 1, -10727}, {0x2C67, 0x2C6B, 2, 1},
    {0x2C6D, 0x2C6D, 1, -10780}, {0x2C6E, 0x2C6E, 1, -10749}, {0x2C6F, 0x2C6F, 1, -10783},
    {0x2C70, 0x2C70, 1, -10782}, {0x2C72, 0x2C72, 1, 1},      {0x2C75, 0x2C75, 1, 1},
    {0x2C7E, 0x2C7F, 1, -10815}, {0x2C80, 0x2CE2, 2, 1},      {0x2CEB, 0x2CED, 2, 1},
    {0x2CF2, 0x2CF2, 1, 1},      {0xA640, 0xA66C, 2, 1},      {0xA680, 0xA69A, 2, 1},
    {0xA722, 0xA72E, 2, 1},      {0xA732, 0xA76E, 2, 1},      {0xA779, 0xA77B, 2, 1},
    {0xA77D, 0xA77D, 1, -35332}, {0xA77E, 0xA786, 2, 1},      {0xA78B, 0xA78B, 1, 1},
    {0xA78D, 0xA78D, 1, -42280}, {0xA790, 0xA792, 2, 1},      {0xA796, 0xA7A8, 2, 1},
    {0xA7AA, 0xA7AA, 1, -42308}, {0xA7AB, 0xA7AB, 1, -42319}, {0xA7AC, 0xA7AC, 1, -42315},
    {0xA7AD, 0xA7AD, 1, -42305}, {0xA7AE, 0xA7AE, 1, -42308}, {0xA7B0, 0xA7B0, 1, -42258},
    {0xA7B1, 0xA7B1, 1, -42282}, {0xA7B2, 0xA7B2, 1, -42261}, {0xA7B3, 0xA7B3, 1, 928},
    {0xA7B4, 0xA7C2, 2, 1},      {0xA7C4, 0xA7C4, 1, -48},    {0xA7C5, 0xA7C5, 1, -42307},
    {0xA7C6, 0xA7C6, 1, -35384}, {0xA7C7, 0xA7C9, 2, 1},      {0xA7D0, 0xA7D0, 1, 1},
    {0xA7D6, 0xA7D8, 2, 1},      {0xA7F5, 0xA7F5, 1, 1},      {0xFF21, 0xFF3A, 1, 32},
    {0x10400, 0x10427, 1, 40},   {0x104B0, 0x104D3, 1, 40},   {0x10570, 0x1057A, 1, 39},
    {0x1057C, 0x1058A, 1, 39},   {0x1058C, 0x10592, 1, 39},   {0x10594, 0x10595, 1, 39},
    {0x10C80, 0x10CB2, 1, 64},   {0x118A0, 0x118BF, 1, 32},   {0x16E40, 0x16E5F, 1, 32},
    {0x1E900, 0x1E921, 1, 34},
};

constexpr char32_t CAPITAL_I_WITH_DOT = 0x0130;
constexpr char32_t CAPITAL_SIGMA = 0x03A3;
constexpr char32_t SMALL_SIGMA = 0x03C3;
constexpr char32_t FINAL_SIGMA = 0x03C2;
constexpr char32_t COMBINING_DOT_ABOVE = 0x0307;

char32_t simple_lower(char32_t c) {
    // ASCII is mapped without the table: 'A' (65) becomes 97, and every other byte below 0x80
    // stays.
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    const auto* end = std::end(LOWER_RUNS);
    // upper_bound finds the first run whose first lies above c, so the run before it is the only
    // one that can hold c.
    const auto* it = std::upper_bound(std::begin(LOWER_RUNS), end, c,
                                      [](char32_t v, const LowerRun& r) { return v < r.first; });
    if (it == std::begin(LOWER_RUNS)) return c;
    const LowerRun& r = *(it - 1);
    // A code point past the run's end, or off its stride, has no mapping: in a stride-2 run
    // starting at F, F+1 is returned unchanged.
    if (c > r.last || (c - r.first) % r.stride != 0) return c;
    return static_cast<char32_t>(static_cast<std::int32_t>(c) + r.delta);
}

// Whether c is an upper- or lower-case letter, judged from the mapping: it has
// a lower-case form, or it is the lower-case form of some letter.
bool is_cased(char32_t c) {
    if (simple_lower(c) != c || c == CAPITAL_I_WITH_DOT) return true;
    // The reverse test scans every run: c is a lower-case form when c minus a run's delta lands on
    // one of that run's members.
    for (const LowerRun& r : LOWER_RUNS) {
        const auto upper = static_cast<char32_t>(static_cast<std::int32_t>(c) - r.delta);
        if (upper >= r.first && upper <= r.last && (upper - r.first) % r.stride == 0) return true;
    }
    return false;
}

// Marks that do not break a word for the final-sigma rule.
bool is_case_ignorable(char32_t c) {
    // Combining marks, both apostrophes and the soft hyphen.
    return (c >= 0x0300 && c <= 0x036F) || c == '\'' || c == 0x2019 || c == 0x00AD;
}

// Decodes one UTF-8 sequence at s[i] and sets len to its length. A byte that
// does not start a valid sequence stands for itself, flagged so that it is
// written back unchanged.
constexpr char32_t RAW_BYTE = 0x80000000u;

char32_t decode_one(std::string_view s, std::size_t i, std::size_t& len) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    // len starts at 1, so every failure below advances by a single byte and the following byte is
    // tried afresh as a new start.
    len = 1;
    if (b0 < 0x80) return b0;
    std::size_t n = 0;
    char32_t cp = 0;
    if ((b0 & 0xE0) == 0xC0) {
        n = 2;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 3;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 4;
        cp = b0 & 0x07;
    }
    // n stays 0 for a continuation byte or a byte from 0xF8 up in lead position; a sequence cut
    // off by the end of the text also fails.
    if (n == 0 || i + n > s.size()) return RAW_BYTE | b0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return RAW_BYTE | b0;
        cp = (cp << 6) | (b & 0x3F);
    }
    static constexpr char32_t MIN_FOR_LEN[] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms, values above U+10FFFF and surrogates. For example, C0 80 decodes to
    // 0, which is below 0x80, so C0 becomes a raw byte.
    if (cp < MIN_FOR_LEN[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return RAW_BYTE | b0;
    len = n;
    return cp;
}

std::u32string decode_utf8(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    // decode_one sets len on each step to at least 1, so the loop always advances.
    for (std::size_t i = 0, len = 0; i < s.size(); i += len) out.push_back(decode_one(s, i, len));
    return out;
}

void append_utf8(std::string& out, char32_t c) {
    // A raw byte is written back as the single byte it was, so malformed input passes through
    // lowering unchanged.
    if (c & RAW_BYTE) {
        out.push_back(static_cast<char>(c & 0xFF));
    } else if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Capital sigma at the end of a word becomes the final form.
bool ends_word(const std::u32string& cps, std::size_t i) {
    // Scans back past ignorable marks to the nearest significant character; a raw byte there
    // counts as uncased.
    bool before = false;
    for (std::size_t k = i; k-- > 0;) {
        if (is_case_ignorable(cps[k])) continue;
        before = !(cps[k] & RAW_BYTE) && is_cased(cps[k]);
        break;
    }
    // Nothing cased before it means sigma is not word-final: "Σ" alone lowers to the ordinary
    // small sigma.
    if (!before) return false;
    for (std::size_t k = i + 1; k < cps.size(); ++k) {
        if (is_case_ignorable(cps[k])) continue;
        // The word ends at the next significant character that is uncased or raw, or at the end of
        // the text (below). So the last Σ of "ΟΔΟΣ" takes the final form.
        return (cps[k] & RAW_BYTE) || !is_cased(cps[k]);
    }
    return true;
}

bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

std::string lower_unicode(std::string_view s) {
    // ASCII text, the common case, skips decoding.
    if (is_ascii(s)) return lower_ascii(s);
    const std::u32string cps = decode_utf8(s);
    std::string out;
    out.reserve(s.size() + 4);
    for (std::size_t i = 0; i < cps.size(); ++i) {
        const char32_t c = cps[i];
        if (c == CAPITAL_I_WITH_DOT) {
            out.push_back('i');
            append_utf8(out, COMBINING_DOT_ABOVE);
        } else if (c == CAPITAL_SIGMA) {
            append_utf8(out, ends_word(cps, i) ? FINAL_SIGMA : SMALL_SIGMA);
        } else if (c & RAW_BYTE) {
            append_utf8(out, c);
        } else {
            append_utf8(out, simple_lower(c));
        }
    }
    return out;
}

// Whether the lower-cased text contains the (lower-case) query. The names are
// ASCII, so this runs every frame without building lower-cased copies.
bool lower_contains(std::string_view text, std::string_view query) {
    // Non-ASCII text is lowered whole; the query is assumed to be lower case already.
    if (!is_ascii(text)) return lower_unicode(text).find(query) != std::string::npos;
    // A query longer than the text cannot match.
    if (query.size() > text.size()) return false;
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    // Plain substring search that lowers the text byte by byte as it compares. A query byte of
    // 0x80 or above never equals an ASCII text byte, so such a query fails here.
    for (std::size_t at = 0; at + query.size() <= text.size(); ++at) {
        std::size_t k = 0;
        while (k < query.size() && lower(text[at + k]) == query[k]) ++k;
        if (k == query.size()) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Marks. The search ignores accents as it ignores letter case: "são paulo"
// and "zürich" find Sao_Paulo and Zurich. Latin letters of U+00DF..U+017F
// lose their marks (a few become two letters), and combining marks go.

// U+00DF..U+00FF; '.' keeps the character (the division sign), '-' is a
// two-letter form taken before the table.
constexpr std::string_view LATIN1_BASES = "-aaaaaa-ceeeeiiiidnooooo.ouuuuy-y";
// U+0100..U+017F, capital and small alike; '2' marks a two-letter form.
constexpr std::string_view EXTENDED_A_BASES =
    "aaaaaaccccccccddddeeeeeeeeeegggggggghhhhiiiiiiiiii22jjkkklllllllllln"
    "nnnnnnnnoooooo22rrrrrrssssssssttttttuuuuuuuuuuuuwwyyyzzzzzzs";

std::string fold_marks(std::string_view query) {
    // An ASCII query has no marks to fold.
    if (is_ascii(query)) return std::string(query);
    std::string out;
    out.reserve(query.size());
    for (const char32_t c : decode_utf8(query)) {
        // Dropping combining marks makes a decomposed "u" plus U+0308 fold just like a precomposed
        // "ü".
        if (c >= 0x0300 && c <= 0x036F) continue;  // combining marks
        // The two-letter forms are taken first; their slots in LATIN1_BASES hold '-' and are never
        // read.
        if (c == 0x00DF) {
            out += "ss";
        } else if (c == 0x00E6 || c == 0x00C6) {
            out += "ae";
        } else if (c == 0x00FE || c == 0x00DE) {
            out += "th";
        } else if (c >= 0x00E0 && c <= 0x00FF && LATIN1_BASES[c - 0x00DF] != '.') {
            out.push_back(LATIN1_BASES[c - 0x00DF]);
        } else if (c >= 0x0100 && c <= 0x017F && EXTENDED_A_BASES[c - 0x0100] != '2') {
            out.push_back(EXTENDED_A_BASES[c - 0x0100]);
        } else if (c == 0x0132 || c == 0x0133) {
            out += "ij";
        } else if (c == 0x0152 || c == 0x0153) {
            out += "oe";
        } else {
            // Everything else, including scripts other than Latin and the raw bytes of malformed
            // input, is written back as it came.
            append_utf8(out, c);
        }
    }
    return out;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

std::string_view trim_white_space(std::string_view s) {
    // When every character is blank, end stays 0 and the result is empty.
    std::size_t begin = 0, end = 0;  // the text from the first to past the last non-blank
    for (std::size_t i = 0, len = 0; i < s.size(); i += len) {
        // Malformed bytes decode to RAW_BYTE values, which are never white space, so they count as
        // text.
        if (is_white_space(decode_one(s, i, len))) continue;
        // end is 0 only until the first non-blank character, which therefore sets begin once.
        if (end == 0) begin = i;
        end = i + len;
    }
    return s.substr(begin, end - begin);
}

namespace {

// ---------------------------------------------------------------------------
// The window.

constexpr float WINDOW_WIDTH = 360.0f;
// The list's height is the display height less this margin, held between the two bounds below.
constexpr float LIST_MARGIN = 176.0f;
constexpr float LIST_MIN_HEIGHT = 60.0f;
constexpr float LIST_MAX_HEIGHT = 340.0f;
constexpr const char* WINDOW_TITLE = "Select time zone";
// Stored in a clock's zone when the local zone is chosen, and offered by Enter when no zone
// matches.
constexpr std::string_view LOCAL_ZONE = "Local";

// The window stays above the rack even after the rack was clicked; menus and
// tooltips may still cover it.
void keep_above_other_windows(ImGuiContext& g, ImGuiWindow* self) {
    // Walks from the topmost window down to this one; only windows drawn above it are examined.
    for (int i = g.Windows.Size - 1; i >= 0 && g.Windows[i] != self; --i) {
        const ImGuiWindow* w = g.Windows[i];
        const ImGuiWindowFlags layered = ImGuiWindowFlags_ChildWindow | ImGuiWindowFlags_Popup |
                                         ImGuiWindowFlags_Tooltip;
        // Child windows, popups and tooltips may stay above; any other active, visible window
        // brings this one to the front.
        if (w->Active && !w->Hidden && (w->Flags & layered) == 0) {
            ImGui::BringWindowToDisplayFront(self);
            return;
        }
    }
}

}  // namespace

bool add_clock(Settings& settings, std::optional<ZoneEditor>& zone_editor) {
    // The counter cannot move past the largest id, and ids read from a file
    // may sit on it; two clocks with one id would share their controls.
    const std::uint64_t id = settings.next_id;
    if (id == std::numeric_limits<std::uint64_t>::max()) return false;
    if (std::any_of(settings.clocks.begin(), settings.clocks.end(), [&](const ClockCfg& c) { return c.id == id; })) {
        return false;
    }
    // The new clock copies the look of the last clock, or of the first default clock when the rack
    // has none.
    const ClockCfg tmpl = settings.clocks.empty() ? default_settings().clocks.front() : settings.clocks.back();
    ClockCfg c;
    c.id = id;
    settings.next_id = id + 1;
    c.zone = "UTC";
    c.style = tmpl.style;
    c.colour = tmpl.colour;
    c.hour24 = tmpl.hour24;
    settings.clocks.push_back(std::move(c));
    // The new clock's zone window opens on it at once.
    zone_editor = open_zone_editor(settings.clocks.back().id);
    return true;
}

std::string zone_row_text(std::string_view name, std::int64_t system_now_ns, const std::optional<Zone>& local_zone) {
    std::string text(name);
    // Underscores show as spaces, and the UTC offset follows in parentheses: "Sao_Paulo" shows as
    // "Sao Paulo   (" plus the offset plus ")".
    std::replace(text.begin(), text.end(), '_', ' ');
    text += "   (";
    text += clock_text(system_now_ns, name, local_zone, true).utc_offset;
    text += ')';
    return text;
}

std::string zone_query(std::string_view search) {
    std::string q = lower_unicode(trim_white_space(search));
    // Spaces become underscores so that a typed "sao paulo" can match names such as Sao_Paulo.
    std::replace(q.begin(), q.end(), ' ', '_');
    return q;
}

std::vector<std::size_t> filter_zones(std::string_view lower_query) {
    // Marks are folded after lower-casing, so the tables need only lower-case Latin forms.
    const std::string query = fold_marks(lower_query);
    const auto& names = all_zone_names();
    std::vector<std::size_t> out;
    // An empty query lists every name; otherwise room for a few matches is reserved.
    out.reserve(query.empty() ? names.size() : 32);
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The result holds indices into all_zone_names, not copies of the names.
        if (query.empty() || lower_contains(names[i], query)) out.push_back(i);
    }
    return out;
}

void show_zone_window(std::optional<ZoneEditor>& zone_editor, std::vector<ClockCfg>& clocks,
                      const std::optional<Zone>& local_zone, std::int64_t system_now_ns) {
    // No editor means no window this frame.
    if (!zone_editor) return;
    ZoneEditor& ed = *zone_editor;
    auto it = std::find_if(clocks.begin(), clocks.end(), [&](const ClockCfg& c) { return c.id == ed.clock_id; });
    // The clock was removed while its window was open: the editor is dropped and nothing is drawn.
    if (it == clocks.end()) {
        zone_editor.reset();
        return;
    }
    ClockCfg& clock = *it;

    const ImGuiIO& io = ImGui::GetIO();
    // Re-centred every frame, so it cannot be dragged away.
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    // Fixes the content width, so auto-resize grows the window only in height.
    ImGui::SetNextWindowContentSize(ImVec2(WINDOW_WIDTH, 0.0f));
    if (ed.focus_search) {
        ImGui::SetNextWindowFocus();
        // Collapsed by its title bar before: it opens whole, search field first.
        ImGui::SetNextWindowCollapsed(false);
    }
    bool open = true;
    bool chosen = false;
    bool visible = false;
    {
        shell::WindowBorder border;
        visible = ImGui::Begin(WINDOW_TITLE, &open, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
    }
    ImGuiContext& g = *ImGui::GetCurrentContext();
    // Runs whether or not the window's content is visible, so even a collapsed window stays above
    // the rack.
    keep_above_other_windows(g, ImGui::GetCurrentWindow());
    if (visible) {
        // Field state is kept per clock, so a field being edited never carries
        // its text over to another clock.
        ImGuiWindow* window = ImGui::GetCurrentWindow();
        // Seeds the clock's id with the window's current id, so each clock's search and name
        // fields get IDs of their own.
        ImGui::PushOverrideID(ImHashData(&ed.clock_id, sizeof ed.clock_id, window->IDStack.back()));

        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted("Search:");
        ImGui::SameLine();
        ImGui::SetNextItemWidth(-FLT_MIN);
        if (ed.focus_search) {
            // A field still active from before would keep its old text.
            if (g.ActiveId == ImGui::GetID("##search")) ImGui::ClearActiveID();
            ImGui::SetKeyboardFocusHere();
            // The focus request is used up here, so it happens once per opening.
            ed.focus_search = false;
        }
        const ImGuiID search_id = ImGui::GetID("##search");
        const bool searching = g.ActiveId == search_id;  // before the field sees this frame's keys
        text_field("##search", "city or region", ed.search);
        if (g.ActiveId == search_id) {
            // Up and down move through the list below, not to other fields.
            g.ActiveIdUsingNavDirMask |= (1 << ImGuiDir_Up) | (1 << ImGuiDir_Down);
        }

        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted("Name:");
        ImGui::SameLine();
        ImGui::SetNextItemWidth(-FLT_MIN);
        text_field("##name", "optional, e.g. Head Office", clock.label);

        ImGui::Separator();

        // The local zone is listed above the filtered rows and is never filtered out.
        if (ImGui::Selectable("Local time zone", clock.zone == LOCAL_ZONE)) {
            clock.zone = LOCAL_ZONE;
            chosen = true;
        }

        const auto& names = all_zone_names();
        const std::vector<std::size_t> rows = filter_zones(zone_query(ed.search));
        // The highlight is dropped when the search text changed since it was set, or when it
        // points past the shortened list.
        if (ed.highlight_for != ed.search || (ed.highlight && *ed.highlight >= rows.size())) {
            ed.highlight.reset();
            ed.highlight_for = ed.search;
        }
        bool follow = false;  // the highlight moved: scroll it into the list's view
        if (searching && !rows.empty()) {
            const auto pressed = [](ImGuiKey k) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(k), true); };
            if (pressed(ImGuiKey_DownArrow)) {
                // Down from no highlight picks row 0; after that it stops at the last row, so with
                // 3 rows it goes 0, 1, 2, 2.
                ed.highlight = ed.highlight ? std::min(*ed.highlight + 1, rows.size() - 1) : 0;
                follow = true;
            } else if (pressed(ImGuiKey_UpArrow) && ed.highlight && *ed.highlight > 0) {
                ed.highlight = *ed.highlight - 1;
                follow = true;
            }
        }
        // Enter in the search field takes the highlighted zone, else the first listed.
        if (searching && (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
                          ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false))) {
            // With no rows, Enter chooses the local zone.
            clock.zone = rows.empty() ? std::string(LOCAL_ZONE) : names[rows[ed.highlight.value_or(0)]];
            chosen = true;
        }

        // A 400-pixel display gives 224; 200 gives 24, raised to 60; 1000 gives 824, cut to 340.
        const float list_height = std::clamp(io.DisplaySize.y - LIST_MARGIN, LIST_MIN_HEIGHT, LIST_MAX_HEIGHT);
        if (ImGui::BeginChild("zones", ImVec2(-FLT_MIN, list_height))) {
            // Assumes each row is one text line plus the vertical item spacing; the clipper and
            // the scroll step below both rely on this.
            const float row_height = ImGui::GetTextLineHeight() + g.Style.ItemSpacing.y;
            if (follow && ed.highlight) {
                // For highlight 5 with 20-pixel rows, top is 100; with a 224-pixel view scrolled
                // to 0, 120 fits, so nothing scrolls.
                const float top = row_height * static_cast<float>(*ed.highlight);
                const float view = ImGui::GetWindowHeight();
                if (top < ImGui::GetScrollY()) ImGui::SetScrollY(top);
                if (top + row_height > ImGui::GetScrollY() + view) ImGui::SetScrollY(top + row_height - view);
            }
            ImGuiListClipper clipper;
            // Only the rows in view are built, so the zone_row_text of off-screen rows is never
            // formatted.
            clipper.Begin(static_cast<int>(rows.size()), row_height);
            while (clipper.Step()) {
                for (int r = clipper.DisplayStart; r < clipper.DisplayEnd; ++r) {
                    const std::string& name = names[rows[static_cast<std::size_t>(r)]];
                    // The row's ID comes from the zone's index in all_zone_names, so it stays the
                    // same while filtering moves the row.
                    ImGui::PushID(static_cast<int>(rows[static_cast<std::size_t>(r)]));
                    // The row's ID leaves out the offset text, which can change while shown.
                    const std::string text = zone_row_text(name, system_now_ns, local_zone) + "###row";
                    const bool lit = ed.highlight == static_cast<std::size_t>(r);
                    // The highlighted row is drawn selected, in the hover colour.
                    if (lit) ImGui::PushStyleColor(ImGuiCol_Header, ImGui::GetStyleColorVec4(ImGuiCol_HeaderHovered));
                    if (ImGui::Selectable(text.c_str(), lit || clock.zone == name)) {
                        clock.zone = name;
                        chosen = true;
                    }
                    if (lit) ImGui::PopStyleColor();
                    ImGui::PopID();
                }
            }
        }
        ImGui::EndChild();

        ImGui::PopID();
    }
    // End is called even when Begin returned false, as ImGui requires.
    ImGui::End();

    // A choice or the close button ends the editing; the window is not drawn from the next frame
    // on.
    if (!open || chosen) zone_editor.reset();
}

}  // namespace hr
