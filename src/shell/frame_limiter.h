#pragma once
// Paces the frame loop at the display's refresh rate when vertical sync does
// not (Xvfb and some drivers return from the swap at once): without it the
// loop would render as fast as the CPU allows.
#include <cstdint>

namespace hr::shell {

class FrameLimiter {
public:
    // refresh_hz <= 0 means unknown (60 Hz is used). vsync_on is whether the
    // swap interval could be set; when it could not, pacing starts at once.
    FrameLimiter(double refresh_hz, bool vsync_on);

    // Called after each presented frame with the monotonic time in ns; returns
    // the monotonic time until which to sleep (now when there is no need).
    std::int64_t after_frame(std::int64_t now_ns);

    bool pacing() const { return pacing_; }
    std::int64_t period_ns() const { return period_ns_; }

    // Frames measured before deciding that vertical sync does not throttle.
    static constexpr int PROBE_FRAMES = 30;

private:
    std::int64_t period_ns_;
    bool pacing_;
    int probed_ = 0;
    std::int64_t probe_start_ = 0;
    std::int64_t deadline_ = 0;
    bool started_ = false;
};

}  // namespace hr::shell
