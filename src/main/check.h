#pragma once
// "--check-ntp": one real query (NTS included where the build has it), its
// line on standard output or error, and the exit status. Shared by the window
// program and the console program.
#include <string_view>

namespace hr {

int check_ntp(std::string_view server);

}  // namespace hr
