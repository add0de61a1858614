/*
 * Runs an NTS key exchange and turns its answer into a KeOutcome. key_exchange resolves the server
 * text into candidate addresses and tries up to three under one deadline. key_exchange_at connects
 * over TCP, drives the TLS handshake and request through Link, which moves bytes between socket
 * and session within the time left, and reads until check_ke_message reports a complete message.
 * It then exports both keys, parses the response and settles the NTP addresses: the key-exchange
 * address, a literal or a looked-up name, kept only if unicast.
 */
#include "ntp/nts_ke.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>

#include "ntp/nts_records.h"
#include "ntp/sntp.h"
#include "ntp/tls.h"
#include "platform/clock.h"
#include "platform/lookup.h"

namespace hr::nts {

namespace {

// Every failure text starts with NTS_KE_FAILED; the other members keep their defaults.
KeOutcome failure(std::string reason) {
    KeOutcome o;
    o.error = NTS_KE_FAILED + reason;
    return o;
}

// A TLS session over one TCP connection, everything under one deadline.
class Link {
public:
    Link(platform::TcpSocket& sock, tls::Session& tls, std::int64_t deadline)
        : sock_(sock), tls_(tls), deadline_(deadline) {}

    // The time left in whole milliseconds, or nothing once it is up.
    std::optional<std::uint32_t> left_ms() const {
        // Converted to whole milliseconds by receive_timeout_ms; a deadline already passed gives
        // nothing, which flush and fill report as no reply.
        const std::int64_t left = deadline_ - platform::monotonic_ns();
        if (left <= 0) return std::nullopt;
        return receive_timeout_ms(std::chrono::nanoseconds(left));
    }

    // Sends what the session has queued for the peer; a failure text or nothing.
    std::optional<std::string> flush() {
        const std::vector<std::uint8_t> out = tls_.take_output();
        // Nothing queued is no error and sends nothing.
        if (out.empty()) return std::nullopt;
        const auto ms = left_ms();
        if (!ms) return "no reply";
        const platform::IoResult r = sock_.send(out.data(), out.size(), *ms);
        if (r.timed_out) return "no reply";
        if (r.error) return platform::os_error_text(r.error);
        return std::nullopt;
    }

    // Waits for the peer's next bytes and hands them to the session.
    std::optional<std::string> fill() {
        const auto ms = left_ms();
        if (!ms) return "no reply";
        std::uint8_t buf[4096];
        const platform::IoResult r = sock_.receive(buf, sizeof buf, *ms);
        if (r.timed_out) return "no reply";
        if (r.error) return platform::os_error_text(r.error);
        tls_.give_input(buf, r.bytes);  // 0 bytes: the peer closed
        return std::nullopt;
    }

private:
    platform::TcpSocket& sock_;
    tls::Session& tls_;
    std::int64_t deadline_;
};

bool is_literal(const std::string& host) {
    return sntp::parse_ipv4(host).has_value() || sntp::parse_ipv6(host).has_value();
}

// An IPv4 literal fills the first four bytes of ip; an IPv6 literal sets v6 and all sixteen.
std::optional<platform::SocketAddress> literal_address(const std::string& host, std::uint16_t port) {
    platform::SocketAddress a;
    a.port = port;
    if (auto v4 = sntp::parse_ipv4(host)) {
        std::copy(v4->begin(), v4->end(), a.ip.begin());
        return a;
    }
    if (auto v6 = sntp::parse_ipv6(host)) {
        a.v6 = true;
        a.ip = *v6;
        return a;
    }
    return std::nullopt;
}

// An address a request can go to: not unspecified, multicast or broadcast
// (an IPv4-mapped IPv6 address by its IPv4 part).
bool is_unicast(const platform::SocketAddress& a) {
    const auto& ip = a.ip;
    bool mapped = false;
    if (a.v6) {
        // For IPv6, the ff00::/8 multicast range and the all-zero address are refused, an
        // IPv4-mapped ::ffff:a.b.c.d is judged by its IPv4 part, and any other address passes.
        if (ip[0] == 0xFF) return false;
        bool zero = true;
        for (std::size_t i = 0; i < 16; ++i) zero = zero && ip[i] == 0;
        if (zero) return false;
        mapped = ip[10] == 0xFF && ip[11] == 0xFF;
        for (std::size_t i = 0; i < 10; ++i) mapped = mapped && ip[i] == 0;
        if (!mapped) return true;
    }
    const std::size_t at = mapped ? 12 : 0;
    const std::uint8_t a0 = ip[at], a1 = ip[at + 1], a2 = ip[at + 2], a3 = ip[at + 3];
    if (a0 == 0) return false;                     // 0.0.0.0/8, "this network"
    if (a0 >= 224 && a0 <= 239) return false;      // multicast
    if (a0 == 255 && a1 == 255 && a2 == 255 && a3 == 255) return false;  // broadcast
    return true;
}

}  // namespace

KeOutcome key_exchange_at(const platform::SocketAddress& address, const std::string& host,
                          std::chrono::nanoseconds timeout) {
    // overall bounds the whole call including the later name lookup; the TLS part is capped by
    // NTS_KE_TIMEOUT through overall.cap.
    const QueryDeadline overall = QueryDeadline::after(timeout);
    const std::chrono::nanoseconds tls_time = overall.cap(NTS_KE_TIMEOUT);
    if (tls_time.count() <= 0) return failure("no reply");
    const std::int64_t deadline = platform::monotonic_ns() + tls_time.count();
    platform::TcpSocket sock;
    const platform::IoResult c = sock.connect(address, receive_timeout_ms(tls_time));
    if (c.timed_out) return failure("no reply");
    if (c.error) return failure(platform::os_error_text(c.error));

    std::string error;
    const std::unique_ptr<tls::Session> tls = tls::Session::create(host, NTS_KE_ALPN, error);
    if (!tls) return failure(error);
    Link link(sock, *tls, deadline);

    for (;;) {
        const tls::Status st = tls->handshake(link.left_ms().value_or(0));
        // Whatever the handshake queued is sent each round; a send error is reported unless the
        // handshake already failed, in which case the TLS error text is returned below.
        if (auto e = link.flush(); e && st != tls::Status::Failed) return failure(*e);
        if (st == tls::Status::Success) break;
        if (st != tls::Status::Again) return failure(tls->error());
        if (auto e = link.fill()) return failure(*e);
    }

    const std::vector<std::uint8_t> request = build_ke_request();
    if (tls->send(request.data(), request.size()) != tls::Status::Success) return failure(tls->error());
    if (auto e = link.flush()) return failure(*e);

    std::vector<std::uint8_t> message;
    KeMessageProgress progress;
    for (;;) {
        std::uint8_t buf[4096];
        std::size_t got = 0;
        const tls::Status st = tls->receive(buf, sizeof buf, got);
        if (st == tls::Status::Success) {
            message.insert(message.end(), buf, buf + got);
            // The whole buffer is rechecked after each read, since one message may arrive over
            // several reads.
            progress = check_ke_message(message.data(), message.size());
            if (progress.state == KeMessageProgress::State::Complete) break;
            if (progress.state == KeMessageProgress::State::Malformed) return failure("malformed response");
            continue;
        }
        if (st == tls::Status::Closed) return failure("server closed the connection");
        if (st == tls::Status::Failed) return failure(tls->error());
        // Any other status: send what the session queued, then wait for more bytes.
        if (auto e = link.flush()) return failure(*e);
        if (auto e = link.fill()) return failure(*e);
    }

    // Only progress.length bytes are parsed, so anything sent after the complete message is
    // ignored.
    KeResponse response = parse_ke_response(message.data(), progress.length);
    if (!response.ok()) return failure(response.error);

    KeOutcome out;
    // Both keys are exported before shutdown; if either export fails the outcome is dropped, and
    // out's NtsKeys wipe themselves on destruction.
    if (!tls->export_key(NTS_EXPORTER_LABEL, NTS_C2S_CONTEXT.data(), NTS_C2S_CONTEXT.size(), out.keys.c2s.data(),
                         out.keys.c2s.size()) ||
        !tls->export_key(NTS_EXPORTER_LABEL, NTS_S2C_CONTEXT.data(), NTS_S2C_CONTEXT.size(), out.keys.s2c.data(),
                         out.keys.s2c.size()))
        return failure("no keys from TLS");
    tls->shutdown();
    link.flush();  // the close notification is a courtesy; its failure changes nothing

    const std::uint16_t port = response.port.value_or(sntp::NTP_PORT);
    if (!response.server) {
        // No server named: the key-exchange server's own address.
        platform::SocketAddress a = address;
        a.port = port;
        out.ntp_addresses.push_back(a);
    } else if (auto a = literal_address(*response.server, port)) {
        // A literal address must be unicast, else the exchange fails with NTS_NOT_UNICAST.
        if (!is_unicast(*a)) return failure(NTS_NOT_UNICAST);
        out.ntp_addresses.push_back(*a);
    } else {
        // As a fully qualified name: no local search domain may complete it.
        std::string name = *response.server;
        // Example: ntp.example becomes ntp.example. before the lookup, which gets only what
        // remains of overall.
        if (name.back() != '.') name += '.';
        const platform::LookupResult found = platform::resolve_host_within(name, port, overall.left());
        if (found.timed_out) return failure(sntp::cannot_find_in_time(*response.server));
        if (found.addresses.empty()) return failure(sntp::cannot_find(*response.server));
        // Non-unicast results are dropped; if none remain the exchange fails.
        std::copy_if(found.addresses.begin(), found.addresses.end(), std::back_inserter(out.ntp_addresses),
                     is_unicast);
        if (out.ntp_addresses.empty()) return failure(NTS_NOT_UNICAST);
    }
    out.cookies = std::move(response.cookies);
    return out;
}

KeOutcome key_exchange(const sntp::NtsServerText& server, std::chrono::nanoseconds timeout) {
    const QueryDeadline deadline = QueryDeadline::after(timeout);
    std::vector<platform::SocketAddress> addresses;
    bool timed_out = false;
    // Three routes to addresses: a literal already parsed into server.literal, a name looked up
    // within the deadline, or a literal host string turned into an address.
    if (server.literal) {
        addresses.push_back(*server.literal);
    } else if (!is_literal(server.host)) {
        platform::LookupResult found = platform::resolve_host_within(server.host, server.ke_port, deadline.left());
        addresses = std::move(found.addresses);
        timed_out = found.timed_out;
    } else if (auto a = literal_address(server.host, server.ke_port)) {
        addresses.push_back(*a);
    }
    if (addresses.empty()) {
        KeOutcome o;  // a name that is not there is no failure of the exchange
        o.error = timed_out ? sntp::cannot_find_in_time(server.host) : sntp::cannot_find(server.host);
        o.unresolved = true;
        o.lookup_timed_out = timed_out;
        return o;
    }

    // The first address that takes the connection has the exchange; the
    // others are only for servers that cannot be reached at all.
    KeOutcome last = failure("no reply");
    // At most three addresses are tried, each with whatever the shared deadline leaves; a success
    // returns at once.
    for (std::size_t i = 0; i < addresses.size() && i < 3; ++i) {
        const std::chrono::nanoseconds left = deadline.left();
        if (left.count() <= 0) break;
        last = key_exchange_at(addresses[i], server.host, left);
        // A failure whose text lacks the " (os error " marker ends the loop; failures carrying it
        // move on to the next address.
        if (last.ok()) return last;
        // Only a refused or unreachable address moves on to the next.
        if (last.error.find(" (os error ") == std::string::npos) return last;
    }
    // last holds the final attempt's failure, or "no reply" when the deadline ran out before any
    // attempt started.
    return last;
}

}  // namespace hr::nts
