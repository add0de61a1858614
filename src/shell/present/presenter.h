#pragma once
// The presenter interface: how a frame reaches the window, apart from what
// draws it (the renderer, render_backend.h). One implementation per way, each
// with its own state and its own handling of exposes and new sizes:
//   whole (present_whole.cpp)  draws everything and swaps
//   kept  (present_kept.cpp)   redraws the damage over a kept frame and swaps
//                              (Direct3D on WARP presents just the damage)
//   copy  (present_copy.cpp)   redraws the damage in a back buffer it never
//                              swaps and copies just that (X11 GLX only)
// The window chooses one at start and after a device change (presenter_choice.h).
#include <memory>

#include <imgui.h>

#include "shell/present/frame_damage.h"
#include "shell/present/presenter_choice.h"
#include "shell/render/render_backend.h"

struct SDL_Window;

namespace hr::shell {

// Never seen: the app covers the whole window every frame.
inline constexpr float CLEAR_COLOUR[3] = {0.0f, 0.0f, 0.0f};

class Presenter {
public:
    explicit Presenter(RenderBackend& renderer) : renderer_(renderer) {}
    virtual ~Presenter() = default;
    Presenter(const Presenter&) = delete;
    Presenter& operator=(const Presenter&) = delete;

    virtual PresentMode mode() const = 0;
    // Draws the frame into the back buffer of width × height pixels, so that
    // show() puts it on the window; marks are what its painters declared (or null).
    virtual void draw(ImDrawData& data, const DrawMarks* marks, int width, int height) = 0;
    virtual SwapResult show() = 0;
    // An SDL window event (SDL_WINDOWEVENT_*) of the presenter's window.
    virtual void window_event(int event) { (void)event; }
    // Lets go of the renderer's kept resources (the window closes).
    virtual void release() {}

    // For tests: whether the last frame redrew only its damage over a kept
    // frame, and that damage; and frames drawn whole all the same.
    virtual bool kept_frame() const { return false; }
    virtual const FrameDamage* damage() const { return nullptr; }
    virtual int rects_from_memo() const { return 0; }
    void set_partial_redraw(bool on) { partial_ = on; }

protected:
    RenderBackend& renderer_;
    bool partial_ = true;
};

std::unique_ptr<Presenter> make_whole_presenter(RenderBackend& renderer);
std::unique_ptr<Presenter> make_kept_presenter(RenderBackend& renderer);
// Null where the window's display cannot copy parts of the back buffer.
std::unique_ptr<Presenter> make_copy_presenter(RenderBackend& renderer, SDL_Window* window);

}  // namespace hr::shell
