#pragma once
// The one-shot command-line check: one query, one line, an exit status.
#include <ostream>
#include <string_view>

#include "ntp/sntp.h"

namespace hr {

// Writes "<server>: stratum N ref R offset +X.XXX ms delay Y.YYY ms" to out and
// returns 0, or "<server>: <error>" to err and returns 1.
int run_check(std::string_view server, std::ostream& out, std::ostream& err);
int run_check(std::string_view server, std::ostream& out, std::ostream& err, const NtpQuery& query);

// The line for a sample, without the line feed.
std::string check_line(std::string_view server, const NtpSample& s);

}  // namespace hr
