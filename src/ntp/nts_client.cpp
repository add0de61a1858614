#include "ntp/nts_client.h"

#include <algorithm>

#include "ntp/nts_fields.h"
#include "ntp/packet.h"
#include "ntp/server_text.h"
#include "ntp/tls.h"
#include "platform/clock.h"

namespace hr::nts {

namespace {

constexpr std::size_t MAX_ATTEMPTS = 3;
constexpr std::int64_t RECEIVE_SLICE_NS = 100'000'000;

}  // namespace

NtsClient::NtsClient(std::string text, sntp::NtsServerText server, KeyExchange ke)
    : text_(sntp::trim_unicode_space(text)), server_(std::move(server)), ke_(std::move(ke)) {
    if (!ke_) ke_ = [](const sntp::NtsServerText& s, std::chrono::nanoseconds t) { return key_exchange(s, t); };
}

void NtsClient::clear() {
    store_.clear();
    c2s_.reset();  // a cipher wipes its key as it goes
    s2c_.reset();
    ntp_addresses_.clear();
    renew_keys_ = false;
}

std::string NtsClient::start_session(KeOutcome& ke) {
    if (ke.unresolved) return ke.lookup_timed_out ? sntp::cannot_find_in_time(text_) : sntp::cannot_find(text_);
    if (!ke.ok()) return std::move(ke.error);
    std::unique_ptr<SivCipher> c2s = SivCipher::create();
    std::unique_ptr<SivCipher> s2c = SivCipher::create();
    const bool keyed = c2s && s2c && c2s->set_key(ke.keys.c2s) && s2c->set_key(ke.keys.s2c);
    ke.keys.wipe();  // from here on the ciphers hold the only copy
    if (!keyed) return std::string(NTS_KE_FAILED) + "AES-SIV is not available";
    if (ke.cookies.empty() || ke.ntp_addresses.empty()) return std::string(NTS_KE_FAILED) + "no cookies";
    c2s_ = std::move(c2s);
    s2c_ = std::move(s2c);
    store_.reset(ke.cookies);
    ntp_addresses_ = std::move(ke.ntp_addresses);
    renew_keys_ = false;
    return {};
}

NtpResult NtsClient::query(std::chrono::nanoseconds timeout) {
    // The key exchange with its lookups and every attempt share one deadline.
    const QueryDeadline deadline = QueryDeadline::for_query(timeout);
    // A failed key exchange after an NTSN: the old session is still tried,
    // since the refusal may have been forged.
    std::string ke_error;
    if (!has_keys() || store_.empty() || ntp_addresses_.empty() || renew_keys_) {
        KeOutcome ke = ke_(server_, deadline.left());
        ke_error = start_session(ke);
        if (!ke_error.empty() && (!renew_keys_ || !has_keys() || store_.empty() || ntp_addresses_.empty()))
            return NtpResult::failure(std::move(ke_error));
    }

    // As a plain query does: up to three addresses, each with its own cookie.
    NtpResult pending = NtpResult::failure("no reply");
    const std::vector<platform::SocketAddress> addresses = ntp_addresses_;
    for (std::size_t i = 0; i < std::min(addresses.size(), MAX_ATTEMPTS); ++i) {
        const std::chrono::nanoseconds wait = deadline.cap(timeout);
        if (store_.empty() || wait.count() <= 0) break;
        NtpResult r = exchange(addresses[i], wait);
        if (r.ok()) return r;
        pending = std::move(r);
        if (renew_keys_) break;  // NTSN: the next query starts with a key exchange
    }
    if (!ke_error.empty()) return NtpResult::failure(std::move(ke_error));
    return pending;
}

NtpResult NtsClient::exchange(const platform::SocketAddress& address, std::chrono::nanoseconds timeout) {
    // Each cookie goes out once, whatever becomes of the request.
    const std::optional<std::vector<std::uint8_t>> cookie = store_.take();
    if (!cookie) return NtpResult::failure("no reply");
    std::uint8_t unique_id[UNIQUE_ID_SIZE];
    std::uint8_t nonce[NTS_NONCE_SIZE];
    if (!tls::random_bytes(unique_id, sizeof unique_id) || !tls::random_bytes(nonce, sizeof nonce))
        return NtpResult::failure("no random numbers for NTS");

    platform::UdpSocket sock;  // closed on every return path
    if (std::string e = open_query_socket(sock, address, timeout); !e.empty()) return NtpResult::failure(std::move(e));

    sntp::Exchange ex;
    ex.t1_ntp = sntp::unix_ns_to_ntp(platform::system_time_ns());
    NtsRequestParts parts;
    parts.header = sntp::build_request(ex.t1_ntp);
    parts.unique_id = ByteSpan(unique_id, sizeof unique_id);
    parts.cookie = ByteSpan(cookie->data(), cookie->size());
    parts.placeholders = store_.placeholders_wanted();
    parts.nonce = ByteSpan(nonce, sizeof nonce);
    const std::vector<std::uint8_t> request = build_nts_request(parts, *c2s_);
    if (request.empty()) return NtpResult::failure("cannot build the NTS request");
    std::vector<std::uint8_t> reply(NTS_RECEIVE_SIZE, 0);

    // The timestamp in the request only has to come back; the offset is
    // measured from the moment the sealed request leaves.
    ex.t1_ns = platform::system_time_ns();
    const std::int64_t m1 = platform::monotonic_ns();
    const platform::IoResult sent = sock.send(request.data(), request.size());
    if (sent.timed_out) return NtpResult::failure("no reply");
    if (sent.error) return NtpResult::failure(platform::os_error_text(sent.error));

    // Anyone who sees the request can send datagrams from the server's
    // address, so none of them ends the exchange: the first authentic reply
    // is the answer, and an NTSN (never authenticated) counts only when no
    // authentic reply came by the deadline. The same goes for the errors a
    // forged ICMP message or an oversized datagram leave on the socket.
    const std::int64_t deadline = m1 + timeout.count();
    bool refused = false;
    std::string rejected;  // why the last datagram was thrown away
    for (;;) {
        // Short waits: under Wine a waiting receive is never woken again once
        // an ICMP error reached the socket, but a new one finds the reply.
        const std::int64_t left = deadline - platform::monotonic_ns();
        if (left <= 0) break;
        if (const int e = sock.set_receive_timeout_ms(
                receive_timeout_ms(std::chrono::nanoseconds(std::min(left, RECEIVE_SLICE_NS)))))
            return NtpResult::failure(platform::os_error_text(e));
        const platform::IoResult got = sock.receive(reply.data(), reply.size());
        const std::int64_t m4 = platform::monotonic_ns();
        if (got.timed_out) continue;
        if (got.error) {
            if (!platform::is_forgeable_receive_error(got.error))
                return NtpResult::failure(platform::os_error_text(got.error));
            rejected = platform::os_error_text(got.error);
        } else if (got.bytes < sntp::PACKET_SIZE) {
            rejected = "short reply";
        } else {
            NtsReplyCheck check =
                check_nts_reply(reply.data(), got.bytes, ByteSpan(unique_id, sizeof unique_id), *s2c_);
            if (check.status == NtsReplyStatus::Ok) {
                renew_keys_ = false;  // the keys still work, whatever an NTSN said
                for (auto& c : check.cookies) store_.add(std::move(c));
                ex.rtt_ns = std::max<std::int64_t>(0, m4 - m1);
                ex.received_at = m4;
                return sntp::evaluate_reply(reply.data(), got.bytes, ex);
            }
            if (check.status == NtsReplyStatus::NtsNak)
                refused = true;
            else
                rejected = nts_reply_text(check.status);
        }
    }
    if (refused) {
        renew_keys_ = true;
        return NtpResult::failure(nts_reply_text(NtsReplyStatus::NtsNak));
    }
    return NtpResult::failure(rejected.empty() ? std::string("no reply") : std::move(rejected));
}

NtpResult NtsSessions::query(std::string_view server, std::chrono::nanoseconds timeout) {
    if (!sntp::is_nts_text(server)) return query_server(server, timeout);
    std::optional<sntp::NtsServerText> nts = sntp::parse_nts_server(server);
    if (!nts) return NtpResult::failure(sntp::NTS_TEXT_MALFORMED);
    const std::string_view key = sntp::trim_unicode_space(server);
    auto it = clients_.find(key);
    if (it == clients_.end())
        it = clients_.emplace(std::string(key), std::make_unique<NtsClient>(std::string(key), std::move(*nts), ke_)).first;
    return it->second->query(timeout);
}

void NtsSessions::forget() { clients_.clear(); }

TimeServiceSeams with_nts(TimeServiceSeams seams, NtsClient::KeyExchange ke) {
    auto sessions = std::make_shared<NtsSessions>(std::move(ke));
    seams.query = [sessions](std::string_view s, std::chrono::nanoseconds t) { return sessions->query(s, t); };
    seams.forget_keys = [sessions] { sessions->forget(); };
    return seams;
}

}  // namespace hr::nts
