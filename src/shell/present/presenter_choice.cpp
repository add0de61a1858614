/*
 * Turns what the window learned about its renderer, plus an optional requested mode, into a
 * presenter mode, and also parses the scale override. software_renderer matches the renderer's
 * identity against a list of CPU renderer names, as whole words. choose_presenter honours a
 * requested mode only when the facts say it can run. Otherwise it picks whole on hardware, copy on
 * software with copy-sub-buffer but no swap control, and kept otherwise. present_mode_name gives
 * back the same three names that present_override reads.
 */
#include "shell/present/presenter_choice.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

namespace hr::shell {
namespace {

// Inclusive bounds for scale_override: 0.5 and 5 pass, while 0.25 or 5.5 give none.
constexpr float SCALE_MIN = 0.5f;
constexpr float SCALE_MAX = 5.0f;

// Names that software renderers report, matched without regard to case.
constexpr std::string_view SOFTWARE[] = {"llvmpipe", "softpipe", "swr", "software rasterizer",
                                         "microsoft basic render driver"};

// Only text is lowered, so each word must already be lowercase, as every SOFTWARE entry is. For
// example, "LLVMpipe" matches "llvmpipe", but "swrast" does not match "swr" because the letter
// after the match is alphanumeric.
bool word_in(std::string_view text, std::string_view word) {
    auto lower = [](unsigned char c) { return char(std::tolower(c)); };
    // Written as at + size <= text.size() so that a word longer than the text skips the loop
    // instead of wrapping the unsigned subtraction.
    for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
        bool same = true;
        for (std::size_t i = 0; i < word.size() && same; ++i) same = lower(text[at + i]) == word[i];
        if (!same) continue;
        // Whole words only: "swr" must not match inside another name.
        const bool before = at == 0 || !std::isalnum(static_cast<unsigned char>(text[at - 1]));
        const std::size_t end = at + word.size();
        const bool after = end == text.size() || !std::isalnum(static_cast<unsigned char>(text[end]));
        if (before && after) return true;
    }
    return false;
}

}  // namespace

bool software_renderer(std::string_view identity) {
    return std::any_of(std::begin(SOFTWARE), std::end(SOFTWARE),
                       [&](std::string_view w) { return word_in(identity, w); });
}

std::optional<PresentMode> present_override(const char* value) {
    if (!value) return std::nullopt;
    if (std::strcmp(value, "whole") == 0) return PresentMode::Whole;
    if (std::strcmp(value, "kept") == 0) return PresentMode::Kept;
    if (std::strcmp(value, "copy") == 0) return PresentMode::Copy;
    return std::nullopt;
}

// The automatic choice is traced in order. Software with copy-sub-buffer and swap control falls
// past Copy to Kept, or to Whole without kept_target. A request for Copy without copy_sub_buffer
// is dropped and the automatic choice applies.
PresentMode choose_presenter(const RendererFacts& facts, std::optional<PresentMode> asked) {
    auto can_run = [&](PresentMode m) {
        switch (m) {
            case PresentMode::Whole: return true;
            case PresentMode::Kept: return facts.kept_target;
            case PresentMode::Copy: return facts.copy_sub_buffer;
        }
        // Reached only for a value outside the three enumerators, which then counts as unable to
        // run.
        return false;
    };
    if (asked && can_run(*asked)) return *asked;
    // A GPU redraws the window in microseconds: tracking damage would cost more.
    if (!software_renderer(facts.identity)) return PresentMode::Whole;
    // Copies are not synchronised with the refresh, as a swap that waits is.
    if (facts.copy_sub_buffer && !facts.swap_control) return PresentMode::Copy;
    return facts.kept_target ? PresentMode::Kept : PresentMode::Whole;
}

const char* present_mode_name(PresentMode mode) {
    switch (mode) {
        case PresentMode::Whole: return "whole";
        case PresentMode::Kept: return "kept";
        case PresentMode::Copy: return "copy";
    }
    // The empty name is for a value outside the enumeration.
    return "";
}

std::optional<float> scale_override(const char* value) {
    if (!value) return std::nullopt;
    const char* end = value + std::strlen(value);
    double v = 0;
    // Fixed notation: digits with an optional fraction, nothing before or after.
    const auto [stop, error] = std::from_chars(value, end, v, std::chars_format::fixed);
    // These checks reject "1.5x" (stop short of end), the empty string, and anything not starting
    // with a digit, such as "+1", "-1", ".5" or " 2". "2" and "2.25" pass.
    if (error != std::errc() || stop != end || value == end || !(*value >= '0' && *value <= '9'))
        return std::nullopt;
    // The negated form also rejects any value for which both comparisons are false.
    if (!(v >= SCALE_MIN && v <= SCALE_MAX)) return std::nullopt;
    return float(v);
}

}  // namespace hr::shell
