#pragma once
// The form inside the receiver unit's "SERVER" drop-down: two edit buffers,
// "Apply" (or Enter) and "Default".
#include <functional>
#include <string>
#include <string_view>

#include "ntp/time_service.h"
#include "settings/settings.h"

namespace hr {

// Hands a message to the time service; a failed send is ignored.
using SendFn = std::function<void(NtpMessage)>;

// What the form edits, borrowed from RackApp for the frame.
struct ServerFields {
    Settings& settings;
    std::string& server_input;
    std::string& backup_input;
    const SendFn& send;
};

// The text without white space (ASCII and Unicode) at either end.
std::string_view trim_space(std::string_view s);

// Stores the trimmed buffers and sends them to the time service. A blank main
// server changes nothing. Returns true when applied; the buffers stay as typed.
bool apply_servers(ServerFields f);

// The drop-down's content; closes the current popup on Apply.
void draw_server_form(ServerFields f);

}  // namespace hr
