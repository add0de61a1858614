#include "shell/window.h"

#include <SDL.h>
#include <imgui.h>
#include <imgui_impl_sdl.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <thread>

#include "gfx/colour.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/font_lookup.h"
#include "shell/paint/imgui_painter.h"
#include "shell/present/presenter.h"
#include "shell/render/render_backend.h"
#ifndef _WIN32
#include "shell/display_scale.h"
#endif
#include "shell/paint/theme.h"

namespace hr::shell {

namespace {

std::unique_ptr<RenderBackend> make_renderer(Renderer which) {
    if (which == Renderer::Default) return make_opengl_renderer(3);
#ifdef _WIN32
    // On Windows the second renderer is Direct3D 11 (no OpenGL context at all).
    return make_direct3d11_renderer();
#else
    return make_opengl_renderer(2);
#endif
}

// Video drivers that put a window on a screen someone can see.
bool real_display(const std::string& driver) {
    return driver == "x11" || driver == "wayland" || driver == "windows";
}

std::string sdl_error() {
    const char* e = SDL_GetError();
    return e && *e ? e : "unknown error";
}

}  // namespace

Window::Window(const WindowOptions& options)
    : options_(options), renderer_(make_renderer(options.renderer)),
      font_sources_(platform::fonts_with, platform::read_file), renderer_name_(renderer_->name()) {}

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
    // HALVORAN_RACK_SCALE replaces the display scale the system reports.
    const std::optional<float> asked_scale = scale_override(SDL_getenv("HALVORAN_RACK_SCALE"));
#ifndef _WIN32
    // SDL's X11 windows are sized in pixels and report no scale of their own.
    if (video_driver_ == "x11") desktop_scale_ = asked_scale ? *asked_scale : x11_desktop_scale();
#endif

    renderer_->prepare();

    // Hidden until the renderer works, so a failed start shows nothing.
    window_ = SDL_CreateWindow(options_.title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                               to_window_units(options_.inner_size.x), to_window_units(options_.inner_size.y),
                               renderer_->window_flags() | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI |
                                   SDL_WINDOW_HIDDEN);
    if (!window_) return fail("The window could not be created", sdl_error());
    if (asked_scale && video_driver_ != "x11") {
        // Window units are points already; their pixels are the system's:
        // take that scale off and put the asked one on.
        int w = 0, h = 0, fw = 0, fh = 0;
        SDL_GetWindowSize(window_, &w, &h);
        SDL_GetWindowSizeInPixels(window_, &fw, &fh);
        if (w > 0 && fw > 0) desktop_scale_ = *asked_scale * float(w) / float(fw);
        request_inner_size(options_.inner_size);
    }
    SDL_SetWindowMinimumSize(window_, to_window_units(options_.min_inner_size.x),
                             to_window_units(options_.min_inner_size.y));

    const std::string unavailable = std::string(renderer_->name()) + " is not available";
    gpu_up_ = true;
    if (std::optional<std::string> e = renderer_->create(window_, options_.vsync)) return fail(unavailable, *e);
    gl_version_ = renderer_->version();
    vsync_ = renderer_->vsync();

    imgui_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(imgui_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // nothing of the window is remembered between runs
    io.LogFilename = nullptr;
    // Every control can be reached with the arrow keys and used with Space;
    // the focus shows only once a key was used.
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    apply_dark_theme();
    platform_up_ = renderer_->init_platform(window_);
    if (!platform_up_) return fail("The window could not be set up", "ImGui's SDL backend failed");
    renderer_up_ = renderer_->init();
    if (!renderer_up_) return fail(unavailable, "ImGui's renderer failed");
    bake_fonts(current_scale());
    if (!renderer_->create_device_objects()) return fail(unavailable, "shaders or font texture failed");
    ImGui::GetIO().Fonts->ClearTexData();  // on the GPU now; a new device bakes again

    // The desktop's refresh rate (not the closest full-screen mode's).
    SDL_DisplayMode mode{};
    double refresh = 0;
    if (SDL_GetDesktopDisplayMode(std::max(SDL_GetWindowDisplayIndex(window_), 0), &mode) == 0)
        refresh = mode.refresh_rate;
    limiter_ = FrameLimiter(refresh, vsync_);
    wall_.start(window_, options_, options_.inner_size);
    choose_presenter();
    SDL_ShowWindow(window_);
    wall_.shown();
    return std::nullopt;
}

void Window::choose_presenter() {
    if (presenter_) presenter_->release();
    presenter_.reset();
    const PresentMode mode =
        hr::shell::choose_presenter(renderer_->facts(), present_override(SDL_getenv("HALVORAN_RACK_PRESENT")));
    if (mode == PresentMode::Copy) presenter_ = make_copy_presenter(*renderer_, window_);
    if (!presenter_ && mode != PresentMode::Whole) presenter_ = make_kept_presenter(*renderer_);
    if (!presenter_) presenter_ = make_whole_presenter(*renderer_);
    presenter_->set_partial_redraw(partial_redraw_);
}

PresentMode Window::present_mode() const { return presenter_->mode(); }

void Window::set_partial_redraw(bool on) {
    partial_redraw_ = on;
    if (presenter_) presenter_->set_partial_redraw(on);
}

bool Window::kept_frame() const { return presenter_->kept_frame(); }

const FrameDamage& Window::damage() const {
    static const FrameDamage none;
    const FrameDamage* d = presenter_->damage();
    return d ? *d : none;
}

int Window::rects_from_memo() const { return presenter_->rects_from_memo(); }

Window::~Window() {
    if (imgui_) ImGui::SetCurrentContext(imgui_);
    if (presenter_) presenter_->release();
    presenter_.reset();
    if (gpu_up_) {
        for (std::uintptr_t t : textures_) renderer_->delete_texture(t);
        if (premultiplied_font_texture_) renderer_->delete_texture(premultiplied_font_texture_);
    }
    if (renderer_up_) renderer_->shutdown();
    if (platform_up_) ImGui_ImplSDL2_Shutdown();
    if (imgui_) ImGui::DestroyContext(imgui_);
    renderer_.reset();  // the context or device
    if (window_) SDL_DestroyWindow(window_);
    if (sdl_up_) SDL_Quit();
}

void Window::drawable_size(int& w, int& h) const { renderer_->drawable_size(w, h); }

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
    if (premultiplied_font_texture_) renderer_->delete_texture(premultiplied_font_texture_);
    io.Fonts->Clear();
    ++font_bakes_;
    fonts_ = std::make_unique<FontSet>(*io.Fonts, scale, font_sources_.plan(glyphs_.extra()));
    io.FontDefault = fonts_->default_font();
    io.FontGlobalScale = 1.0f / fonts_->scale();
    if (rebake) renderer_->create_fonts();
    int w = 0, h = 0;
    std::vector<std::uint8_t> texels = premultiplied_atlas(*io.Fonts, w, h);
    premultiplied_font_texture_ = renderer_->create_texture(w, h, texels.data(), true);
    if (rebake) io.Fonts->ClearTexData();  // both copies are the renderer's now
}

void Window::rebake_fonts() {
    ImGui::SetCurrentContext(imgui_);
    bake_fonts(current_scale());
}

namespace {

// Straight-alpha texels as the painter blends them.
std::vector<std::uint8_t> premultiplied(int width, int height, std::span<const std::uint8_t> rgba) {
    std::vector<std::uint8_t> texels(std::size_t(width) * std::size_t(height) * 4);
    for (std::size_t i = 0; i + 3 < texels.size() && i + 3 < rgba.size(); i += 4) {
        gfx::Rgba p = gfx::from_straight(rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]);
        texels[i] = p.r;
        texels[i + 1] = p.g;
        texels[i + 2] = p.b;
        texels[i + 3] = p.a;
    }
    return texels;
}

}  // namespace

gfx::TextureId Window::create_texture(int width, int height, std::span<const std::uint8_t> rgba) {
    const std::uintptr_t id = renderer_->create_texture(width, height, premultiplied(width, height, rgba).data(), false);
    textures_.push_back(id);
    return id;
}

void Window::update_texture(gfx::TextureId id, int width, int height, std::span<const std::uint8_t> rgba) {
    renderer_->update_texture(std::uintptr_t(id), width, height, premultiplied(width, height, rgba).data());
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
    const int w = to_window_units(size.x), h = to_window_units(size.y);
    SDL_SetWindowSize(window_, w, h);
    keep_on_monitor(w, h);
}

// A window placed by the system for its first size, or grown by a fit, can
// reach past the monitor's edge (Windows places a new window's corner, not
// its extent): it is moved, never shrunk, so that all of it is on the
// monitor that holds it, its frame included.
void Window::keep_on_monitor(int w, int h) {
    const int display = SDL_GetWindowDisplayIndex(window_);
    SDL_Rect usable{};
    if (display < 0 || SDL_GetDisplayUsableBounds(display, &usable) != 0 || usable.w <= 0 || usable.h <= 0)
        return;
    int top = 0, left = 0, bottom = 0, right = 0;
    if (SDL_GetWindowBordersSize(window_, &top, &left, &bottom, &right) != 0) top = left = bottom = right = 0;
    int x = 0, y = 0;
    SDL_GetWindowPosition(window_, &x, &y);
    const int min_x = usable.x + left, max_x = std::max(min_x, usable.x + usable.w - right - w);
    const int min_y = usable.y + top, max_y = std::max(min_y, usable.y + usable.h - bottom - h);
    const int nx = std::clamp(x, min_x, max_x), ny = std::clamp(y, min_y, max_y);
    if (nx != x || ny != y) SDL_SetWindowPosition(window_, nx, ny);
}

ImFont* Window::font(gfx::Font family, float size) const { return fonts_->closest(family, size); }

std::unique_ptr<gfx::Painter> Window::painter(ImDrawList* list) {
    const ImDrawCallback blend = renderer_->blend_section();
    // Anti-aliased edges one pixel wide at any scale, as at one pixel per point.
    list->_FringeScale = 1.0f / fonts_->scale();
    PremultipliedSection section{blend, reinterpret_cast<ImTextureID>(premultiplied_font_texture_)};
    // Marks serve only presenters that redraw what changed.
    DrawMarks* marks = presenter_ && presenter_->mode() != PresentMode::Whole ? &marks_ : nullptr;
    return std::make_unique<ImGuiPainter>(list, *fonts_, section, &glyphs_, marks);
}

bool Window::minimised() const {
    return (SDL_GetWindowFlags(window_) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) != 0;
}

void Window::process(const void* sdl_event) {
    const auto& e = *static_cast<const SDL_Event*>(sdl_event);
    ImGui_ImplSDL2_ProcessEvent(&e);
    track_pointer(sdl_event);
    // SDL turns SIGINT and SIGTERM into SDL_QUIT, so both close the window.
    if (e.type == SDL_QUIT) quit_ = true;
    // Exposes and new sizes are the presenter's to handle.
    if (e.type == SDL_WINDOWEVENT && e.window.windowID == SDL_GetWindowID(window_)) presenter_->window_event(e.window.event);
    if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE &&
        e.window.windowID == SDL_GetWindowID(window_))
        quit_ = true;
    // Full screen and always-on-top; text fields, menus and the app's own
    // windows keep Escape. (Keys
    // can come before SDL counts the window as focused, without its id.)
    if (e.type == SDL_KEYDOWN && !e.key.repeat)
        wall_.key(e.key.keysym.sym, e.key.keysym.mod, escape_taken_, inner_size().value_or(options_.inner_size));
}

// The pointer as this window's own events place it. ImGui's SDL backend of
// this version reads SDL's global pointer instead, which stays put while the
// pointer is moved through XTEST (VNC, xrdp, test drivers) and can lag after
// a move to or from full screen; the events are right everywhere.
void Window::track_pointer(const void* sdl_event) {
    const auto& e = *static_cast<const SDL_Event*>(sdl_event);
    const Uint32 id = SDL_GetWindowID(window_);
    if (e.type == SDL_MOUSEMOTION && e.motion.windowID == id) {
        pointer_ = {float(e.motion.x), float(e.motion.y)};
        pointer_in_ = true;
    } else if ((e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) && e.button.windowID == id) {
        pointer_ = {float(e.button.x), float(e.button.y)};
        pointer_in_ = true;
    } else if (e.type == SDL_WINDOWEVENT && e.window.windowID == id) {
        if (e.window.event == SDL_WINDOWEVENT_ENTER) {
            int x = 0, y = 0;
            SDL_GetMouseState(&x, &y);
            pointer_ = {float(x), float(y)};
            pointer_in_ = true;
        } else if (e.window.event == SDL_WINDOWEVENT_LEAVE) {
            pointer_in_ = false;
        }
    }
}

bool Window::handle_events() {
    ImGui::SetCurrentContext(imgui_);
    // ImGui's SDL backend of this version keeps only whether a key is down
    // when the frame starts: a press and release between two frames would
    // never be seen.
    std::vector<SDL_Event> released = std::move(held_releases_);
    held_releases_.clear();
    for (const SDL_Event& e : released) process(&e);
    std::vector<SDL_Scancode> pressed;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (e.type == SDL_KEYDOWN) pressed.push_back(e.key.keysym.scancode);
        if (e.type == SDL_KEYUP &&
            std::find(pressed.begin(), pressed.end(), e.key.keysym.scancode) != pressed.end()) {
            held_releases_.push_back(e);
            continue;
        }
        process(&e);
    }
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
    // Characters that the last frame's texts brought are baked now; that
    // frame showed them as the missing-glyph mark.
    if (std::fabs(scale - fonts_->scale()) > 0.01f || glyphs_.changed()) {
        glyphs_.settle();
        bake_fonts(scale);
    }
    renderer_->new_frame();
    ImGui_ImplSDL2_NewFrame();
    {
        // A held button keeps the pointer, as a drag goes on outside the window.
        ImGuiIO& io = ImGui::GetIO();
        const bool held = (SDL_GetMouseState(nullptr, nullptr) & (SDL_BUTTON_LMASK | SDL_BUTTON_RMASK | SDL_BUTTON_MMASK)) != 0;
        io.MousePos = pointer_in_ || held ? ImVec2(pointer_.x, pointer_.y) : ImVec2(-FLT_MAX, -FLT_MAX);
    }
    if (desktop_scale_ != 1.0f || wall_.full_screen()) to_points();
    marks_.clear();
    ImGui::NewFrame();
    if (wall_.full_screen()) wall_.paint_margins();
    app.run_frame(*this);
    escape_taken_ = ImGui::GetIO().WantTextInput || ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel) ||
                    app.takes_escape();
    ImGui::Render();
    if (wall_.full_screen()) wall_.place(*ImGui::GetDrawData());
    int fw = 0, fh = 0;
    drawable_size(fw, fh);
    presenter_->draw(*ImGui::GetDrawData(), &marks_, fw, fh);
}

void Window::present() {
    // A lost device was made again, with every texture: the presenter is
    // chosen anew for it (the adapter may be another one now), and the fonts
    // are baked for it, as the atlas keeps no texels once they are uploaded.
    if (presenter_->show() == SwapResult::DeviceRemade) {
        choose_presenter();
        bake_fonts(fonts_->scale());
    }
    const std::int64_t now = platform::monotonic_ns();
    const std::int64_t until = limiter_.after_frame(now);
    if (until > now) std::this_thread::sleep_for(std::chrono::nanoseconds(until - now));
}

std::vector<std::uint8_t> Window::read_pixels(int x, int y, int width, int height) const {
    return renderer_->read_pixels(x, y, width, height);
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
#ifndef _WIN32
    // Mesa's software rasteriser (llvmpipe) only redraws small parts here, a
    // frame's damage, mostly copied back from the memo: its helper threads
    // cost more in waking up than they save. Read when the driver loads, so
    // before the window; set before the app starts threads; a value of the
    // user's stays. Other drivers ignore it.
    setenv("LP_NUM_THREADS", "0", 0);
#endif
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
