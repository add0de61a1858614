// The whole presenter: every frame drawn in full and swapped, with vsync where
// the driver has it. On a GPU that costs microseconds; no damage is tracked.
#include "shell/present/presenter.h"

namespace hr::shell {
namespace {

class WholePresenter final : public Presenter {
public:
    using Presenter::Presenter;
    PresentMode mode() const override { return PresentMode::Whole; }
    void draw(ImDrawData& data, const DrawMarks*, int width, int height) override {
        renderer_.clear(width, height, CLEAR_COLOUR);
        renderer_.render(&data);
    }
    SwapResult show() override { return renderer_.swap(); }
};

}  // namespace

std::unique_ptr<Presenter> make_whole_presenter(RenderBackend& renderer) {
    return std::make_unique<WholePresenter>(renderer);
}

}  // namespace hr::shell
