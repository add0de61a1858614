#pragma once
// The receiver unit's tooltip: the poll history behind the numbers it shows,
// as two plots (offsets and delays, oldest at the left) and a few lines.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ntp/time_service.h"

namespace hr {


struct ReceiverTooltip {
    // One entry per poll in the history, oldest first; failed polls are gaps.
    // Empty before the first sample.
    std::vector<std::optional<double>> offsets_ms;
    std::vector<std::optional<double>> delays_ms;
    std::vector<std::string> lines;  // below the plots
};
ReceiverTooltip receiver_tooltip(const NtpState& state, std::int64_t now_mono_ns);

// Shows the tooltip at the pointer, in the toolkit's tooltip look.
void draw_receiver_tooltip(const ReceiverTooltip& tip);

}  // namespace hr
