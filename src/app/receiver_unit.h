#pragma once
// The NTP receiver unit at the top of the rack: lamp, status, two detail lines
// and the rack's controls "+ ADD CLOCK", "SYNC" and "SERVER".
#include <cstdint>
#include <string>
#include <string_view>

#include "app/server_form.h"
#include "gfx/painter.h"
#include "ntp/time_service.h"

namespace hr {

namespace shell { class Host; }

inline constexpr float RECEIVER_UNIT_HEIGHT = 64.0f;

struct StatusLook {
    std::string_view word;
    gfx::Rgba lamp;
    gfx::Rgba halo;  // the lamp at 18% opacity, premultiplied
};
StatusLook status_look(SyncState s);
// The state's look: while locked on a plain backup because NTS failed, the
// lamp is amber as in holdover, so a downgrade shows where the user looks.
StatusLook status_look(const NtpState& st);

struct ReceiverLines {
    std::string top;     // server, stratum and reference, the error, or the NTS downgrade
    std::string bottom;  // offset, delay and age, or the local-clock note
};
ReceiverLines receiver_lines(const NtpState& state, std::int64_t now_mono_ns);

// Allocates the full width x 64 in the current window, paints the unit and runs
// its controls: "+ ADD CLOCK" sets add_clock, "SYNC" sends PollNow.
void draw_receiver_unit(shell::Host& host, const NtpState& state, std::int64_t now_mono_ns,
                        gfx::TextureId brushed, bool& add_clock, ServerFields server);

}  // namespace hr
