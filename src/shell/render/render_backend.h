#pragma once
// The renderer interface: what draws, apart from how a frame reaches the
// window (the presenter, presenter.h). One implementation per API: OpenGL 3
// and OpenGL 2 (renderer_gl.h), Direct3D 11 (renderer_dx11.h). Each brings
// its ImGui backend, textures, the premultiplied blend section, how it places
// draw data on its framebuffer (projection), clears, render targets and
// copies between them and the back buffer, and the swap. The presenters build
// the kept frame and the memo's atlas from targets; the window never asks
// which renderer it has.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <imgui.h>

#include "shell/present/frame_damage.h"
#include "shell/present/presenter_choice.h"

struct SDL_Window;

namespace hr::shell {

enum class SwapResult {
    Shown,
    // The device was lost (removed or reset) and has been made again with its
    // resources; nothing kept from before it is valid.
    DeviceRemade,
};

// A rectangle of a render target and one of the back buffer, of the same
// size, both in pixels, top row first.
struct TargetCopy {
    PixelRect target, back;
};

class RenderBackend {
public:
    virtual ~RenderBackend() = default;

    virtual const char* name() const = 0;  // "OpenGL 3.2", "OpenGL 2.1", "Direct3D 11"
    // SDL window flags the renderer needs; attributes set before the window exists.
    virtual std::uint32_t window_flags() const = 0;
    virtual void prepare() {}
    // The context or device on the window; an error text when there is none.
    virtual std::optional<std::string> create(SDL_Window* window, bool vsync) = 0;
    virtual std::string version() const = 0;
    virtual bool vsync() const = 0;
    // What the presenter is chosen from.
    virtual RendererFacts facts() const = 0;

    // ImGui's backends for this API.
    virtual bool init_platform(SDL_Window* window) = 0;
    virtual bool init() = 0;
    virtual void shutdown() = 0;
    virtual void new_frame() = 0;
    virtual void render(ImDrawData* data) = 0;
    virtual bool create_device_objects() = 0;
    virtual bool create_fonts() = 0;
    virtual void destroy_fonts() = 0;

    // Framebuffer pixels of the window.
    virtual void drawable_size(int& width, int& height) const = 0;
    // An RGBA texture clamped to the edge, nearest sampling unless smooth; the
    // id is what the ImGui backend takes as ImTextureID.
    virtual std::uintptr_t create_texture(int width, int height, const std::uint8_t* rgba, bool smooth) = 0;
    virtual void delete_texture(std::uintptr_t id) = 0;
    // Other texels of the same size for a texture, which keeps its id.
    virtual void update_texture(std::uintptr_t id, int width, int height, const std::uint8_t* rgba) = 0;
    // ImDrawList callback opening a premultiplied blend section.
    virtual ImDrawCallback blend_section() const = 0;
    virtual const Projection& projection() const = 0;

    // Fits the back buffer to width × height pixels and clears all of it.
    virtual void clear(int width, int height, const float rgb[3]) = 0;
    virtual void clear_rects(std::span<const PixelRect> rects, int height, const float rgb[3]) = 0;
    // Fits the back buffer to width × height pixels, to be drawn over
    // without a clear; false when it cannot have that size now.
    virtual bool fit_back_buffer(int width, int height) = 0;

    // Render targets: images of the renderer's own beside the back buffer.
    // make_target gives target (0 for a new one) width × height pixels and
    // returns it; fresh when its pixels are not what was copied there (it
    // was made anew, resized, or lost with a device). 0 where the renderer
    // can make none. Copies go between the back buffer (back_height pixels
    // high) and a target, pixel for pixel, all in one go.
    virtual int make_target(int target, int width, int height, bool& fresh) = 0;
    virtual void drop_target(int target) = 0;
    virtual void copy_to_target(int target, std::span<const TargetCopy> copies, int back_height) = 0;
    virtual void copy_from_target(int target, std::span<const TargetCopy> copies, int back_height) = 0;

    // Shows the whole back buffer.
    virtual SwapResult swap() = 0;
    // Shows parts of the back buffer, which stays as it is; where the
    // renderer can (Direct3D flip model on WARP), else the whole of it.
    virtual SwapResult swap_rects(std::span<const PixelRect> rects) {
        (void)rects;
        return swap();
    }

    // Pixels of the back buffer, top row first, RGBA.
    virtual std::vector<std::uint8_t> read_pixels(int x, int y, int width, int height) const = 0;

    // Changes whenever a texture is made, dropped or given other texels (the
    // ImGui backend's font texture too): what was drawn from the old ones is stale.
    std::uint64_t texture_generation() const { return texture_generation_; }

protected:
    void textures_changed() { ++texture_generation_; }

private:
    std::uint64_t texture_generation_ = 0;
};

// OpenGL 3.2 core, or OpenGL 2.1 (second renderer off Windows).
std::unique_ptr<RenderBackend> make_opengl_renderer(int major);
#ifdef _WIN32
std::unique_ptr<RenderBackend> make_direct3d11_renderer();
#endif

}  // namespace hr::shell
