// The OpenGL renderers: OpenGL 3.2 core through ImGui's OpenGL 3 backend, and
// OpenGL 2.1 through its OpenGL 2 backend, on an SDL GL context. Render
// targets are framebuffer objects (gl_calls.h).
#include <SDL.h>
#include <imgui.h>
#include <imgui_impl_opengl2.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>

#include <memory>
#include <vector>

#include "shell/render/gl_calls.h"
#include "shell/render/render_backend.h"
#ifndef _WIN32
#include "shell/render/sub_buffer.h"
#endif

namespace hr::shell {
namespace {

// The one Projection that every GlRenderer hands out from projection(), pairing OpenGL's scissor
// function with its vertex scale.
constexpr Projection OPENGL{opengl_scissor, opengl_vertex_scale};

// A RenderBackend over one SDL GL context: core_ picks, for every ImGui call, the OpenGL 3 or the
// OpenGL 2 backend. Render targets live in targets_ under ids that start at 1, with 0 meaning
// none. Every call that makes, changes or drops a texture or the backend's GPU objects calls
// textures_changed() first.
class GlRenderer final : public RenderBackend {
public:
    // A major version of 3 or more selects the 3.2 core path; any lower one selects 2.1.
    explicit GlRenderer(int major) : core_(major >= 3) {}
    ~GlRenderer() override {
        // Targets and the atlas drawer are released before the context is deleted, so their GL
        // objects go while the context still exists.
        targets_.clear();
        atlas_draw_.reset();
        if (context_) SDL_GL_DeleteContext(context_);
    }

    const char* name() const override { return core_ ? "OpenGL 3.2" : "OpenGL 2.1"; }
    std::uint32_t window_flags() const override { return SDL_WINDOW_OPENGL; }
    // These attributes are read by SDL when it makes the context, so prepare() must run before
    // create(). The core path also asks for the forward-compatible flag, and no depth or stencil
    // bits are requested.
    void prepare() override {
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, core_ ? 3 : 2);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, core_ ? 2 : 1);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, core_ ? SDL_GL_CONTEXT_PROFILE_CORE : 0);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, core_ ? SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG : 0);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
        SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    }
    // The context is made current before gl::load() runs. A failure returns SDL's message, or
    // "unknown error" when SDL gives none.
    std::optional<std::string> create(SDL_Window* window, bool vsync) override {
        window_ = window;
        context_ = SDL_GL_CreateContext(window);
        if (!context_ || SDL_GL_MakeCurrent(window, context_) != 0) {
            const char* e = SDL_GetError();
            return std::string(e && *e ? e : "unknown error");
        }
        if (!gl::load()) return std::string("glBlendFuncSeparate is missing");
        version_ = gl::version();
        // vsync_ is true only when it was asked for and SDL accepted a swap interval of 1, so
        // vsync() reports what was actually obtained.
        vsync_ = vsync && SDL_GL_SetSwapInterval(1) == 0;
        // The atlas drawer exists only on the core path; copy_from_target falls back to
        // Target::copy without it.
        if (core_) atlas_draw_ = std::make_unique<gl::AtlasDraw>();
        return std::nullopt;
    }
    std::string version() const override { return version_; }
    bool vsync() const override { return vsync_; }
    // Needs the current context. kept_target reports whether a one-pixel framebuffer object could
    // be made; the probe is released at once. Sub-buffer copying is probed only off Windows.
    RendererFacts facts() const override {
        RendererFacts f;
        f.identity = gl::renderer();
        f.swap_control = vsync_;
#ifndef _WIN32
        f.copy_sub_buffer = glx::SubBufferCopy(window_).ok();
#endif
        // Framebuffer objects: probe with a one-pixel target.
        gl::Target probe;
        f.kept_target = probe.make(1, 1);
        probe.release();
        return f;
    }

    bool init_platform(SDL_Window* window) override { return ImGui_ImplSDL2_InitForOpenGL(window, context_); }
    bool init() override { return core_ ? ImGui_ImplOpenGL3_Init("#version 150") : ImGui_ImplOpenGL2_Init(); }
    void shutdown() override { core_ ? ImGui_ImplOpenGL3_Shutdown() : ImGui_ImplOpenGL2_Shutdown(); }
    void new_frame() override { core_ ? ImGui_ImplOpenGL3_NewFrame() : ImGui_ImplOpenGL2_NewFrame(); }
    void render(ImDrawData* data) override {
        core_ ? ImGui_ImplOpenGL3_RenderDrawData(data) : ImGui_ImplOpenGL2_RenderDrawData(data);
    }
    bool create_device_objects() override {
        textures_changed();
        return core_ ? ImGui_ImplOpenGL3_CreateDeviceObjects() : ImGui_ImplOpenGL2_CreateDeviceObjects();
    }
    bool create_fonts() override {
        textures_changed();
        return core_ ? ImGui_ImplOpenGL3_CreateFontsTexture() : ImGui_ImplOpenGL2_CreateFontsTexture();
    }
    void destroy_fonts() override {
        textures_changed();
        core_ ? ImGui_ImplOpenGL3_DestroyFontsTexture() : ImGui_ImplOpenGL2_DestroyFontsTexture();
    }

    // SDL_GL_GetDrawableSize gives pixels, which can differ from the window's size in points on
    // scaled displays.
    void drawable_size(int& width, int& height) const override { SDL_GL_GetDrawableSize(window_, &width, &height); }
    // The returned id is the GL texture name widened to uintptr_t; delete_texture and
    // update_texture narrow it back with unsigned(id).
    std::uintptr_t create_texture(int width, int height, const std::uint8_t* rgba, bool smooth) override {
        textures_changed();
        return gl::create_texture(width, height, rgba, smooth);
    }
    void delete_texture(std::uintptr_t id) override {
        textures_changed();
        gl::delete_texture(unsigned(id));
    }
    void update_texture(std::uintptr_t id, int width, int height, const std::uint8_t* rgba) override {
        textures_changed();
        gl::update_texture(unsigned(id), width, height, rgba);
    }
    ImDrawCallback blend_section() const override { return gl::premultiplied_blend; }
    const Projection& projection() const override { return OPENGL; }

    void clear(int width, int height, const float rgb[3]) override { gl::clear(width, height, rgb[0], rgb[1], rgb[2]); }
    void clear_rects(std::span<const PixelRect> rects, int height, const float rgb[3]) override {
        gl::clear_rects(rects, height, rgb);
    }
    // The back buffer has the window's size, which may be newer than the one
    // the frame was laid out for: then it does not fit.
    bool fit_back_buffer(int width, int height) override {
#ifndef _WIN32
        if (glx::resize_waiting(window_, width, height)) return false;
#else
        // Windows tells nothing of an OpenGL back buffer's size, and under
        // Wine it takes a new size of the window some frames late: a new size
        // fits only after that many frames.
        if (width != fitted_width_ || height != fitted_height_) {
            fitted_width_ = width;
            fitted_height_ = height;
            late_frames_ = LATE_FRAMES;
        }
        if (late_frames_ > 0) {
            --late_frames_;
            return false;
        }
#endif
        // Even after the waits, the buffer fits only when the drawable size SDL reports equals the
        // size the frame was laid out for.
        int w = 0, h = 0;
        drawable_size(w, h);
        return w == width && h == height;
    }

    // Ids are index + 1. An id that is out of range or names an empty slot is replaced by the
    // lowest empty slot, or else by a new slot at the end. For example, with slots [A, empty, B],
    // asking for id 7 gives id 2. If make() fails, the slot is emptied and 0 is returned.
    int make_target(int target, int width, int height, bool& fresh) override {
        fresh = false;
        if (target <= 0 || target > int(targets_.size()) || !targets_[std::size_t(target) - 1]) {
            target = 0;
            for (std::size_t i = 0; i < targets_.size() && !target; ++i)
                if (!targets_[i]) target = int(i) + 1;
            if (!target) {
                targets_.emplace_back();
                target = int(targets_.size());
            }
            targets_[std::size_t(target) - 1] = std::make_unique<gl::Target>();
        }
        gl::Target& t = *targets_[std::size_t(target) - 1];
        // Checked before make(), which may replace the texture. fresh is then true only when the
        // target's texture is new or has another size, telling the caller that its old contents
        // are gone.
        const bool had = t.texture() && t.width() == width && t.height() == height;
        if (!t.make(width, height)) {
            targets_[std::size_t(target) - 1].reset();
            return 0;
        }
        fresh = !had;
        return target;
    }
    // Unknown or empty ids are ignored. The GL objects are released before the slot is emptied.
    void drop_target(int target) override {
        if (gl::Target* t = find(target)) {
            t->release();
            targets_[std::size_t(target) - 1].reset();
        }
    }
    // One Target::copy serves both directions, told apart by its last argument.
    void copy_to_target(int target, std::span<const TargetCopy> copies, int back_height) override {
        if (gl::Target* t = find(target)) t->copy(in_gl_rows(*t, copies), back_height, true);
    }
    void copy_from_target(int target, std::span<const TargetCopy> copies, int back_height) override {
        gl::Target* t = find(target);
        if (!t) return;
        int width = 0, drawable_height = 0;
        drawable_size(width, drawable_height);
        // On the core path with a working atlas drawer, the target's texture is drawn onto the
        // back buffer; otherwise Target::copy is used.
        if (atlas_draw_ && atlas_draw_->ok())
            atlas_draw_->draw(t->texture(), in_gl_rows(*t, copies), width, back_height);
        else
            t->copy(in_gl_rows(*t, copies), back_height, false);
    }

    // Always reports Shown; SDL_GL_SwapWindow gives no result to check.
    SwapResult swap() override {
        SDL_GL_SwapWindow(window_);
        return SwapResult::Shown;
    }
    std::vector<std::uint8_t> read_pixels(int x, int y, int width, int height) const override {
        int fw = 0, fh = 0;
        drawable_size(fw, fh);
        // The drawable's height is passed along with the rectangle, which is given in top-down
        // rows.
        return gl::read_pixels(x, y, width, height, fh);
    }

private:
    // Returns null both for ids out of range and for emptied slots.
    gl::Target* find(int target) const {
        if (target <= 0 || target > int(targets_.size())) return nullptr;
        return targets_[std::size_t(target) - 1].get();
    }
    // GL counts a texture's rows from the bottom.
    std::span<const TargetCopy> in_gl_rows(const gl::Target& t, std::span<const TargetCopy> copies) {
        // Only the target rectangle is flipped; the source stays as given. With a target 100 high,
        // rows 10..30 become 70..90. The span points into flipped_ and is valid only until the
        // next call.
        flipped_.assign(copies.begin(), copies.end());
        for (TargetCopy& c : flipped_) c.target = {c.target.x0, t.height() - c.target.y1, c.target.x1, t.height() - c.target.y0};
        return flipped_;
    }

    bool core_;
    SDL_Window* window_ = nullptr;
    SDL_GLContext context_ = nullptr;
#ifdef _WIN32
    static constexpr int LATE_FRAMES = 3;
    // Starting at -1 makes the first size count as new, so the first frames wait too.
    int fitted_width_ = -1, fitted_height_ = -1, late_frames_ = 0;
#endif
    std::string version_;
    bool vsync_ = false;
    std::vector<std::unique_ptr<gl::Target>> targets_;  // target n at n - 1
    // Reused by in_gl_rows so that each copy does not allocate.
    std::vector<TargetCopy> flipped_;
    std::unique_ptr<gl::AtlasDraw> atlas_draw_;
};

}  // namespace

// The same class serves both versions; only major chooses between them.
std::unique_ptr<RenderBackend> make_opengl_renderer(int major) { return std::make_unique<GlRenderer>(major); }

}  // namespace hr::shell
