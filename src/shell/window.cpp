#include "shell/window.h"

#include <SDL.h>
#include <imgui.h>
#include <imgui_impl_opengl2.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <exception>
#include <thread>

#include "gfx/colour.h"
#include "platform/clock.h"
#include "shell/gl_calls.h"
#include "shell/imgui_painter.h"
#include "shell/renderer_dx11.h"
#ifndef _WIN32
#include "shell/display_scale.h"
#include "shell/sub_buffer.h"
#endif
#include "shell/theme.h"

namespace hr::shell {

struct RendererOps {
    const char* name;
    int major, minor;
    bool core;
    bool (*init)();
    void (*shutdown)();
    void (*new_frame)();
    void (*render)(ImDrawData*);
    bool (*create_device_objects)();
    bool (*create_fonts)();
    void (*destroy_fonts)();
    // The kept frame (see gl_calls.h) and how draw data lands on the window.
    bool (*restore_frame)(int width, int height, bool& fresh);
    void (*clear_rects)(std::span<const PixelRect> rects, int height, const float rgb[3]);
    void (*keep_rects)(std::span<const PixelRect> rects, int height);
    void (*release_frame)();
    Projection projection;
};

namespace {

bool opengl3_init() { return ImGui_ImplOpenGL3_Init("#version 150"); }

constexpr RendererOps OPENGL3{"OpenGL 3.2",
                              3,
                              2,
                              true,
                              opengl3_init,
                              ImGui_ImplOpenGL3_Shutdown,
                              ImGui_ImplOpenGL3_NewFrame,
                              ImGui_ImplOpenGL3_RenderDrawData,
                              ImGui_ImplOpenGL3_CreateDeviceObjects,
                              ImGui_ImplOpenGL3_CreateFontsTexture,
                              ImGui_ImplOpenGL3_DestroyFontsTexture,
                              gl::restore_frame,
                              gl::clear_rects,
                              gl::keep_rects,
                              gl::release_frame,
                              {opengl_scissor, opengl_vertex_scale}};

constexpr RendererOps OPENGL2{"OpenGL 2.1",
                              2,
                              1,
                              false,
                              ImGui_ImplOpenGL2_Init,
                              ImGui_ImplOpenGL2_Shutdown,
                              ImGui_ImplOpenGL2_NewFrame,
                              ImGui_ImplOpenGL2_RenderDrawData,
                              ImGui_ImplOpenGL2_CreateDeviceObjects,
                              ImGui_ImplOpenGL2_CreateFontsTexture,
                              ImGui_ImplOpenGL2_DestroyFontsTexture,
                              gl::restore_frame,
                              gl::clear_rects,
                              gl::keep_rects,
                              gl::release_frame,
                              {opengl_scissor, opengl_vertex_scale}};

#ifdef _WIN32
// On Windows the second renderer is Direct3D 11 (no OpenGL context at all).
constexpr RendererOps DIRECT3D11{"Direct3D 11",    0, 0, false, dx11::init, dx11::shutdown,
                                 dx11::new_frame,  dx11::render, dx11::create_device_objects,
                                 dx11::create_fonts, dx11::destroy_fonts, dx11::restore_frame,
                                 dx11::clear_rects, dx11::keep_rects, dx11::release_frame,
                                 {direct3d_scissor, direct3d_vertex_scale}};
constexpr const RendererOps* SECOND = &DIRECT3D11;
#else
constexpr const RendererOps* SECOND = &OPENGL2;
#endif

bool is_direct3d(const RendererOps* r) {
#ifdef _WIN32
    return r == &DIRECT3D11;
#else
    (void)r;
    return false;
#endif
}

// Textures of whichever renderer runs (GL names or Direct3D views).
std::uintptr_t create_gpu_texture(const RendererOps* r, int w, int h, const std::uint8_t* rgba,
                                  bool smooth) {
#ifdef _WIN32
    if (is_direct3d(r)) return dx11::create_texture(w, h, rgba, smooth);
#endif
    (void)r;
    return gl::create_texture(w, h, rgba, smooth);
}

void delete_gpu_texture(const RendererOps* r, std::uintptr_t id) {
#ifdef _WIN32
    if (is_direct3d(r)) return dx11::delete_texture(id);
#endif
    (void)r;
    gl::delete_texture(unsigned(id));
}

// Video drivers that put a window on a screen someone can see.
bool real_display(const std::string& driver) {
    return driver == "x11" || driver == "wayland" || driver == "windows";
}

std::string sdl_error() {
    const char* e = SDL_GetError();
    return e && *e ? e : "unknown error";
}

// Never seen: the app covers the whole window every frame.
constexpr float CLEAR[3] = {0.0f, 0.0f, 0.0f};

}  // namespace

Window::Window(const WindowOptions& options)
    : options_(options), renderer_(options.renderer == Renderer::Second ? SECOND : &OPENGL3),
      renderer_name_(renderer_->name) {}

std::variant<std::unique_ptr<Window>, StartError> Window::open(const WindowOptions& options) {
    std::unique_ptr<Window> w(new Window(options));
    if (std::optional<StartError> e = w->start()) return *e;
    return w;
}

std::optional<StartError> Window::start() {
    auto fail = [&](const std::string& what, const std::string& cause) {
        std::string where = renderer_name_;
        if (!video_driver_.empty()) where += ", video driver " + video_driver_;
        return StartError{what + ": " + cause, what + " (" + where + "): " + cause};
    };

    // Window systems read the application id from the environment when the
    // video subsystem starts (SDL's hint does not reach the X11 class).
    SDL_setenv("SDL_VIDEO_X11_WMCLASS", options_.app_id.c_str(), 1);
    SDL_setenv("SDL_VIDEO_WAYLAND_WMCLASS", options_.app_id.c_str(), 1);
    SDL_SetHint(SDL_HINT_APP_NAME, options_.app_name.c_str());
    // main is the program's own, not SDL's (needed where SDL has a main of its own, as on Windows).
    SDL_SetMainReady();
    // Windows: window sizes in points and the drawable in pixels, as elsewhere.
    SDL_SetHint(SDL_HINT_WINDOWS_DPI_SCALING, "1");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER) != 0)
        return fail("The display could not be opened", sdl_error());
    sdl_up_ = true;
    const char* driver = SDL_GetCurrentVideoDriver();
    video_driver_ = driver ? driver : "";
    if (!real_display(video_driver_))
        return fail("No display is available",
                    "video driver \"" + video_driver_ + "\" shows no window");
#ifndef _WIN32
    // SDL's X11 windows are sized in pixels and report no scale of their own.
    if (video_driver_ == "x11") desktop_scale_ = x11_desktop_scale();
#endif

    const bool d3d = is_direct3d(renderer_);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, renderer_->major);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, renderer_->minor);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, renderer_->core ? SDL_GL_CONTEXT_PROFILE_CORE : 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, renderer_->core ? SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG : 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);

    // Hidden until the renderer works, so a failed start shows nothing.
    window_ = SDL_CreateWindow(options_.title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                               to_window_units(options_.inner_size.x), to_window_units(options_.inner_size.y),
                               (d3d ? 0 : SDL_WINDOW_OPENGL) | SDL_WINDOW_RESIZABLE |
                                   SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN);
    if (!window_) return fail("The window could not be created", sdl_error());
    SDL_SetWindowMinimumSize(window_, to_window_units(options_.min_inner_size.x),
                             to_window_units(options_.min_inner_size.y));

#ifdef _WIN32
    if (d3d) {
        if (std::optional<std::string> e = dx11::create(window_))
            return fail(std::string(renderer_->name) + " is not available", *e);
        d3d_up_ = true;
        gl_version_ = "Direct3D 11 (" + dx11::driver() + ")";
        vsync_ = options_.vsync;
    }
#endif
    if (!d3d) {
        gl_context_ = SDL_GL_CreateContext(window_);
        if (!gl_context_) return fail(std::string(renderer_->name) + " is not available", sdl_error());
        if (SDL_GL_MakeCurrent(window_, gl_context_) != 0)
            return fail(std::string(renderer_->name) + " is not available", sdl_error());
        if (!gl::load()) return fail(std::string(renderer_->name) + " is not available", "glBlendFuncSeparate is missing");
        gl_version_ = gl::version();
        vsync_ = options_.vsync && SDL_GL_SetSwapInterval(1) == 0;
#ifndef _WIN32
        sub_buffer_copy_ = glx::load_sub_buffer_copy(window_);
#endif
    }

    imgui_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(imgui_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // nothing of the window is remembered between runs
    io.LogFilename = nullptr;
    apply_dark_theme();
    platform_up_ = d3d ? ImGui_ImplSDL2_InitForD3D(window_) : ImGui_ImplSDL2_InitForOpenGL(window_, gl_context_);
    if (!platform_up_) return fail("The window could not be set up", "ImGui's SDL backend failed");
    renderer_up_ = renderer_->init();
    if (!renderer_up_) return fail(std::string(renderer_->name) + " is not available", "ImGui's renderer failed");
    bake_fonts(current_scale());
    if (!renderer_->create_device_objects())
        return fail(std::string(renderer_->name) + " is not available", "shaders or font texture failed");

    SDL_DisplayMode mode{};
    double refresh = 0;
    if (SDL_GetWindowDisplayMode(window_, &mode) == 0) refresh = mode.refresh_rate;
    limiter_ = FrameLimiter(refresh, vsync_);
    wall_.start(window_, options_, options_.inner_size);
    SDL_ShowWindow(window_);
    wall_.shown();
    sub_buffer_copies_ = wants_copies();
    if (sub_buffer_copies_) {  // the first frame can then go straight to the back buffer
        drawable_size(swap_width_, swap_height_);
        gl::clear(swap_width_, swap_height_, CLEAR[0], CLEAR[1], CLEAR[2]);
        swap();
    }
    return std::nullopt;
}

Window::~Window() {
    if (imgui_) ImGui::SetCurrentContext(imgui_);
    if (gl_context_ || d3d_up_) {
        renderer_->release_frame();
        for (std::uintptr_t t : textures_) delete_gpu_texture(renderer_, t);
        if (premultiplied_font_texture_) delete_gpu_texture(renderer_, premultiplied_font_texture_);
    }
    if (renderer_up_) renderer_->shutdown();
    if (platform_up_) ImGui_ImplSDL2_Shutdown();
    if (imgui_) ImGui::DestroyContext(imgui_);
    if (gl_context_) SDL_GL_DeleteContext(gl_context_);
#ifdef _WIN32
    if (d3d_up_) dx11::destroy();
#endif
    if (window_) SDL_DestroyWindow(window_);
    if (sdl_up_) SDL_Quit();
}

void Window::drawable_size(int& w, int& h) const {
    if (is_direct3d(renderer_))
        SDL_GetWindowSizeInPixels(window_, &w, &h);
    else
        SDL_GL_GetDrawableSize(window_, &w, &h);
}

float Window::current_scale() const {
    int w = 0, h = 0, fw = 0, fh = 0;
    SDL_GetWindowSize(window_, &w, &h);
    drawable_size(fw, fh);
    return desktop_scale_ * (w > 0 && fw > 0 ? float(fw) / float(w) : 1.0f);
}

int Window::to_window_units(float points) const { return int(std::lround(points * desktop_scale_)); }

// Bakes the fonts for scale framebuffer pixels per point and uploads both
// copies of the atlas. Called at start and when the window changes scale.
void Window::bake_fonts(float scale) {
    ImGuiIO& io = ImGui::GetIO();
    const bool rebake = fonts_ != nullptr;
    if (rebake) renderer_->destroy_fonts();
    if (premultiplied_font_texture_) delete_gpu_texture(renderer_, premultiplied_font_texture_);
    io.Fonts->Clear();
    fonts_ = std::make_unique<FontSet>(*io.Fonts, scale);
    io.Fonts->Build();
    io.FontDefault = fonts_->default_font();
    io.FontGlobalScale = 1.0f / fonts_->scale();
    if (rebake) renderer_->create_fonts();
    int w = 0, h = 0;
    std::vector<std::uint8_t> texels = premultiplied_atlas(*io.Fonts, w, h);
    premultiplied_font_texture_ = create_gpu_texture(renderer_, w, h, texels.data(), true);
    damage_.invalidate();  // new atlas, and ids of old textures may come back
}

gfx::TextureId Window::create_texture(int width, int height, std::span<const std::uint8_t> rgba) {
    std::vector<std::uint8_t> texels(std::size_t(width) * std::size_t(height) * 4);
    for (std::size_t i = 0; i + 3 < texels.size() && i + 3 < rgba.size(); i += 4) {
        gfx::Rgba p = gfx::from_straight(rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]);
        texels[i] = p.r;
        texels[i + 1] = p.g;
        texels[i + 2] = p.b;
        texels[i + 3] = p.a;
    }
    const std::uintptr_t id = create_gpu_texture(renderer_, width, height, texels.data(), false);
    textures_.push_back(id);
    damage_.invalidate();
    return id;
}

std::optional<gfx::Vec2> Window::inner_size() const {
    if (wall_.full_screen()) return wall_.rack();
    int w = 0, h = 0;
    SDL_GetWindowSize(window_, &w, &h);
    if (w <= 0 || h <= 0) return std::nullopt;
    return gfx::Vec2{float(w) / desktop_scale_, float(h) / desktop_scale_};
}

std::optional<gfx::Vec2> Window::monitor_size() const {
    int display = SDL_GetWindowDisplayIndex(window_);
    SDL_Rect r{};
    if (display < 0 || SDL_GetDisplayBounds(display, &r) != 0 || r.w <= 0 || r.h <= 0) return std::nullopt;
    return gfx::Vec2{float(r.w) / desktop_scale_, float(r.h) / desktop_scale_};
}

void Window::request_inner_size(gfx::Vec2 size) {
    if (wall_.full_screen()) return wall_.set_rack(size);
    SDL_SetWindowSize(window_, to_window_units(size.x), to_window_units(size.y));
}

ImFont* Window::font(gfx::Font family, float size) const { return fonts_->closest(family, size); }

std::unique_ptr<gfx::Painter> Window::painter(ImDrawList* list) {
#ifdef _WIN32
    const ImDrawCallback blend = is_direct3d(renderer_) ? dx11::premultiplied_blend : gl::premultiplied_blend;
#else
    const ImDrawCallback blend = gl::premultiplied_blend;
#endif
    // Anti-aliased edges one pixel wide at any scale, as at one pixel per point.
    list->_FringeScale = 1.0f / fonts_->scale();
    PremultipliedSection section{blend, reinterpret_cast<ImTextureID>(premultiplied_font_texture_)};
    return std::make_unique<ImGuiPainter>(list, *fonts_, section);
}

bool Window::minimised() const {
    return (SDL_GetWindowFlags(window_) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) != 0;
}

void Window::process(const void* sdl_event) {
    const auto& e = *static_cast<const SDL_Event*>(sdl_event);
    ImGui_ImplSDL2_ProcessEvent(&e);
    // SDL turns SIGINT and SIGTERM into SDL_QUIT, so both close the window.
    if (e.type == SDL_QUIT) quit_ = true;
    // The window system may have lost what the window showed; the back buffer still has it.
    if (e.type == SDL_WINDOWEVENT && e.window.windowID == SDL_GetWindowID(window_) &&
        (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SHOWN ||
         e.window.event == SDL_WINDOWEVENT_RESTORED))
        window_stale_ = true;
    if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE &&
        e.window.windowID == SDL_GetWindowID(window_))
        quit_ = true;
    // Full screen and always-on-top; ImGui's text fields keep Escape. (Keys
    // can come before SDL counts the window as focused, without its id.)
    if (e.type == SDL_KEYDOWN && !e.key.repeat)
        wall_.key(e.key.keysym.sym, e.key.keysym.mod, ImGui::GetIO().WantTextInput,
                  inner_size().value_or(options_.inner_size));
}

bool Window::handle_events() {
    ImGui::SetCurrentContext(imgui_);
    SDL_Event e;
    while (SDL_PollEvent(&e)) process(&e);
    return !quit_;
}

// SDL's backend gave ImGui window units; ImGui works in points. In full
// screen a point is larger by the fit factor, and the display is the rack.
void Window::to_points() {
    ImGuiIO& io = ImGui::GetIO();
    int fw = 0, fh = 0;
    drawable_size(fw, fh);
    const float per_point = desktop_scale_ * wall_.factor();
    const ImVec2 units = io.DisplaySize;
    io.DisplaySize = {units.x / per_point, units.y / per_point};
    if (io.DisplaySize.x > 0 && io.DisplaySize.y > 0) {
        // The renderers take size x scale, truncated, as the framebuffer size.
        auto fit = [](float points, int pixels) {
            float s = float(pixels) / points;
            while (int(points * s) < pixels) s = std::nextafter(s, FLT_MAX);
            return s;
        };
        io.DisplayFramebufferScale = {fit(io.DisplaySize.x, fw), fit(io.DisplaySize.y, fh)};
    }
    if (io.MousePos.x != -FLT_MAX && io.MousePos.y != -FLT_MAX)
        io.MousePos = {io.MousePos.x / per_point, io.MousePos.y / per_point};
    if (wall_.full_screen()) wall_.to_rack(io);
}

void Window::draw_frame(App& app) {
    ImGui::SetCurrentContext(imgui_);
    {
        int sw = 0, sh = 0;
        drawable_size(sw, sh);
        wall_.refit(sw, sh, current_scale());
    }
    // Text is baked for the pixels a point covers, the fit factor included.
    const float scale = current_scale() * wall_.factor();
    if (std::fabs(scale - fonts_->scale()) > 0.01f) bake_fonts(scale);
    renderer_->new_frame();
    ImGui_ImplSDL2_NewFrame();
    wall_.pointer(ImGui::GetIO());
    if (desktop_scale_ != 1.0f || wall_.full_screen()) to_points();
    ImGui::NewFrame();
    if (wall_.full_screen()) wall_.paint_margins();
    app.run_frame(*this);
    ImGui::Render();
    if (wall_.full_screen()) wall_.place(*ImGui::GetDrawData(), is_direct3d(renderer_));
    int fw = 0, fh = 0;
    drawable_size(fw, fh);
    if (wants_copies() != sub_buffer_copies_) switch_copies(!sub_buffer_copies_);
    // The back buffer takes the window's new size at a swap: a frame of
    // another size is drawn whole and swapped.
    in_back_buffer_ = sub_buffer_copies_ && fw == swapped_width_ && fh == swapped_height_;
    if (in_back_buffer_) return draw_in_back_buffer(fw, fh);
    bool fresh = false;
    kept_frame_ = partial_redraw_ && !sub_buffer_copies_ && renderer_->restore_frame(fw, fh, fresh);
    if (kept_frame_) return redraw_damage(fresh, fw, fh);
    swap_width_ = fw;
    swap_height_ = fh;
#ifdef _WIN32
    if (is_direct3d(renderer_))
        dx11::clear(fw, fh, CLEAR[0], CLEAR[1], CLEAR[2]);
    else
#endif
        gl::clear(fw, fh, CLEAR[0], CLEAR[1], CLEAR[2]);
    renderer_->render(ImGui::GetDrawData());
}

// The back buffer holds the kept frame again: redraws what changed since, and
// keeps that. Pixels are those of drawing everything (see frame_damage.h).
void Window::redraw_damage(bool fresh, int fw, int fh) {
    ImDrawData* data = ImGui::GetDrawData();
    if (fresh) damage_.invalidate();
    damage_.update(*data, renderer_->projection, fw, fh);
    if (damage_.rects().empty()) return;
    ImDrawData* part = damage_.clipped(*data, renderer_->projection);
    const PixelRect whole{0, 0, fw, fh};
    const std::span<const PixelRect> rects = part ? damage_.rects() : std::span<const PixelRect>(&whole, 1);
    renderer_->clear_rects(rects, fh, CLEAR);
    renderer_->render(part ? part : data);
    renderer_->keep_rects(rects, fh);
}

// The back buffer is never swapped, so it holds the last frame: redraws what
// changed there (everything when it holds nothing yet, or when drawing
// straight), and present() shows just that.
void Window::draw_in_back_buffer(int fw, int fh) {
    ImDrawData* data = ImGui::GetDrawData();
    kept_frame_ = partial_redraw_;
    swap_width_ = fw;
    swap_height_ = fh;
    if (!back_buffer_kept_ || !partial_redraw_) damage_.invalidate();
    damage_.update(*data, renderer_->projection, fw, fh);
    back_buffer_kept_ = true;
    to_show_.clear();
    if (damage_.rects().empty()) return;
    ImDrawData* part = damage_.clipped(*data, renderer_->projection);
    if (part) {
        to_show_.assign(damage_.rects().begin(), damage_.rects().end());
        renderer_->clear_rects(to_show_, fh, CLEAR);
        renderer_->render(part);
        return;
    }
    to_show_.assign(1, PixelRect{0, 0, fw, fh});
    gl::clear(fw, fh, CLEAR[0], CLEAR[1], CLEAR[2]);
    renderer_->render(data);
}

void Window::swap() {
    SDL_GL_SwapWindow(window_);
    back_buffer_kept_ = false;
    window_stale_ = false;
    swapped_width_ = swap_width_;
    swapped_height_ = swap_height_;
}

// Copies are not synchronised with the display's refresh as a swap can be:
// they take over only where the swap does not wait for it anyway.
bool Window::wants_copies() const { return sub_buffer_allowed_ && sub_buffer_copy_ && limiter_.pacing(); }

void Window::switch_copies(bool on) {
    // Neither way's copy of the last frame saw the frames drawn the other way.
    ImGui::SetCurrentContext(imgui_);
    renderer_->release_frame();
    damage_.invalidate();
    back_buffer_kept_ = false;
    window_stale_ = true;
    swapped_width_ = swapped_height_ = -1;  // frames were shown without swaps
    sub_buffer_copies_ = on;
}

void Window::set_sub_buffer_copies(bool on) { sub_buffer_allowed_ = on; }

void Window::present() {
#ifdef _WIN32
    if (is_direct3d(renderer_))
        dx11::present(vsync_);
    else
#else
    // A window resized since the last swap (its event not seen yet) is swapped
    // whole, so the back buffer takes its size.
    if (in_back_buffer_ && !glx::window_has_size(swapped_width_, swapped_height_)) in_back_buffer_ = false;
    if (in_back_buffer_) {
        if (window_stale_) to_show_.assign(1, PixelRect{0, 0, swapped_width_, swapped_height_});
        window_stale_ = false;
        glx::show_rects(to_show_, swapped_height_);
        to_show_.clear();
    } else
#endif
        swap();
    const std::int64_t now = platform::monotonic_ns();
    const std::int64_t until = limiter_.after_frame(now);
    if (until > now) std::this_thread::sleep_for(std::chrono::nanoseconds(until - now));
}

std::vector<std::uint8_t> Window::read_pixels(int x, int y, int width, int height) const {
#ifdef _WIN32
    if (is_direct3d(renderer_)) return dx11::read_pixels(x, y, width, height);
#endif
    int fw = 0, fh = 0;
    drawable_size(fw, fh);
    return gl::read_pixels(x, y, width, height, fh);
}

void Window::run(App& app) {
    while (handle_events()) {
        if (minimised()) {
            // Nothing to show: sleep until the window system has news, or
            // until the app has work due (a save must not wait for a restore).
            int timeout_ms = 500;
            if (const std::optional<std::int64_t> due = app.background_due()) {
                const std::int64_t left = *due - platform::monotonic_ns();
                if (left <= 0) {
                    app.run_background();
                    continue;
                }
                timeout_ms = int(std::min<std::int64_t>(timeout_ms, (left + 999'999) / 1'000'000));
            }
            SDL_Event e;
            if (SDL_WaitEventTimeout(&e, timeout_ms)) process(&e);
            continue;
        }
        draw_frame(app);
        present();
    }
}

std::optional<StartError> run_window(const WindowOptions& options, const Creator& creator) {
    auto opened = Window::open(options);
    if (auto* e = std::get_if<StartError>(&opened)) return *e;
    Window& window = *std::get<std::unique_ptr<Window>>(opened);
    std::unique_ptr<App> app;
    try {
        app = creator(window);
    } catch (const std::exception& ex) {
        return StartError{std::string("The application could not start: ") + ex.what(),
                          std::string("creating the application failed: ") + ex.what()};
    }
    if (!app)
        return StartError{"The application could not start.", "creating the application failed"};
    window.run(*app);
    app->shutdown();
    app.reset();
    return std::nullopt;
}

}  // namespace hr::shell
