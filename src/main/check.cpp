/*
 * Runs the one-shot NTP check with what the build has: run_check with an NTS query callback, plain
 * run_check, or a refusal with exit status 1.
 */
#include "main/check.h"

#include <iostream>

#ifdef HR_HAVE_RUN_CHECK
#include "ntp/run_check.h"
#endif
#ifdef HR_HAVE_NTS
#include "ntp/nts_client.h"
#endif

namespace hr {

int check_ntp(std::string_view server) {
#if defined(HR_HAVE_RUN_CHECK) && defined(HR_HAVE_NTS)
    // The lambda captures sessions by reference, so every query of this check goes through this
    // one object.
    nts::NtsSessions sessions;
    return run_check(server, std::cout, std::cerr,
                     [&](std::string_view s, std::chrono::nanoseconds t) { return sessions.query(s, t); });
#elif defined(HR_HAVE_RUN_CHECK)
    return run_check(server, std::cout, std::cerr);
#else
    std::cerr << server << ": the NTP check is not part of this build\n";
    return 1;
#endif
}

}  // namespace hr
