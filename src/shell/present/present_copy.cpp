// The copy presenter (X11, GLX_MESA_copy_sub_buffer; see sub_buffer.h): the
// back buffer is never swapped, so it holds the last frame. Each frame redraws
// what changed there (frame_damage.h; rectangles drawn before come back from
// redraw_memo.h) and copies just that to the window, in at most four
// rectangles. A frame of another size than the last one swapped, or than
// the back buffer has (a new size the X server sent that SDL has not read
// yet), is drawn whole and swapped. An expose copies the whole back buffer again; a copy the X server
// refuses (a resize since) makes the next frame whole and swapped.
#include "shell/present/presenter.h"

#ifndef _WIN32
#include <SDL.h>

#include <vector>

#include "shell/present/redraw_memo.h"
#include "shell/render/sub_buffer.h"

namespace hr::shell {
namespace {

class CopyPresenter final : public Presenter {
public:
    CopyPresenter(RenderBackend& renderer, SDL_Window* window) : Presenter(renderer), copier_(window) {
        // A cleared back buffer of the window's size, swapped: the first frame
        // can then go straight to the back buffer.
        if (!copier_.ok()) return;
        renderer_.drawable_size(swap_width_, swap_height_);
        renderer_.clear(swap_width_, swap_height_, CLEAR_COLOUR);
        swap();
    }
    bool ok() const { return copier_.ok(); }

    PresentMode mode() const override { return PresentMode::Copy; }

    void draw(ImDrawData& data, const DrawMarks* marks, int width, int height) override {
        in_back_buffer_ =
            width == swapped_width_ && height == swapped_height_ && renderer_.fit_back_buffer(width, height);
        // The back buffer takes a new size of the window when it is swapped
        // (so the driver looks at the window again): a swap of the last frame,
        // which the back buffer holds, comes first.
        if (!in_back_buffer_ && copied_since_swap_) swap();
        if (!in_back_buffer_) {
            kept_ = false;
            swap_width_ = width;
            swap_height_ = height;
            renderer_.clear(width, height, CLEAR_COLOUR);
            renderer_.render(&data);
            return;
        }
        // Redraws what changed (everything when the back buffer holds nothing
        // yet, or when drawing straight), and show() copies just that.
        kept_ = partial_;
        if (!back_buffer_kept_ || !partial_) damage_.invalidate();
        const Projection& projection = renderer_.projection();
        damage_.update(data, marks, projection, width, height, renderer_.texture_generation());
        back_buffer_kept_ = true;
        to_show_.clear();
        if (damage_.rects().empty()) return;
        if (redraw_damage(renderer_, damage_, &memo_, data, height)) {
            to_show_.assign(damage_.shown().begin(), damage_.shown().end());
            return;
        }
        to_show_.assign(1, PixelRect{0, 0, width, height});
        renderer_.clear(width, height, CLEAR_COLOUR);
        renderer_.render(&data);
    }

    SwapResult show() override {
        if (!in_back_buffer_) return swap();
        if (window_stale_) to_show_.assign(1, PixelRect{0, 0, swapped_width_, swapped_height_});
        window_stale_ = false;
        if (!copier_.show_rects(to_show_, swapped_height_)) {
            // The window has another size than the back buffer: swap next time.
            window_stale_ = true;
            back_buffer_kept_ = false;
            swapped_width_ = swapped_height_ = -1;
        }
        copied_since_swap_ = true;
        to_show_.clear();
        return SwapResult::Shown;
    }

    // The window system may have lost what the window showed; the back buffer still has it.
    void window_event(int event) override {
        if (event == SDL_WINDOWEVENT_EXPOSED || event == SDL_WINDOWEVENT_SHOWN || event == SDL_WINDOWEVENT_RESTORED)
            window_stale_ = true;
    }
    void release() override {
        renderer_.drop_target(memo_.take_target());
        memo_.clear();
    }
    bool kept_frame() const override { return kept_; }
    const FrameDamage* damage() const override { return &damage_; }
    int rects_from_memo() const override { return memo_.loaded(); }

private:
    SwapResult swap() {
        const SwapResult r = renderer_.swap();
        back_buffer_kept_ = false;
        window_stale_ = false;
        copied_since_swap_ = false;
        swapped_width_ = swap_width_;
        swapped_height_ = swap_height_;
        return r;
    }

    glx::SubBufferCopy copier_;
    FrameDamage damage_;
    RedrawMemo memo_;
    bool kept_ = false;
    bool back_buffer_kept_ = false;  // the back buffer holds the last frame
    bool window_stale_ = true;       // the window needs all of the back buffer again
    bool in_back_buffer_ = false;    // the last frame was drawn there, to be copied
    bool copied_since_swap_ = false;
    int swap_width_ = -1, swap_height_ = -1;        // size of the frame drawn to be swapped
    int swapped_width_ = -1, swapped_height_ = -1;  // size of the frame swapped last
    std::vector<PixelRect> to_show_;
};

}  // namespace

std::unique_ptr<Presenter> make_copy_presenter(RenderBackend& renderer, SDL_Window* window) {
    auto p = std::make_unique<CopyPresenter>(renderer, window);
    if (!p->ok()) return nullptr;
    return p;
}

}  // namespace hr::shell
#else
namespace hr::shell {
std::unique_ptr<Presenter> make_copy_presenter(RenderBackend&, SDL_Window*) { return nullptr; }
}  // namespace hr::shell
#endif
