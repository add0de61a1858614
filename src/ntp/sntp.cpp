#include "ntp/sntp.h"

#include <algorithm>

#include "ntp/packet.h"
#include "ntp/server_text.h"
#include "platform/clock.h"

namespace hr {

namespace {

constexpr std::size_t MAX_ATTEMPTS = 3;

}  // namespace

std::uint32_t receive_timeout_ms(std::chrono::nanoseconds timeout) {
    const std::int64_t ns = timeout.count();
    if (ns <= 0) return 1;
    const std::int64_t ms = ns / 1'000'000 + (ns % 1'000'000 != 0 ? 1 : 0);
    return std::uint32_t(std::clamp<std::int64_t>(ms, 1, 0xFFFF'FFFF));
}

std::string open_query_socket(platform::UdpSocket& sock, const platform::SocketAddress& address,
                              std::chrono::nanoseconds timeout) {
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
                          std::chrono::nanoseconds timeout) {
    NtpResult pending = NtpResult::failure("no address");
    const std::size_t n = std::min(addresses.size(), MAX_ATTEMPTS);
    for (std::size_t i = 0; i < n; ++i) {
        NtpResult r = query_address(addresses[i], timeout);
        if (r.ok()) return r;
        pending = std::move(r);
    }
    return pending;
}

NtpResult query_server(std::string_view server, std::chrono::nanoseconds timeout) {
    const sntp::AddressPlan plan = sntp::plan_addresses(server);
    switch (plan.kind) {
        case sntp::AddressPlan::Kind::Fail:
            return NtpResult::failure(plan.error);
        case sntp::AddressPlan::Kind::Literal:
            return query_addresses({plan.address}, timeout);
        case sntp::AddressPlan::Kind::Resolve:
            break;
    }
    const auto addresses = platform::resolve_host(plan.host, plan.port);
    if (addresses.empty()) return NtpResult::failure(sntp::cannot_find(plan.trimmed));
    return query_addresses(addresses, timeout);
}

}  // namespace hr
