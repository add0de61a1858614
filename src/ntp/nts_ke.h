#pragma once
// The NTS key exchange client (RFC 8915 section 4): TCP to the server's
// key-exchange port, TLS 1.3 with ALPN "ntske/1", one request, one response,
// and the two NTP keys from the TLS exporter. Blocking; nothing kept.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "ntp/nts_cookies.h"
#include "ntp/server_text.h"
#include "platform/net.h"

namespace hr::nts {

// The TLS exchange with one server, connect to last byte, at most; the name
// lookups around it only share the query's deadline.
inline constexpr std::chrono::seconds NTS_KE_TIMEOUT{3};
// Every failure text starts with this.
inline constexpr char NTS_KE_FAILED[] = "NTS key exchange failed: ";
// After NTS_KE_FAILED: the NTP server it names is unspecified, multicast or
// broadcast (every address of a name).
inline constexpr char NTS_NOT_UNICAST[] = "NTP server is not a unicast address";

struct KeOutcome {
    NtsKeys keys;
    std::vector<std::vector<std::uint8_t>> cookies;
    // Where to send NTP: the negotiated server (or the key-exchange server's
    // own address when none was named) and port (123 unless negotiated).
    std::vector<platform::SocketAddress> ntp_addresses;
    std::string error;  // the whole one-line text when the exchange failed
    bool unresolved = false;  // the host name gave no address (error is "cannot find HOST")
    bool lookup_timed_out = false;  // with unresolved: the lookup was given up at the deadline

    bool ok() const { return error.empty(); }
};

// Resolves the host (a literal address is used as it is), connects to the
// first address that answers, and runs the exchange there. Everything,
// both name lookups included, ends within `timeout` (the time left of the
// query); the TLS exchange within NTS_KE_TIMEOUT of that.
KeOutcome key_exchange(const sntp::NtsServerText& server, std::chrono::nanoseconds timeout);

// The exchange with one address, the lookup of the NTP server it names
// included, within `timeout`; host is what the certificate must name.
KeOutcome key_exchange_at(const platform::SocketAddress& address, const std::string& host,
                          std::chrono::nanoseconds timeout);

}  // namespace hr::nts
