#pragma once
// The SNTP client: one blocking exchange with a server, no state kept between
// calls. Results are a sample or a one-line error text for the user.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net.h"

namespace hr {

struct NtpSample {
    std::string reference;
    std::int64_t received_at = 0;     // monotonic ns, read right after the reply
    std::int64_t offset_ns = 0;       // positive: the system clock is behind
    std::int64_t delay_ns = 0;        // never below 0
    std::int64_t server_time_ns = 0;  // corrected time at received_at
    std::uint8_t stratum = 0;
};

struct NtpResult {
    std::optional<NtpSample> sample;
    std::string error;  // set when there is no sample

    bool ok() const { return sample.has_value(); }
    static NtpResult success(NtpSample s) { return NtpResult{std::move(s), {}}; }
    static NtpResult failure(std::string e) { return NtpResult{std::nullopt, std::move(e)}; }
};

// The time-out every caller in the program uses.
inline constexpr std::chrono::seconds NTP_QUERY_TIMEOUT{3};

// A whole query, plain or NTS, ends within this many time-outs: its name
// lookups, an NTS key exchange and every attempt share one deadline, and each
// attempt waits at most one time-out for its reply (6 s and 3 s for
// NTP_QUERY_TIMEOUT).
inline constexpr int QUERY_TIMEOUTS_PER_DEADLINE = 2;

// The one deadline of a query, on a monotonic clock (platform::monotonic_ns
// unless a test gives another).
class QueryDeadline {
public:
    using Clock = std::function<std::int64_t()>;
    // The deadline of a query with this time-out, starting now.
    static QueryDeadline for_query(std::chrono::nanoseconds timeout, Clock now = {});
    // `in` from now.
    static QueryDeadline after(std::chrono::nanoseconds in, Clock now = {});

    std::int64_t at() const { return at_; }
    // The time that is left, 0 once the deadline has passed.
    std::chrono::nanoseconds left() const;
    bool passed() const { return left().count() <= 0; }
    // What an attempt with time-out t may wait: t, or less when the deadline is nearer.
    std::chrono::nanoseconds cap(std::chrono::nanoseconds t) const;

private:
    QueryDeadline(std::int64_t at, Clock now) : at_(at), now_(std::move(now)) {}
    std::int64_t at_ = 0;
    Clock now_;
};

// Resolves the server text and asks up to three of its addresses in turn; the
// first sample wins, else the last attempt's error. The lookup and the
// attempts share QueryDeadline::for_query(timeout); a lookup that has not
// answered by then is given up ("cannot find HOST (name lookup timed out)").
NtpResult query_server(std::string_view server, std::chrono::nanoseconds timeout);

// The same query, for callers that substitute it (tests, the service).
using NtpQuery = std::function<NtpResult(std::string_view server, std::chrono::nanoseconds timeout)>;

// The attempts alone, over an already known address list: each waits at most
// the time-out, and none starts or waits past the deadline (by default the
// query's, from now).
NtpResult query_addresses(const std::vector<platform::SocketAddress>& addresses,
                          std::chrono::nanoseconds timeout);
NtpResult query_addresses(const std::vector<platform::SocketAddress>& addresses,
                          std::chrono::nanoseconds timeout, const QueryDeadline& deadline);

// One attempt: one socket, one request, one reply.
NtpResult query_address(const platform::SocketAddress& address, std::chrono::nanoseconds timeout);

// Opens the socket for one exchange: bound to any local port, connected to
// the address, with the receive time-out set. "" or the error text.
std::string open_query_socket(platform::UdpSocket& sock, const platform::SocketAddress& address,
                              std::chrono::nanoseconds timeout);

// The socket's receive time-out: whole milliseconds rounded up, at least 1
// (the system reads 0 as "no time-out").
std::uint32_t receive_timeout_ms(std::chrono::nanoseconds timeout);

}  // namespace hr
