// The NTS client against a scripted loopback server whose keys the test
// knows: cookies running out, NTSN, failed key exchanges, and the time
// service dropping keys on SetServers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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
    // The walk starts at byte 48, just past the NTP header, and reads each field's big-endian type
    // at offset 0 and length at offset 2. For example, a 36-byte unique identifier at 48 followed
    // by a cookie gives 84 as the cookie's start when searching for the cookie type. It stops once
    // fewer than four bytes remain.
    for (std::size_t at = 48; at + 4 <= p.size();) {
        const std::size_t len = std::size_t(p[at + 2] << 8 | p[at + 3]);
        // The type is checked before the length, so a field of the wanted type is returned even if
        // its own length is bad.
        if ((p[at] << 8 | p[at + 1]) == type) return at;
        // A length under four cannot move past the field's own header; a zero would loop forever,
        // so the search gives up instead.
        if (len < 4) return std::nullopt;
        at += len;
    }
    return std::nullopt;
}

// Returns the whole field, its four-byte header included, so its size is the field's full length.
// The offset must be one where a field begins, as find_field returns.
Bytes field_at(const Bytes& p, std::size_t at) {
    const std::size_t len = std::size_t(p[at + 2] << 8 | p[at + 3]);
    return Bytes(p.begin() + long(at), p.begin() + long(at + len));
}

// A server that speaks NTS with test_keys(): it opens each request's
// authenticator (a request that fails it gets no answer) and counts the
// cookie placeholders inside, then answers with NTSN, or authentic replies
// with one new cookie, a cookie for each placeholder and one more, or none,
// or stays silent. What it sends first, or instead, is up to the test.
class ScriptedNtsServer {
public:
    // mode_ is atomic, so a test may switch modes while the server thread answers.
    enum class Mode { OneCookie, Refill, NoCookies, Ntsn, Unsynchronised, Silent };
    // Called with the answer (nothing in Silent mode), the client's address
    // and the server's socket; true lets the answer go out after it.
    using Ahead = std::function<bool(const std::optional<Bytes>& answer, const platform::SocketAddress& client,
                                     platform::UdpSocket& sock)>;

    // The fake server calls respond for each datagram it receives; an empty result means no answer
    // goes back.
    ScriptedNtsServer()
        : server_([this](const Bytes& req, const platform::SocketAddress& client, platform::UdpSocket& sock) {
              return respond(req, client, sock);
          }) {}

    void set_mode(Mode m) { mode_ = m; }
    // respond copies ahead_ under the same mutex on the server's thread and calls the copy outside
    // it, so a hook may sleep or send without blocking set_ahead.
    void set_ahead(Ahead a) {
        std::lock_guard lock(mutex_);
        ahead_ = std::move(a);
    }
    std::uint16_t port() const { return server_.port(); }
    platform::SocketAddress address() const { return server_.address(); }
    Bytes last_request() const { return server_.last_request(); }
    int requests() const { return server_.requests(); }
    // Of the last authentic request: its placeholders, and whether each had the cookie's size.
    int last_placeholders() const { return last_placeholders_.load(); }
    bool placeholders_sized() const { return placeholders_sized_.load(); }
    int unauthentic_requests() const { return unauthentic_.load(); }

    // A key exchange that hands out test_keys(), eight cookies and this server.
    nts::NtsClient::KeyExchange key_exchange() {
        // The lambda captures this, so the server must outlive every client given it. It ignores
        // the text and the time it is given. After the increment, the first exchange's cookies are
        // filled with bytes 16 to 23 and the second's with 32 to 39. Tests read the byte after a
        // cookie field's header to tell which exchange, and which position, a cookie came from.
        return [this](const sntp::NtsServerText&, std::chrono::nanoseconds) {
            ++exchanges;
            nts::KeOutcome o;
            o.keys = test_keys();
            for (int i = 0; i < 8; ++i) o.cookies.push_back(Bytes(64, std::uint8_t(exchanges * 16 + i)));
            // Every exchange, whatever host it was asked about, sends the client's NTP requests to
            // this loopback server.
            o.ntp_addresses.push_back(ntptest::loopback_v4(port()));
            return o;
        };
    }

    // Public and atomic so tests can read the count while clients run exchanges.
    std::atomic<int> exchanges{0};

private:
    // The encrypted fields of an authentic request, or nothing.
    static std::optional<Bytes> open_request(const Bytes& req) {
        const auto auth_at = find_field(req, nts::ext_field::AUTHENTICATOR);
        if (!auth_at) return std::nullopt;
        const Bytes auth = field_at(req, *auth_at);
        if (auth.size() < 8) return std::nullopt;
        const std::size_t nonce_len = std::size_t(auth[4] << 8 | auth[5]);
        const std::size_t sealed_len = std::size_t(auth[6] << 8 | auth[7]);
        // Both lengths are checked against the field before any span is taken from it.
        if (8 + nonce_len + sealed_len > auth.size()) return std::nullopt;
        auto siv = nts::SivCipher::create();
        const nts::NtsKeys k = test_keys();
        if (!siv || !siv->set_key(k.c2s)) return std::nullopt;
        // The associated data is everything before the authenticator, so altering the header,
        // identifier or cookie makes decryption fail.
        const Bytes associated(req.begin(), req.begin() + long(*auth_at));
        const nts::ByteSpan ad[] = {nts::ByteSpan(associated), nts::ByteSpan(auth.data() + 8, nonce_len)};
        Bytes plain;
        if (!siv->decrypt(ad, nts::ByteSpan(auth.data() + 8 + nonce_len, sealed_len), plain)) return std::nullopt;
        return plain;
    }

    // A request that fails to open, or that carries no cookie, is counted and dropped before the
    // placeholder counters change. Those counters therefore describe only the last authentic
    // request.
    std::optional<Bytes> respond(const Bytes& req, const platform::SocketAddress& client, platform::UdpSocket& sock) {
        const auto plain = open_request(req);
        const auto cookie_at = find_field(req, nts::ext_field::NTS_COOKIE);
        if (!plain || !cookie_at) {
            ++unauthentic_;
            return std::nullopt;
        }
        int placeholders = 0;
        bool sized = true;
        // The cookie field's full length is the yardstick. A 64-byte cookie makes a 68-byte field,
        // so each placeholder field must also be 68 bytes long.
        const std::size_t cookie_size = field_at(req, *cookie_at).size();
        const Bytes& p = *plain;
        // The plaintext has no NTP header, so the walk starts at zero. A bad length or an overrun
        // ends it, keeping the count so far.
        for (std::size_t at = 0; at + 4 <= p.size();) {
            const std::size_t len = std::size_t(p[at + 2] << 8 | p[at + 3]);
            if (len < 4 || at + len > p.size()) break;
            if ((p[at] << 8 | p[at + 1]) == nts::ext_field::COOKIE_PLACEHOLDER) {
                ++placeholders;
                sized = sized && len == cookie_size;
            }
            at += len;
        }
        last_placeholders_ = placeholders;
        placeholders_sized_ = sized;

        // The answer is built before the hook runs, so the hook sees exactly what would have been
        // sent; in Silent mode that is nothing.
        std::optional<Bytes> out = answer(req, placeholders);
        Ahead ahead;
        {
            std::lock_guard lock(mutex_);
            ahead = ahead_;
        }
        // A hook that returns false withholds the answer, leaving the hook's own sends as the only
        // traffic.
        if (ahead && !ahead(out, client, sock)) return std::nullopt;
        return out;
    }

    // Without a unique identifier to echo there is no answer.
    std::optional<Bytes> answer(const Bytes& req, int placeholders) {
        if (mode_ == Mode::Silent) return std::nullopt;
        const auto uid_at = find_field(req, nts::ext_field::UNIQUE_IDENTIFIER);
        if (!uid_at) return std::nullopt;
        Bytes reply = ntptest::good_reply(req);
        if (mode_ == Mode::Ntsn) {
            // Byte 1 is the stratum; zero together with a reference identifier of NTSN at bytes 12
            // to 15 makes a kiss code.
            reply[0] = 0xE4;  // leap 3, server
            reply[1] = 0;
            reply[12] = 'N', reply[13] = 'T', reply[14] = 'S', reply[15] = 'N';
        }
        if (mode_ == Mode::Unsynchronised) reply[0] = 0xE4;  // authentic, but leap 3
        const Bytes uid = field_at(req, *uid_at);
        reply.insert(reply.end(), uid.begin(), uid.end());
        // The NTSN reply carries the echoed identifier but no authenticator, so the client cannot
        // verify it.
        if (mode_ == Mode::Ntsn) return reply;

        Bytes plain;
        // Refill returns the spent cookie's replacement plus one per placeholder; three
        // placeholders bring back four cookies.
        const int cookies = mode_ == Mode::Refill ? placeholders + 1
                            : mode_ == Mode::NoCookies ? 0
                                                       : 1;
        for (int i = 0; i < cookies; ++i) nts::add_ext_field(plain, nts::ext_field::NTS_COOKIE, Bytes(64, 0xC0));
        // With no cookies the plaintext would be empty, so a 16-byte field, header included, is
        // sealed instead.
        if (cookies == 0) nts::add_ext_field(plain, 0x7777, Bytes(12, 0));  // something to seal
        const Bytes nonce(16, 0x5A);
        auto siv = nts::SivCipher::create();
        const nts::NtsKeys k = test_keys();
        if (!siv || !siv->set_key(k.s2c)) return std::nullopt;
        // This mirrors open_request: the reply built so far plus the nonce are the associated
        // data, here under the s2c key.
        const nts::ByteSpan ad[] = {nts::ByteSpan(reply), nts::ByteSpan(nonce)};
        Bytes sealed;
        if (!siv->encrypt(ad, plain, sealed)) return std::nullopt;
        // The nonce length is written into a single byte, which holds while the nonce is under 256
        // bytes. Padding brings the body to a multiple of four; 4 + 16 + 40 sealed bytes, for
        // example, is 60 and needs none.
        Bytes body{0, std::uint8_t(nonce.size()), std::uint8_t(sealed.size() >> 8), std::uint8_t(sealed.size())};
        body.insert(body.end(), nonce.begin(), nonce.end());
        body.insert(body.end(), sealed.begin(), sealed.end());
        while (body.size() % 4) body.push_back(0);
        nts::add_ext_field(reply, nts::ext_field::AUTHENTICATOR, body);
        return reply;
    }

    // Atomics let the tests read these while the server thread writes them.
    std::atomic<Mode> mode_{Mode::OneCookie};
    std::atomic<int> last_placeholders_{-1};
    std::atomic<bool> placeholders_sized_{false};
    std::atomic<int> unauthentic_{0};
    std::mutex mutex_;
    Ahead ahead_;
    // Declared last, so it is built after, and destroyed before, the state respond reads.
    ntptest::FakeNtpServer server_;
};

// The text is known to parse, so the optional is dereferenced unchecked.
sntp::NtsServerText any_text() { return *sntp::parse_nts_server("nts://ke.test"); }

TEST(NtsClient, EachRequestSpendsOneCookieAndARunOutMeansANewKeyExchange) {
    ScriptedNtsServer server;
    // No cookies come back, so the eight from the first exchange only drain.
    server.set_mode(ScriptedNtsServer::Mode::NoCookies);
    nts::NtsClient client("nts://ke.test", any_text(), server.key_exchange());

    Bytes previous_uid;
    for (int i = 0; i < 8; ++i) {
        const NtpResult r = client.query(3s);
        ASSERT_TRUE(r.ok()) << i << ": " << r.error;
        // One cookie is spent per query and none are returned, so i queries in leave 7 - i.
        EXPECT_EQ(client.cookies(), std::size_t(7 - i));
        // Cookies go out oldest first, and each request has its own identifier.
        const Bytes req = server.last_request();
        const auto cookie_at = find_field(req, nts::ext_field::NTS_COOKIE);
        ASSERT_TRUE(cookie_at);
        // Offset 4 is the first cookie byte; the first exchange's cookies start at 16, so query i
        // must use cookie i.
        EXPECT_EQ(req[*cookie_at + 4], std::uint8_t(16 + i));
        const Bytes uid = field_at(req, *find_field(req, nts::ext_field::UNIQUE_IDENTIFIER));
        // The identifier field carries at least 32 bytes after its four-byte header.
        EXPECT_GE(uid.size(), 4u + 32u);
        EXPECT_NE(uid, previous_uid);
        previous_uid = uid;
        // A placeholder for each cookie missing after this one (7 - left); at
        // least one, as the sealed part may not be empty.
        EXPECT_EQ(server.last_placeholders(), std::max(1, i));
        EXPECT_TRUE(server.placeholders_sized());
    }
    EXPECT_EQ(server.unauthentic_requests(), 0);
    EXPECT_EQ(server.exchanges.load(), 1);
    // The ninth query finds the store empty and runs a second exchange.
    ASSERT_TRUE(client.query(3s).ok());
    EXPECT_EQ(server.exchanges.load(), 2);
}

TEST(NtsClient, NewCookiesFromTheEncryptedPartKeepTheSupply) {
    ScriptedNtsServer server;
    nts::NtsClient client("nts://ke.test", any_text(), server.key_exchange());
    // Twelve queries spend more cookies than the first exchange gave, yet each reply replaces the
    // one spent.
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
    // The 50 ms margin under 400 shows the client kept waiting after the NTSN reply, which it
    // cannot authenticate.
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
    // Eight from the new exchange, one spent on the request and one sealed in the reply.
    EXPECT_EQ(client.cookies(), 8u) << "the new exchange's cookies, refilled";
    // The request went out with a cookie of the second exchange.
    const Bytes req = server.last_request();
    const auto cookie_at = find_field(req, nts::ext_field::NTS_COOKIE);
    ASSERT_TRUE(cookie_at);
    // Byte 32 is the first cookie of the second exchange, so the old cookies were dropped rather
    // than spent.
    EXPECT_EQ(req[*cookie_at + 4], std::uint8_t(2 * 16));
}

TEST(NtsClient, AFailedKeyExchangeAfterAnNtsnFallsBackOnTheOldSession) {
    ScriptedNtsServer server;
    bool fail = false;
    int calls = 0;
    auto real = server.key_exchange();
    // Only the first call goes through the real exchange, so server.exchanges stays at one while
    // calls counts every attempt.
    nts::NtsClient client("nts://ke.test", any_text(), [&](const sntp::NtsServerText& t, std::chrono::nanoseconds d) {
        ++calls;
        if (!fail) return real(t, d);
        nts::KeOutcome o;
        o.error = "NTS key exchange failed: no reply";
        return o;
    });
    ASSERT_TRUE(client.query(3s).ok());
    server.set_mode(ScriptedNtsServer::Mode::Ntsn);
    // This query makes no exchange call: calls stays at one until the renewal starts.
    EXPECT_EQ(client.query(300ms).error, "server refused NTS (NTSN)");
    fail = true;
    // Still refused with the old cookies: the key exchange's text says why.
    EXPECT_EQ(client.query(300ms).error, "NTS key exchange failed: no reply");
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(client.renewing());
    // Eight cookies from the first exchange, less one for each of the two refused queries.
    EXPECT_EQ(client.cookies(), 6u);
    // The refusals were not the server's: the old keys still work.
    server.set_mode(ScriptedNtsServer::Mode::OneCookie);
    const NtpResult r = client.query(3s);
    EXPECT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(calls, 3);
    EXPECT_FALSE(client.renewing());
    // The failed third exchange left the old keys in use; the authentic reply refilled the cookie
    // it cost.
    EXPECT_EQ(client.cookies(), 6u) << "one spent, one new";
    EXPECT_EQ(server.exchanges.load(), 1);
    // An authentic reply ended the renewal: no key exchange next time.
    ASSERT_TRUE(client.query(3s).ok());
    EXPECT_EQ(calls, 3);
}

TEST(NtsClient, LostRepliesAskForMoreCookiesUntilOneComesBack) {
    ScriptedNtsServer server;
    server.set_mode(ScriptedNtsServer::Mode::Refill);
    nts::NtsClient client("nts://ke.test", any_text(), server.key_exchange());
    using Mode = ScriptedNtsServer::Mode;
    struct Step {
        Mode mode;
        int placeholders;    // in the request: 7 - cookies left after it, at least one
        std::size_t cookies;  // left after the query
    };
    // Tracing the cookie column: 8 from the exchange become 7 after spending, then 8 again; each
    // silent query drops one to 5; the fifth step spends one to reach 4 and gets four back.
    const Step steps[] = {
        {Mode::Refill, 1, 8},  // 7 left, two back: the store holds eight
        {Mode::Silent, 1, 7}, {Mode::Silent, 1, 6}, {Mode::Silent, 2, 5},
        {Mode::Refill, 3, 8},  // 4 left, four back
        {Mode::Refill, 1, 8},
    };
    int n = 0;
    for (const Step& st : steps) {
        SCOPED_TRACE(n++);
        server.set_mode(st.mode);
        // A silent step uses a short time-out, since no answer is coming.
        const NtpResult r = client.query(st.mode == Mode::Silent ? 200ms : 3s);
        // Only Refill steps get an answer, so only they succeed.
        EXPECT_EQ(r.ok(), st.mode == Mode::Refill) << r.error;
        EXPECT_EQ(server.last_placeholders(), st.placeholders);
        EXPECT_TRUE(server.placeholders_sized()) << "each placeholder as long as the cookie";
        EXPECT_EQ(client.cookies(), st.cookies);
    }
    // Each query sent exactly one request, silent ones included.
    EXPECT_EQ(server.requests(), int(std::size(steps)));
    EXPECT_EQ(server.unauthentic_requests(), 0);
    // Running down to five cookies never triggered a new exchange.
    EXPECT_EQ(server.exchanges.load(), 1);
}

TEST(NtsClient, RepliesFromAStrangersAddressOrPortAreNotHeard) {
    ScriptedNtsServer server;
    nts::NtsClient client("nts://ke.test", any_text(), server.key_exchange());
    ASSERT_TRUE(client.query(3s).ok());
    struct Case {
        const char* stranger;
        platform::SocketAddress from;
    };
    const Case cases[] = {
        {"another port of the server's address", ntptest::loopback_v4(0)},
        {"the server's port on another address", platform::ipv4_address(127, 0, 0, 2, server.port())},
    };
    // Atomic because the hook runs on the server's thread.
    std::atomic<int> sent{0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stranger);
        sent = 0;
        // The server's own authentic answer, sent by the stranger alone.
        server.set_ahead([&](const std::optional<Bytes>& answer, const platform::SocketAddress& to,
                             platform::UdpSocket&) {
            platform::UdpSocket stranger;
            if (answer && stranger.open(false) == 0 && stranger.bind(c.from) == 0 &&
                stranger.send_to(answer->data(), answer->size(), to).ok())
                ++sent;
            // Returning false keeps the real server silent, so only the stranger's copy reaches
            // the client.
            return false;
        });
        EXPECT_EQ(client.query(300ms).error, "no reply");
        EXPECT_EQ(sent.load(), 1);
    }
    // An empty hook lets answers go out again.
    server.set_ahead({});
    EXPECT_TRUE(client.query(3s).ok()) << "the server itself is still heard";
}

TEST(NtsClient, DatagramsThatKeepComingDoNotStretchTheDeadline) {
    struct Case {
        const char* what;
        bool icmp;
    };
    const Case cases[] = {{"junk from the server's address", false}, {"forged port-unreachables", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.icmp && !ntptest::can_forge_icmp()) continue;
        // Declared before the server, so it is destroyed after it; setting it below also ends the
        // hook's loop early.
        std::atomic<bool> done{false};  // outlives the server, whose thread reads it
        ScriptedNtsServer server;
        server.set_mode(ScriptedNtsServer::Mode::Silent);
        nts::NtsClient client("nts://ke.test", any_text(), server.key_exchange());
        // One every 50 ms for 3 s: each would restart a time-out that began anew per datagram.
        server.set_ahead([&](const std::optional<Bytes>&, const platform::SocketAddress& to,
                             platform::UdpSocket& sock) {
            Bytes junk(48, 0);
            // A bare 48-byte header with no NTS fields can never pass as an authentic reply.
            junk[0] = 0x24, junk[1] = 2;
            // At most 60 sends 50 ms apart, about 3 s, far longer than the 500 ms query.
            for (int i = 0; i < 60 && !done.load(); ++i) {
                if (c.icmp)
                    ntptest::send_port_unreachable(to, server.address());
                else
                    sock.send_to(junk.data(), junk.size(), to);
                ntptest::sleep_ms(50);
            }
            return false;
        });
        const auto start = std::chrono::steady_clock::now();
        const NtpResult r = client.query(500ms);
        const auto took = std::chrono::steady_clock::now() - start;
        done = true;
        EXPECT_FALSE(r.ok());
        EXPECT_GE(took, 450ms);
        // The upper bound would fail if each datagram restarted the wait.
        EXPECT_LT(took, 1500ms) << "the time-out restarted with a datagram";
    }
}

TEST(NtsClient, AForgedPortUnreachableIsSetAsideLikeAnyDatagram) {
    // Forging needs a raw socket, which the test cannot always open.
    if (!ntptest::can_forge_icmp()) GTEST_SKIP() << "no raw socket here for a forged ICMP message";
    std::atomic<int> forged{0};
    ScriptedNtsServer server;
    nts::NtsClient client("nts://ke.test", any_text(), server.key_exchange());
    server.set_ahead([&](const std::optional<Bytes>&, const platform::SocketAddress& to, platform::UdpSocket&) {
        if (ntptest::send_port_unreachable(to, server.address())) ++forged;
        // The pause lets the forged error reach the client's socket before the real answer does.
        ntptest::sleep_ms(30);  // the error waits on the socket before the answer comes
        return true;
    });
    const NtpResult r = client.query(3s);
    EXPECT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(forged.load(), 1);
    // The forged error cost no cookie: the authentic answer that followed refilled the one spent.
    EXPECT_EQ(client.cookies(), 8u);

    // Nothing else came: the error is the query's text, after the deadline.
    server.set_mode(ScriptedNtsServer::Mode::Silent);
    const auto start = std::chrono::steady_clock::now();
    // With no reply by the deadline, the set-aside error becomes the query's text.
    EXPECT_EQ(client.query(300ms).error, platform::os_error_text(ECONNREFUSED));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
    EXPECT_EQ(forged.load(), 2);
    EXPECT_TRUE(client.has_keys());
}

TEST(NtsClient, TheKeyExchangeAndEveryAttemptShareOneDeadline) {
    // A slow key exchange that names three silent NTP addresses: before, it
    // had its own time-out and each address a full one after it.
    std::vector<std::unique_ptr<ntptest::FakeNtpServer>> silent;
    for (std::uint8_t i = 0; i < 3; ++i)
        silent.push_back(std::make_unique<ntptest::FakeNtpServer>(
            [](const Bytes&) { return std::nullopt; }, platform::ipv4_address(127, 0, 0, 2 + i, 0)));
    std::chrono::nanoseconds given{0};
    nts::NtsClient client("nts://ke.test", any_text(), [&](const sntp::NtsServerText&, std::chrono::nanoseconds t) {
        given = t;
        // With a 400 ms query the deadline is 800 ms; this sleep leaves 500 ms for the attempts
        // after the exchange.
        std::this_thread::sleep_for(300ms);
        nts::KeOutcome o;
        o.keys = test_keys();
        for (int i = 0; i < 8; ++i) o.cookies.push_back(Bytes(64, std::uint8_t(i)));
        for (const auto& s : silent) o.ntp_addresses.push_back(s->address());
        return o;
    });
    const auto start = std::chrono::steady_clock::now();
    const NtpResult r = client.query(400ms);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.error, "no reply");
    EXPECT_LE(given, 800ms) << "the key exchange gets what is left of two time-outs";
    EXPECT_GT(given, 700ms);
    EXPECT_GE(took, 750ms);
    // 300 ms for the exchange and the remaining 500 ms for the attempts keep the whole query near
    // 800 ms.
    EXPECT_LT(took, 1000ms) << "the whole query within two time-outs";
    EXPECT_EQ(silent[0]->requests(), 1);
    // Only what the first address leaves of the deadline reaches the second; the third is not
    // checked.
    EXPECT_EQ(silent[1]->requests(), 1) << "the second address gets the rest";

    // Keys and cookies in hand: the attempts alone share the deadline.
    const auto start2 = std::chrono::steady_clock::now();
    EXPECT_EQ(client.query(300ms).error, "no reply");
    const auto took2 = std::chrono::steady_clock::now() - start2;
    // A 300 ms query has a 600 ms deadline, shared by the attempts with no exchange ahead of them.
    EXPECT_GE(took2, 550ms);
    EXPECT_LT(took2, 800ms);
}

TEST(NtsClient, AnAuthenticReplyStillPassesThePlainChecks) {
    ScriptedNtsServer server;
    nts::NtsClient client("nts://ke.test", any_text(), server.key_exchange());
    server.set_mode(ScriptedNtsServer::Mode::Unsynchronised);
    // The reply is authentic but has leap 3, so the plain checks still reject it.
    EXPECT_EQ(client.query(3s).error, "server clock is not synchronised");
    // Its cookie still counts: the supply stays full and the keys stay.
    EXPECT_EQ(client.cookies(), 8u);
    EXPECT_EQ(server.exchanges.load(), 1);
}

TEST(NtsClient, AFailedKeyExchangeIsTheQuerysTextAndIsTriedAgainNextTime) {
    int calls = 0;
    nts::NtsClient client("nts://ke.test", any_text(), [&](const sntp::NtsServerText&, std::chrono::nanoseconds t) {
        ++calls;
        // The time left of the query's deadline, two time-outs from its start.
        EXPECT_GT(t, 5s);
        EXPECT_LE(t, 6s);
        nts::KeOutcome o;
        o.error = "NTS key exchange failed: no common AEAD algorithm";
        return o;
    });
    EXPECT_EQ(client.query(3s).error, "NTS key exchange failed: no common AEAD algorithm");
    EXPECT_EQ(client.query(3s).error, "NTS key exchange failed: no common AEAD algorithm");
    EXPECT_EQ(calls, 2);
    // A failed exchange leaves no keys, which is why each query calls it again.
    EXPECT_FALSE(client.has_keys());
}

TEST(NtsSessions, PlainTextsStayPlainAndNtsTextsGetOneClientEach) {
    ScriptedNtsServer server;
    nts::NtsSessions sessions(server.key_exchange());
    ntptest::FakeNtpServer plain([](const Bytes& req) { return ntptest::good_reply(req); });
    // A plain host:port text takes the plain path and makes no NTS client.
    const NtpResult p = sessions.query("127.0.0.1:" + std::to_string(plain.port()), 3s);
    EXPECT_TRUE(p.ok()) << p.error;
    EXPECT_EQ(sessions.clients(), 0u);
    // Exactly a bare header: no NTS fields were added.
    EXPECT_EQ(plain.last_request().size(), 48u);

    ASSERT_TRUE(sessions.query("nts://a.test", 3s).ok());
    // The surrounding spaces are trimmed, so this reuses the first client.
    ASSERT_TRUE(sessions.query(" nts://a.test ", 3s).ok());
    ASSERT_TRUE(sessions.query("nts://b.test:4461", 3s).ok());
    EXPECT_EQ(sessions.clients(), 2u);
    // One exchange per distinct server text.
    EXPECT_EQ(server.exchanges.load(), 2);
}

TEST(NtsSessions, AMalformedNtsTextIsAnNtsErrorAndNeverAPlainQuery) {
    ScriptedNtsServer server;
    nts::NtsSessions sessions(server.key_exchange());
    const std::string port = std::to_string(server.port());
    // Some of these name the scripted server's real port, so a text that slipped through as a
    // plain query would show up in its request count.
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
    // Nothing reached the exchange or the server for any of these texts.
    EXPECT_EQ(server.requests(), 0);
}

TEST(NtsTimeService, TheWorkersQueryHasTheSameDeadlineAsTheCheck) {
    // The worker passes NTP_QUERY_TIMEOUT, as --check-ntp does: the key
    // exchange gets what is left of two time-outs (6 s), not a time of its own.
    ScriptedNtsServer server;
    // The exchange runs on the worker's thread while the test reads given, so both sides take this
    // mutex.
    std::mutex mutex;
    std::vector<std::chrono::nanoseconds> given;
    auto ke = server.key_exchange();
    std::promise<void> ended;
    TimeServiceSeams seams;
    // on_exit signals when the worker has ended; the test waits for it before the server and
    // locals go.
    seams.on_exit = [&] { ended.set_value(); };
    {
        const NtpHandle h = start_time_service(
            "nts://ke.test", "",
            nts::with_nts(seams, [&](const sntp::NtsServerText& s, std::chrono::nanoseconds t) {
                {
                    std::lock_guard lock(mutex);
                    given.push_back(t);
                }
                return ke(s, t);
            }));
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (snapshot(h).status != SyncState::Locked && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(5ms);
        EXPECT_EQ(snapshot(h).status, SyncState::Locked);
    }
    ASSERT_EQ(ended.get_future().wait_for(10s), std::future_status::ready);
    std::lock_guard lock(mutex);
    ASSERT_EQ(given.size(), 1u);
    EXPECT_GT(given[0], 5s);
    // The bound is the same product the query applies: QUERY_TIMEOUTS_PER_DEADLINE times
    // NTP_QUERY_TIMEOUT.
    EXPECT_LE(given[0], QUERY_TIMEOUTS_PER_DEADLINE * NTP_QUERY_TIMEOUT);
}

TEST(NtsTimeService, SetServersDropsKeysAndCookies) {
    ScriptedNtsServer server;
    std::promise<void> ended;
    TimeServiceSeams seams;
    seams.on_exit = [&] { ended.set_value(); };
    {
        const NtpHandle h = start_time_service("nts://ke.test", "", nts::with_nts(seams, server.key_exchange()));
        // Polls every 5 ms for up to 10 s and returns the condition's final value.
        auto wait_for = [&](auto done) {
            const auto end = std::chrono::steady_clock::now() + 10s;
            while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
            return done();
        };
        ASSERT_TRUE(wait_for([&] { return snapshot(h).status == SyncState::Locked; }));
        EXPECT_EQ(snapshot(h).active_server, "nts://ke.test");
        EXPECT_EQ(server.exchanges.load(), 1);
        // The same text is sent again, so the new exchange shows the keys were dropped, not just
        // the server changed.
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
        // The backup got a bare header, with no NTS fields added.
        EXPECT_EQ(plain.last_request().size(), 48u);
    }
    ASSERT_EQ(ended.get_future().wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace hr
