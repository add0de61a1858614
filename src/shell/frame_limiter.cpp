#include "shell/frame_limiter.h"

namespace hr::shell {

FrameLimiter::FrameLimiter(double refresh_hz, bool vsync_on)
    : period_ns_(std::int64_t(1e9 / (refresh_hz > 0 ? refresh_hz : 60.0))), pacing_(!vsync_on) {}

std::int64_t FrameLimiter::after_frame(std::int64_t now_ns) {
    if (!started_) {
        started_ = true;
        probe_start_ = now_ns;
        deadline_ = now_ns;
        if (!pacing_) return now_ns;
    } else if (!pacing_) {
        // Real vertical sync spaces frames a period apart; frames arriving at
        // well under two thirds of that on average mean the swap does not wait.
        if (++probed_ == PROBE_FRAMES) {
            std::int64_t average = (now_ns - probe_start_) / PROBE_FRAMES;
            if (average * 3 < period_ns_ * 2) {
                pacing_ = true;
                deadline_ = now_ns;
            } else {
                probed_ = 0;
                probe_start_ = now_ns;
            }
        }
        if (!pacing_) return now_ns;
    }
    deadline_ += period_ns_;
    // After a stall (a slow frame, a suspended process) start afresh rather
    // than rushing frames out to catch up.
    if (deadline_ < now_ns) deadline_ = now_ns;
    return deadline_;
}

}  // namespace hr::shell
