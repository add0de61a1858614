// The kept presenter: a render target of the renderer's holds the last frame;
// each frame copies it into the back buffer, redraws what changed
// (frame_damage.h; rectangles drawn before come back from redraw_memo.h) and
// keeps that, then swaps. Pixels are those of drawing everything. Where
// the renderer presents parts (Direct3D's flip model on WARP) only the damage
// is presented. A new size makes the kept frame's target anew, and that
// frame is whole; a frame laid out for another size than the back buffer
// has is drawn straight.
#include "shell/present/presenter.h"

#include <SDL.h>

#include <vector>

#include "shell/present/redraw_memo.h"

namespace hr::shell {
namespace {

class KeptPresenter final : public Presenter {
public:
    using Presenter::Presenter;
    ~KeptPresenter() override { KeptPresenter::release(); }

    PresentMode mode() const override { return PresentMode::Kept; }

    void draw(ImDrawData& data, const DrawMarks* marks, int width, int height) override {
        bool fresh = false;
        // Drawing straight leaves the kept frame as it was (tests compare the two).
        kept_ = partial_ && restore(width, height, fresh);
        shown_.assign(1, PixelRect{0, 0, width, height});
        if (!kept_) {
            renderer_.clear(width, height, CLEAR_COLOUR);
            renderer_.render(&data);
            return;
        }
        if (fresh) damage_.invalidate();
        const Projection& projection = renderer_.projection();
        damage_.update(data, marks, projection, width, height, renderer_.texture_generation());
        shown_.assign(damage_.shown().begin(), damage_.shown().end());
        if (damage_.rects().empty()) return;
        if (!redraw_damage(renderer_, damage_, &memo_, data, height)) {
            shown_.assign(1, PixelRect{0, 0, width, height});
            renderer_.clear_rects(shown_, height, CLEAR_COLOUR);
            renderer_.render(&data);
        }
        keeps_.clear();
        for (const PixelRect& r : shown_) keeps_.push_back({r, r});
        renderer_.copy_to_target(frame_, keeps_, height);
    }

    SwapResult show() override {
        const SwapResult r = whole_next_ ? renderer_.swap() : renderer_.swap_rects(shown_);
        whole_next_ = false;
        if (r == SwapResult::DeviceRemade) {
            damage_.invalidate();
            memo_.clear();
        }
        return r;
    }

    // The window system lost what the window showed: the next present is whole.
    void window_event(int event) override {
        if (event == SDL_WINDOWEVENT_EXPOSED || event == SDL_WINDOWEVENT_SHOWN || event == SDL_WINDOWEVENT_RESTORED)
            whole_next_ = true;
    }
    void release() override {
        renderer_.drop_target(frame_);
        renderer_.drop_target(memo_.take_target());
        frame_ = 0;
        damage_.invalidate();
        memo_.clear();
    }
    bool kept_frame() const override { return kept_; }
    const FrameDamage* damage() const override { return &damage_; }
    int rects_from_memo() const override { return memo_.loaded(); }

private:
    // The kept frame into the back buffer; fresh when there was none of this size.
    bool restore(int width, int height, bool& fresh) {
        if (!renderer_.fit_back_buffer(width, height)) return false;
        frame_ = renderer_.make_target(frame_, width, height, fresh);
        if (!frame_) return false;
        const TargetCopy all{{0, 0, width, height}, {0, 0, width, height}};
        if (!fresh) renderer_.copy_from_target(frame_, {&all, 1}, height);
        return true;
    }

    int frame_ = 0;  // the renderer's target holding the kept frame
    std::vector<TargetCopy> keeps_;

    FrameDamage damage_;
    RedrawMemo memo_;
    std::vector<PixelRect> shown_;
    bool kept_ = false;
    bool whole_next_ = true;
};

}  // namespace

std::unique_ptr<Presenter> make_kept_presenter(RenderBackend& renderer) {
    return std::make_unique<KeptPresenter>(renderer);
}

}  // namespace hr::shell
