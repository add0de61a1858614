/*
 * Carries out one SNTP query under a single shared deadline. query_server turns the server text
 * into an address plan, resolves a name within whatever time the deadline has left, and hands the
 * addresses to query_addresses. query_addresses tries at most three addresses in order, capping
 * each wait by the deadline. query_address does one exchange on a fresh connected UDP socket: the
 * request carries the system time, the round trip is timed on the monotonic clock, and
 * sntp::evaluate_reply judges the reply.
 */
#include "ntp/sntp.h"

#include <algorithm>

#include "ntp/packet.h"
#include "ntp/server_text.h"
#include "platform/clock.h"
#include "platform/lookup.h"

namespace hr {

namespace {

constexpr std::size_t MAX_ATTEMPTS = 3;

}  // namespace

QueryDeadline QueryDeadline::after(std::chrono::nanoseconds in, Clock now) {
    // An empty clock falls back to the platform monotonic clock; a clock given by a test is kept,
    // so both the deadline and left() read that same source.
    if (!now) now = [] { return platform::monotonic_ns(); };
    const std::int64_t at = now() + in.count();
    return QueryDeadline(at, std::move(now));
}

QueryDeadline QueryDeadline::for_query(std::chrono::nanoseconds timeout, Clock now) {
    return after(timeout * QUERY_TIMEOUTS_PER_DEADLINE, std::move(now));
}

std::chrono::nanoseconds QueryDeadline::left() const {
    return std::chrono::nanoseconds(std::max<std::int64_t>(0, at_ - now_()));
}

std::chrono::nanoseconds QueryDeadline::cap(std::chrono::nanoseconds t) const { return std::min(t, left()); }

std::uint32_t receive_timeout_ms(std::chrono::nanoseconds timeout) {
    const std::int64_t ns = timeout.count();
    if (ns <= 0) return 1;
    // Rounds up to whole milliseconds: 1'500'000 ns gives 1 + 1 = 2 ms, and exactly 3 s gives
    // 3000; the clamp keeps the result inside the 32-bit option.
    const std::int64_t ms = ns / 1'000'000 + (ns % 1'000'000 != 0 ? 1 : 0);
    return std::uint32_t(std::clamp<std::int64_t>(ms, 1, 0xFFFF'FFFF));
}

std::string open_query_socket(platform::UdpSocket& sock, const platform::SocketAddress& address,
                              std::chrono::nanoseconds timeout) {
    // Each step runs only when the previous one returned 0, and the first nonzero code becomes the
    // error text; port 0 lets the system pick the local port.
    int e = sock.open(address.v6);
    if (!e) e = sock.bind(platform::any_address(address.v6, 0));
    if (!e) e = sock.connect(address);
    if (!e) e = sock.set_receive_timeout_ms(receive_timeout_ms(timeout));
    return e ? platform::os_error_text(e) : std::string();
}

NtpResult query_address(const platform::SocketAddress& address, std::chrono::nanoseconds timeout) {
    platform::UdpSocket sock;  // closed on every return path
    if (std::string e = open_query_socket(sock, address, timeout); !e.empty()) return NtpResult::failure(std::move(e));

    std::uint8_t reply[sntp::RECEIVE_SIZE] = {};
    sntp::Exchange ex;
    // The system time goes into the request as t1, while m1 and m4 on the monotonic clock measure
    // the round trip, so a step of the system clock cannot distort the delay.
    ex.t1_ns = platform::system_time_ns();
    const std::int64_t m1 = platform::monotonic_ns();
    ex.t1_ntp = sntp::unix_ns_to_ntp(ex.t1_ns);
    const auto request = sntp::build_request(ex.t1_ntp);

    const platform::IoResult sent = sock.send(request.data(), request.size());
    if (sent.timed_out) return NtpResult::failure("no reply");
    if (sent.error) return NtpResult::failure(platform::os_error_text(sent.error));

    const platform::IoResult got = sock.receive(reply, sizeof reply);
    const std::int64_t m4 = platform::monotonic_ns();
    if (got.timed_out) return NtpResult::failure("no reply");
    if (got.error) return NtpResult::failure(platform::os_error_text(got.error));

    ex.rtt_ns = std::max<std::int64_t>(0, m4 - m1);
    ex.received_at = m4;
    return sntp::evaluate_reply(reply, got.bytes, ex);
}

NtpResult query_addresses(const std::vector<platform::SocketAddress>& addresses,
                          std::chrono::nanoseconds timeout, const QueryDeadline& deadline) {
    // Returned as is when the list is empty or the deadline has already passed before the first
    // attempt.
    NtpResult pending = NtpResult::failure(addresses.empty() ? "no address" : "no reply");
    const std::size_t n = std::min(addresses.size(), MAX_ATTEMPTS);
    for (std::size_t i = 0; i < n; ++i) {
        // With a 3 s time-out and a 6 s deadline, two silent addresses use up the whole budget, so
        // a third gets 0 and the loop stops.
        const std::chrono::nanoseconds wait = deadline.cap(timeout);
        if (wait.count() <= 0) break;
        NtpResult r = query_address(addresses[i], wait);
        if (r.ok()) return r;
        // A later failure replaces an earlier one, so the error reported is the one from the last
        // attempt made.
        pending = std::move(r);
    }
    return pending;
}

NtpResult query_addresses(const std::vector<platform::SocketAddress>& addresses,
                          std::chrono::nanoseconds timeout) {
    return query_addresses(addresses, timeout, QueryDeadline::for_query(timeout));
}

NtpResult query_server(std::string_view server, std::chrono::nanoseconds timeout) {
    // Fixed before planning, so the name lookup and the attempts draw on the same budget.
    const QueryDeadline deadline = QueryDeadline::for_query(timeout);
    const sntp::AddressPlan plan = sntp::plan_addresses(server);
    switch (plan.kind) {
        case sntp::AddressPlan::Kind::Fail:
            return NtpResult::failure(plan.error);
        case sntp::AddressPlan::Kind::Literal:
            return query_addresses({plan.address}, timeout, deadline);
        case sntp::AddressPlan::Kind::Resolve:
            break;
    }
    const platform::LookupResult found = platform::resolve_host_within(plan.host, plan.port, deadline.left());
    if (found.timed_out) return NtpResult::failure(sntp::cannot_find_in_time(plan.trimmed));
    if (found.addresses.empty()) return NtpResult::failure(sntp::cannot_find(plan.trimmed));
    return query_addresses(found.addresses, timeout, deadline);
}

}  // namespace hr
