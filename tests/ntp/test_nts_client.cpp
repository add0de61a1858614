// The NTS client against a scripted loopback server whose keys the test
// knows: cookies running out, NTSN, failed key exchanges, and the time
// service dropping keys on SetServers.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "ntp/nts_client.h"
#include "ntp/nts_fields.h"
#include "support/nts_test_servers.h"

namespace hr {
namespace {

using namespace std::chrono_literals;
using ntptest::Bytes;

nts::NtsKeys test_keys() {
    nts::NtsKeys k;
    for (std::size_t i = 0; i < k.c2s.size(); ++i) {
        k.c2s[i] = std::uint8_t(0x10 + i);
        k.s2c[i] = std::uint8_t(0x80 + i);
    }
    return k;
}

// Where the first extension field of the type starts, or nothing.
std::optional<std::size_t> find_field(const Bytes& p, std::uint16_t type) {
    for (std::size_t at = 48; at + 4 <= p.size();) {
        const std::size_t len = std::size_t(p[at + 2] << 8 | p[at + 3]);
        if ((p[at] << 8 | p[at + 1]) == type) return at;
        if (len < 4) return std::nullopt;
        at += len;
    }
    return std::nullopt;
}

Bytes field_at(const Bytes& p, std::size_t at) {
    const std::size_t len = std::size_t(p[at + 2] << 8 | p[at + 3]);
    return Bytes(p.begin() + long(at), p.begin() + long(at + len));
}

// A server that speaks NTS with test_keys(): NTSN, or authentic replies
// with one new cookie each (or none).
class ScriptedNtsServer {
public:
    enum class Mode { OneCookie, NoCookies, Ntsn, Unsynchronised };

    ScriptedNtsServer()
        : server_([this](const Bytes& req) { return answer(req); }) {}

    void set_mode(Mode m) { mode_ = m; }
    std::uint16_t port() const { return server_.port(); }
    Bytes last_request() const { return server_.last_request(); }
    int requests() const { return server_.requests(); }

    // A key exchange that hands out test_keys(), eight cookies and this server.
    nts::NtsClient::KeyExchange key_exchange() {
        return [this](const sntp::NtsServerText&, std::chrono::nanoseconds) {
            ++exchanges;
            nts::KeOutcome o;
            o.keys = test_keys();
            for (int i = 0; i < 8; ++i) o.cookies.push_back(Bytes(64, std::uint8_t(exchanges * 16 + i)));
            o.ntp_addresses.push_back(ntptest::loopback_v4(port()));
            return o;
        };
    }

    std::atomic<int> exchanges{0};

private:
    std::optional<Bytes> answer(const Bytes& req) {
        const auto uid_at = find_field(req, nts::ext_field::UNIQUE_IDENTIFIER);
        if (!uid_at) return std::nullopt;
        Bytes reply = ntptest::good_reply(req);
        if (mode_ == Mode::Ntsn) {
            reply[0] = 0xE4;  // leap 3, server
            reply[1] = 0;
            reply[12] = 'N', reply[13] = 'T', reply[14] = 'S', reply[15] = 'N';
        }
        if (mode_ == Mode::Unsynchronised) reply[0] = 0xE4;  // authentic, but leap 3
        const Bytes uid = field_at(req, *uid_at);
        reply.insert(reply.end(), uid.begin(), uid.end());
        if (mode_ == Mode::Ntsn) return reply;

        Bytes plain;
        if (mode_ == Mode::OneCookie || mode_ == Mode::Unsynchronised)
            nts::add_ext_field(plain, nts::ext_field::NTS_COOKIE, Bytes(64, 0xC0));
        else
            nts::add_ext_field(plain, 0x7777, Bytes(12, 0));  // something to seal
        const Bytes nonce(16, 0x5A);
        auto siv = nts::SivCipher::create();
        const nts::NtsKeys k = test_keys();
        if (!siv || !siv->set_key(k.s2c)) return std::nullopt;
        const nts::ByteSpan ad[] = {nts::ByteSpan(reply), nts::ByteSpan(nonce)};
        Bytes sealed;
        if (!siv->encrypt(ad, plain, sealed)) return std::nullopt;
        Bytes body{0, std::uint8_t(nonce.size()), std::uint8_t(sealed.size() >> 8), std::uint8_t(sealed.size())};
        body.insert(body.end(), nonce.begin(), nonce.end());
        body.insert(body.end(), sealed.begin(), sealed.end());
        while (body.size() % 4) body.push_back(0);
        nts::add_ext_field(reply, nts::ext_field::AUTHENTICATOR, body);
        return reply;
    }

    std::atomic<Mode> mode_{Mode::OneCookie};
    ntptest::FakeNtpServer server_;
};

sntp::NtsServerText any_text() { return *sntp::parse_nts_server("nts://ke.test"); }

TEST(NtsClient, EachRequestSpendsOneCookieAndARunOutMeansANewKeyExchange) {
    ScriptedNtsServer server;
    server.set_mode(ScriptedNtsServer::Mode::NoCookies);
    nts::NtsClient client("nts://ke.test", any_text(), server.key_exchange());

    Bytes previous_uid;
    for (int i = 0; i < 8; ++i) {
        const NtpResult r = client.query(3s);
        ASSERT_TRUE(r.ok()) << i << ": " << r.error;
        EXPECT_EQ(client.cookies(), std::size_t(7 - i));
        // Cookies go out oldest first, and each request has its own identifier.
        const Bytes req = server.last_request();
        const auto cookie_at = find_field(req, nts::ext_field::NTS_COOKIE);
        ASSERT_TRUE(cookie_at);
        EXPECT_EQ(req[*cookie_at + 4], std::uint8_t(16 + i));
        const Bytes uid = field_at(req, *find_field(req, nts::ext_field::UNIQUE_IDENTIFIER));
        EXPECT_GE(uid.size(), 4u + 32u);
        EXPECT_NE(uid, previous_uid);
        previous_uid = uid;
    }
    EXPECT_EQ(server.exchanges.load(), 1);
    ASSERT_TRUE(client.query(3s).ok());
    EXPECT_EQ(server.exchanges.load(), 2);
}

TEST(NtsClient, NewCookiesFromTheEncryptedPartKeepTheSupply) {
    ScriptedNtsServer server;
    nts::NtsClient client("nts://ke.test", any_text(), server.key_exchange());
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(client.query(3s).ok()) << i;
    EXPECT_EQ(client.cookies(), 8u);
    EXPECT_EQ(server.exchanges.load(), 1);
}

TEST(NtsClient, AnUnansweredNtsnKeepsTheKeysUntilANewKeyExchangeSucceeds) {
    ScriptedNtsServer server;
    nts::NtsClient client("nts://ke.test", any_text(), server.key_exchange());
    ASSERT_TRUE(client.query(3s).ok());
    ASSERT_EQ(client.cookies(), 8u);
    server.set_mode(ScriptedNtsServer::Mode::Ntsn);
    // The refusal counts only once the deadline has passed without an authentic reply.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.query(400ms).error, "server refused NTS (NTSN)");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 350ms);
    EXPECT_TRUE(client.has_keys());
    EXPECT_TRUE(client.renewing());
    EXPECT_EQ(client.cookies(), 7u) << "only the cookie spent is gone";
    EXPECT_EQ(server.exchanges.load(), 1);
    server.set_mode(ScriptedNtsServer::Mode::OneCookie);
    const NtpResult r = client.query(3s);
    EXPECT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(server.exchanges.load(), 2);
    EXPECT_FALSE(client.renewing());
    EXPECT_EQ(client.cookies(), 8u) << "the new exchange's cookies, refilled";
    // The request went out with a cookie of the second exchange.
    const Bytes req = server.last_request();
    const auto cookie_at = find_field(req, nts::ext_field::NTS_COOKIE);
    ASSERT_TRUE(cookie_at);
    EXPECT_EQ(req[*cookie_at + 4], std::uint8_t(2 * 16));
}

TEST(NtsClient, AFailedKeyExchangeAfterAnNtsnFallsBackOnTheOldSession) {
    ScriptedNtsServer server;
    bool fail = false;
    int calls = 0;
    auto real = server.key_exchange();
    nts::NtsClient client("nts://ke.test", any_text(), [&](const sntp::NtsServerText& t, std::chrono::nanoseconds d) {
        ++calls;
        if (!fail) return real(t, d);
        nts::KeOutcome o;
        o.error = "NTS key exchange failed: no reply";
        return o;
    });
    ASSERT_TRUE(client.query(3s).ok());
    server.set_mode(ScriptedNtsServer::Mode::Ntsn);
    EXPECT_EQ(client.query(300ms).error, "server refused NTS (NTSN)");
    fail = true;
    // Still refused with the old cookies: the key exchange's text says why.
    EXPECT_EQ(client.query(300ms).error, "NTS key exchange failed: no reply");
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(client.renewing());
    EXPECT_EQ(client.cookies(), 6u);
    // The refusals were not the server's: the old keys still work.
    server.set_mode(ScriptedNtsServer::Mode::OneCookie);
    const NtpResult r = client.query(3s);
    EXPECT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(calls, 3);
    EXPECT_FALSE(client.renewing());
    EXPECT_EQ(client.cookies(), 6u) << "one spent, one new";
    EXPECT_EQ(server.exchanges.load(), 1);
    // An authentic reply ended the renewal: no key exchange next time.
    ASSERT_TRUE(client.query(3s).ok());
    EXPECT_EQ(calls, 3);
}

TEST(NtsClient, AnAuthenticReplyStillPassesThePlainChecks) {
    ScriptedNtsServer server;
    nts::NtsClient client("nts://ke.test", any_text(), server.key_exchange());
    server.set_mode(ScriptedNtsServer::Mode::Unsynchronised);
    EXPECT_EQ(client.query(3s).error, "server clock is not synchronised");
    // Its cookie still counts: the supply stays full and the keys stay.
    EXPECT_EQ(client.cookies(), 8u);
    EXPECT_EQ(server.exchanges.load(), 1);
}

TEST(NtsClient, AFailedKeyExchangeIsTheQuerysTextAndIsTriedAgainNextTime) {
    int calls = 0;
    nts::NtsClient client("nts://ke.test", any_text(), [&](const sntp::NtsServerText&, std::chrono::nanoseconds t) {
        ++calls;
        EXPECT_EQ(t, 3s);
        nts::KeOutcome o;
        o.error = "NTS key exchange failed: no common AEAD algorithm";
        return o;
    });
    EXPECT_EQ(client.query(3s).error, "NTS key exchange failed: no common AEAD algorithm");
    EXPECT_EQ(client.query(3s).error, "NTS key exchange failed: no common AEAD algorithm");
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(client.has_keys());
}

TEST(NtsSessions, PlainTextsStayPlainAndNtsTextsGetOneClientEach) {
    ScriptedNtsServer server;
    nts::NtsSessions sessions(server.key_exchange());
    ntptest::FakeNtpServer plain([](const Bytes& req) { return ntptest::good_reply(req); });
    const NtpResult p = sessions.query("127.0.0.1:" + std::to_string(plain.port()), 3s);
    EXPECT_TRUE(p.ok()) << p.error;
    EXPECT_EQ(sessions.clients(), 0u);
    EXPECT_EQ(plain.last_request().size(), 48u);

    ASSERT_TRUE(sessions.query("nts://a.test", 3s).ok());
    ASSERT_TRUE(sessions.query(" nts://a.test ", 3s).ok());
    ASSERT_TRUE(sessions.query("nts://b.test:4461", 3s).ok());
    EXPECT_EQ(sessions.clients(), 2u);
    EXPECT_EQ(server.exchanges.load(), 2);
}

TEST(NtsSessions, AMalformedNtsTextIsAnNtsErrorAndNeverAPlainQuery) {
    ScriptedNtsServer server;
    nts::NtsSessions sessions(server.key_exchange());
    const std::string port = std::to_string(server.port());
    for (const std::string& text : std::vector<std::string>{"nts://localhost:4460:123", "nts://user@localhost:123", "nts://a.test:99999", "nts://", " NTS://:4460 ",
          "nts://[::1", "nts://a.test/path", "nts://a test", "nts://127.0.0.1:" + port + ":" + port,
          "nts://[127.0.0.1]:" + port}) {
        const NtpResult r = sessions.query(text, 3s);
        EXPECT_EQ(r.error, "malformed NTS server (nts://HOST or nts://HOST:PORT)") << text;
        // The plain query says the same, for callers without NTS.
        EXPECT_EQ(query_server(text, 3s).error, "malformed NTS server (nts://HOST or nts://HOST:PORT)") << text;
    }
    EXPECT_EQ(sessions.clients(), 0u);
    EXPECT_EQ(server.exchanges.load(), 0);
    EXPECT_EQ(server.requests(), 0);
}

TEST(NtsTimeService, SetServersDropsKeysAndCookies) {
    ScriptedNtsServer server;
    std::promise<void> ended;
    TimeServiceSeams seams;
    seams.on_exit = [&] { ended.set_value(); };
    {
        const NtpHandle h = start_time_service("nts://ke.test", "", nts::with_nts(seams, server.key_exchange()));
        auto wait_for = [&](auto done) {
            const auto end = std::chrono::steady_clock::now() + 10s;
            while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
            return done();
        };
        ASSERT_TRUE(wait_for([&] { return snapshot(h).status == SyncState::Locked; }));
        EXPECT_EQ(snapshot(h).active_server, "nts://ke.test");
        EXPECT_EQ(server.exchanges.load(), 1);
        h.send(SetServers{"nts://ke.test", ""});
        EXPECT_TRUE(wait_for([&] { return server.exchanges.load() == 2; })) << "the same server, exchanged anew";
    }
    // The worker uses the server until it has ended.
    ASSERT_EQ(ended.get_future().wait_for(10s), std::future_status::ready);
}

TEST(NtsTimeService, APlainBackupBehindAnNtsMainServerStillServesAndSaysSo) {
    ntptest::FakeNtpServer plain([](const Bytes& req) { return ntptest::good_reply(req); });
    const std::string backup = "127.0.0.1:" + std::to_string(plain.port());
    std::promise<void> ended;
    TimeServiceSeams seams;
    seams.on_exit = [&] { ended.set_value(); };
    {
        const NtpHandle h = start_time_service(
            "nts://ke.test", backup, nts::with_nts(seams, [](const sntp::NtsServerText&, std::chrono::nanoseconds) {
                nts::KeOutcome o;
                o.error = "NTS key exchange failed: no reply";
                return o;
            }));
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (snapshot(h).status != SyncState::Locked && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(5ms);
        const NtpState s = snapshot(h);
        EXPECT_EQ(s.status, SyncState::Locked);
        EXPECT_TRUE(s.on_backup);
        EXPECT_EQ(s.active_server, backup) << "the unauthenticated backup's own text, not nts://";
        EXPECT_EQ(plain.last_request().size(), 48u);
    }
    ASSERT_EQ(ended.get_future().wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace hr
