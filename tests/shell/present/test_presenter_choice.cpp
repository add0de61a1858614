// Which presenter the window chooses from the renderer's facts and the
// override, and which display scale the override asks for.
#include <gtest/gtest.h>

#include <optional>

#include "shell/present/presenter_choice.h"

namespace hr::shell {
namespace {

constexpr const char* LLVMPIPE = "llvmpipe (LLVM 15.0.6, 256 bits)";
constexpr const char* GPU = "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)";

TEST(PresenterChoice, FromTheRendererItsExtensionsSwapControlAndTheOverride) {
    struct Case {
        const char* identity;
        bool copy, swap_control, kept_target;
        const char* asked;
        PresentMode want;
    } cases[] = {
        // Hardware draws everything, whatever it offers.
        {GPU, false, true, true, nullptr, PresentMode::Whole},
        {GPU, true, false, true, nullptr, PresentMode::Whole},
        {"NVIDIA GeForce GTX 1660/PCIe/SSE2", false, false, true, nullptr, PresentMode::Whole},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", true, true, true, nullptr, PresentMode::Whole},
        {"Microsoft Basic Render Driver", false, false, true, nullptr, PresentMode::Kept},  // WARP
        {"NVIDIA GeForce RTX 3060", false, false, true, nullptr, PresentMode::Whole},        // DXGI adapter
        // Software with copies and a swap that does not wait: copies.
        {LLVMPIPE, true, false, true, nullptr, PresentMode::Copy},
        {"softpipe", true, false, true, nullptr, PresentMode::Copy},
        {"SWR (LLVM 11.0.1, 256 bits)", true, false, true, nullptr, PresentMode::Copy},
        // Software whose swap waits for the display, or with no copies (Wayland): the kept frame.
        {LLVMPIPE, true, true, true, nullptr, PresentMode::Kept},
        {LLVMPIPE, false, false, true, nullptr, PresentMode::Kept},
        {"Software Rasterizer", false, false, true, nullptr, PresentMode::Kept},
        // No framebuffer objects: whole frames.
        {LLVMPIPE, false, false, false, nullptr, PresentMode::Whole},
        // The override wins where its presenter can run, and is ignored elsewhere.
        {GPU, true, true, true, "copy", PresentMode::Copy},
        {GPU, false, true, true, "kept", PresentMode::Kept},
        {LLVMPIPE, true, false, true, "whole", PresentMode::Whole},
        {LLVMPIPE, true, false, true, "kept", PresentMode::Kept},
        {GPU, false, true, true, "copy", PresentMode::Whole},
        {LLVMPIPE, false, false, false, "kept", PresentMode::Whole},
        {LLVMPIPE, true, false, true, "Copy", PresentMode::Copy},   // unknown: the choice stands
        {GPU, true, false, true, "kept ", PresentMode::Whole},
        {GPU, true, false, true, "", PresentMode::Whole},
        {LLVMPIPE, true, true, true, "fast", PresentMode::Kept},
        // Names inside other words are not software.
        {"Swrast-free GPU", false, false, true, nullptr, PresentMode::Whole},
        {"ANSWR 9000", true, false, true, nullptr, PresentMode::Whole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.identity) + " / " + (c.asked ? c.asked : "(no override)"));
        RendererFacts facts;
        facts.identity = c.identity;
        facts.copy_sub_buffer = c.copy;
        facts.swap_control = c.swap_control;
        facts.kept_target = c.kept_target;
        EXPECT_EQ(choose_presenter(facts, present_override(c.asked)), c.want);
    }
}

TEST(PresenterChoice, NamesRoundTrip) {
    for (PresentMode m : {PresentMode::Whole, PresentMode::Kept, PresentMode::Copy})
        EXPECT_EQ(present_override(present_mode_name(m)), m);
    EXPECT_EQ(present_override(nullptr), std::nullopt);
}

TEST(ScaleOverride, PlainDecimalsFromHalfToFive) {
    struct Case {
        const char* text;
        std::optional<float> want;
    } cases[] = {
        {"1", 1.0f},     {"1.25", 1.25f}, {"2", 2.0f},       {"0.5", 0.5f},   {"5", 5.0f},
        {"5.0", 5.0f},   {"3.75", 3.75f}, {"0.49", {}},      {"5.01", {}},    {"0", {}},
        {"-2", {}},      {"", {}},        {" 2", {}},        {"2 ", {}},      {"2x", {}},
        {"1,5", {}},     {"1e0", {}},     {"inf", {}},       {"nan", {}},     {".5", {}},
        {"+2", {}},      {nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(unset)");
        EXPECT_EQ(scale_override(c.text), c.want);
    }
}

}  // namespace
}  // namespace hr::shell
