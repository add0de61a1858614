/*
 * Runs one NTP query for the command-line check and writes either the sample line to out or the
 * error to err, returning exit status 0 or 1. The short overload passes query_server as the query.
 */
#include "ntp/run_check.h"

#include <cstdio>
#include <string>

namespace hr {

std::string check_line(std::string_view server, const NtpSample& s) {
    char nums[160];
    // The reference is appended outside the buffer, so its length is not limited by it. %+ always
    // shows the offset's sign.
    std::snprintf(nums, sizeof nums, ": stratum %u ref ", unsigned(s.stratum));
    std::string line(server);
    line += nums;
    line += s.reference;
    std::snprintf(nums, sizeof nums, " offset %+.3f ms delay %.3f ms", double(s.offset_ns) / 1e6,
                  double(s.delay_ns) / 1e6);
    line += nums;
    return line;
}

int run_check(std::string_view server, std::ostream& out, std::ostream& err, const NtpQuery& query) {
    const NtpResult r = query(server, NTP_QUERY_TIMEOUT);
    if (!r.ok()) {
        err << server << ": " << r.error << '\n';
        err.flush();
        return 1;
    }
    out << check_line(server, *r.sample) << '\n';
    out.flush();
    return 0;
}

int run_check(std::string_view server, std::ostream& out, std::ostream& err) {
    return run_check(server, out, err, [](std::string_view s, std::chrono::nanoseconds t) { return query_server(s, t); });
}

}  // namespace hr
