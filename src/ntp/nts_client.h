#pragma once
// NTS queries: the keys and cookies of one key exchange, kept in memory by
// whoever owns the client (the time service worker, or one --check-ntp run),
// and the authenticated NTP exchange that spends them.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ntp/nts_aead.h"
#include "ntp/nts_cookies.h"
#include "ntp/nts_ke.h"
#include "ntp/sntp.h"
#include "ntp/time_service_detail.h"

namespace hr::nts {

// One NTS server: a new key exchange whenever no cookie is left (or an NTSN
// went unanswered), then one request per query, each with a fresh cookie,
// Unique Identifier and nonce. The keys exist once, in the two ciphers, and
// are wiped with them (clear, destruction); the old keys and cookies stay
// until a new key exchange has succeeded.
class NtsClient {
public:
    // The key exchange, for tests that substitute it; it gets the time left
    // of the query's deadline.
    using KeyExchange = std::function<KeOutcome(const sntp::NtsServerText&, std::chrono::nanoseconds)>;

    // text: the server text as typed, for "cannot find" texts.
    NtsClient(std::string text, sntp::NtsServerText server, KeyExchange ke = {});
    NtsClient(const NtsClient&) = delete;
    NtsClient& operator=(const NtsClient&) = delete;

    // One query: a key exchange when needed, then up to three attempts, each
    // waiting at most the time-out; all of it, name lookups included, ends by
    // QueryDeadline::for_query(timeout).
    NtpResult query(std::chrono::nanoseconds timeout);
    // Forgets keys, cookies and the negotiated NTP server.
    void clear();

    std::size_t cookies() const { return store_.size(); }
    bool has_keys() const { return c2s_ && s2c_; }
    // True after an NTSN that no authentic reply followed: the next query
    // starts with a key exchange.
    bool renewing() const { return renew_keys_; }

private:
    // Keys the ciphers from the outcome and takes over its cookies and
    // addresses: "" on success, else the failure text (nothing changed).
    std::string start_session(KeOutcome& ke);
    NtpResult exchange(const platform::SocketAddress& address, std::chrono::nanoseconds timeout);

    std::string text_;
    sntp::NtsServerText server_;
    KeyExchange ke_;
    CookieStore store_;
    std::unique_ptr<SivCipher> c2s_;
    std::unique_ptr<SivCipher> s2c_;
    std::vector<platform::SocketAddress> ntp_addresses_;
    bool renew_keys_ = false;
};

// The query every caller in the program uses: "nts://" texts through one
// NtsClient per text, every other text through query_server.
class NtsSessions {
public:
    explicit NtsSessions(NtsClient::KeyExchange ke = {}) : ke_(std::move(ke)) {}
    NtpResult query(std::string_view server, std::chrono::nanoseconds timeout);
    // Drops every client with its keys and cookies (the servers changed).
    void forget();
    std::size_t clients() const { return clients_.size(); }

private:
    NtsClient::KeyExchange ke_;
    std::map<std::string, std::unique_ptr<NtsClient>, std::less<>> clients_;
};

// The seams with query and forget_keys sharing one NtsSessions, owned by the
// closures and so by the worker that calls them; both run on the worker.
TimeServiceSeams with_nts(TimeServiceSeams seams, NtsClient::KeyExchange ke = {});

}  // namespace hr::nts
