#pragma once
#include <string>
#include <string_view>

namespace hr::platform {

// Names the calling thread for debuggers and process listings (at most 15
// bytes are kept on some systems).
void set_current_thread_name(std::string_view name);

// The calling thread's name as the system reports it, or empty.
std::string current_thread_name();

}  // namespace hr::platform
