#pragma once
// A name lookup that can be given up: the system resolver runs on a helper
// thread of its own, and the caller waits only as long as it can. A lookup
// given up goes on by itself and drops its answer when it ends; nothing it
// touches belongs to the caller. Portable: it only uses resolve_host.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/net.h"

namespace hr::platform {

struct LookupResult {
    std::vector<SocketAddress> addresses;  // empty: no address (or no answer in time)
    bool timed_out = false;                // the limit came first and the lookup was given up
};

// The resolver a lookup runs (resolve_host unless a test substitutes one).
using Resolver = std::function<std::vector<SocketAddress>(const std::string& host, std::uint16_t port)>;

// At most this many given-up lookups may still be running; past it, a new
// lookup is not started and reports timed_out at once, so a resolver that
// never returns cannot pile up threads.
inline constexpr int MAX_LOOKUPS_LEFT_RUNNING = 8;

// resolve_host, waiting at most `limit` for its answer (a limit of 0 or less
// gives up at once).
LookupResult resolve_host_within(const std::string& host, std::uint16_t port, std::chrono::nanoseconds limit);
LookupResult resolve_host_within(const std::string& host, std::uint16_t port, std::chrono::nanoseconds limit,
                                 Resolver resolver);

// Lookups given up that have not ended yet.
int lookups_left_running();

}  // namespace hr::platform
