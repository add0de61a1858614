// The NTS codecs against a real chronyd, through the tampering relay, and
// against the scripted key-exchange server: a minimal blocking TLS client
// here does the key exchange, the codecs do the rest. All on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cmath>
#include <cstring>

#include "ntp/nts_cookies.h"
#include "ntp/nts_fields.h"
#include "ntp/nts_records.h"
#include "ntp/packet.h"
#include "support/nts_test_servers.h"

namespace hr::ntptest {
namespace {

struct KeOutcome {
    // Holds "connect", "handshake" or "alpn", naming the first step that failed. The keys and
    // response are filled only when this is empty.
    std::string tls_error;  // empty when the handshake and ALPN succeeded
    Bytes response;
    nts::NtsKeys keys;
};

// TLS 1.3 with ALPN "ntske/1" to 127.0.0.1:port, verifying "localhost"
// against cert_path; sends the request and reads to the end.
KeOutcome key_exchange(std::uint16_t port, const std::string& cert_path) {
    KeOutcome out;
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
    SSL_CTX_load_verify_locations(ctx, cert_path.c_str(), nullptr);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    // ALPN wire format: a length byte of 7, then "ntske/1".
    static const unsigned char alpn[] = {7, 'n', 't', 's', 'k', 'e', '/', '1'};
    SSL_CTX_set_alpn_protos(ctx, alpn, sizeof alpn);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{3, 0};
    // A 3-second receive timeout, so SSL_read returns even if the server never closes the
    // connection.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    SSL* ssl = SSL_new(ctx);
    SSL_set_tlsext_host_name(ssl, "localhost");
    // SNI and certificate name checking are set separately. The second makes the handshake fail on
    // a certificate not issued for "localhost".
    SSL_set1_host(ssl, "localhost");
    SSL_set_fd(ssl, fd);
    const unsigned char* chosen = nullptr;
    unsigned chosen_len = 0;
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        out.tls_error = "connect";
    } else if (SSL_connect(ssl) != 1) {
        out.tls_error = "handshake";
    } else if (SSL_get0_alpn_selected(ssl, &chosen, &chosen_len), chosen_len != 7) {
        out.tls_error = "alpn";
    } else {
        const Bytes req = nts::build_ke_request();
        SSL_write(ssl, req.data(), int(req.size()));
        std::uint8_t buf[4096];
        int n;
        while ((n = SSL_read(ssl, buf, sizeof buf)) > 0) out.response.insert(out.response.end(), buf, buf + n);
        const char* label = nts::NTS_EXPORTER_LABEL;
        // Exports 32 bytes under the label with a 5-byte context. The final argument 1 makes
        // OpenSSL use the context. The two contexts differ, which is why the two keys differ at
        // 628.
        SSL_export_keying_material(ssl, out.keys.c2s.data(), 32, label, std::strlen(label),
                                   nts::NTS_C2S_CONTEXT.data(), 5, 1);
        SSL_export_keying_material(ssl, out.keys.s2c.data(), 32, label, std::strlen(label),
                                   nts::NTS_S2C_CONTEXT.data(), 5, 1);
    }
    // Clears OpenSSL's error queue so a failed exchange leaves nothing for the next one. The
    // cleanup runs on every path.
    ERR_clear_error();
    SSL_free(ssl);
    close(fd);
    SSL_CTX_free(ctx);
    return out;
}

// One authenticated NTP exchange over UDP with a cookie from the store.
struct NtpOutcome {
    nts::NtsReplyCheck check;
    bool answered = false;
    Bytes reply;
};

// A missing cookie returns answered false. The uid is 32 copies of seed and the nonce is seed + 1,
// so callers give each query its own seed. The placeholder count is read after take, so it counts
// the slot just freed. Returned cookies are stored only when the reply checks Ok.
NtpOutcome nts_query(const platform::SocketAddress& to, nts::CookieStore& store, const nts::NtsKeys& keys,
                     std::uint8_t seed) {
    NtpOutcome out;
    auto cookie = store.take();
    if (!cookie) return out;
    const Bytes uid(32, seed), nonce(16, std::uint8_t(seed + 1));
    auto c2s = nts::SivCipher::create(), s2c = nts::SivCipher::create();
    c2s->set_key(keys.c2s);
    s2c->set_key(keys.s2c);
    nts::NtsRequestParts parts;
    parts.header = sntp::build_request(0x1122334455667788ull + seed);
    parts.unique_id = uid;
    parts.cookie = *cookie;
    parts.placeholders = store.placeholders_wanted();
    parts.nonce = nonce;
    const Bytes req = nts::build_nts_request(parts, *c2s);
    platform::UdpSocket sock;
    // Each of these calls reports failure as nonzero. Any failure returns with answered false.
    if (sock.open(to.v6) || sock.connect(to) || sock.set_receive_timeout_ms(1500)) return out;
    sock.send(req.data(), req.size());
    Bytes buf(nts::NTS_RECEIVE_SIZE);
    const platform::IoResult got = sock.receive(buf.data(), buf.size());
    if (!got.ok()) return out;
    out.answered = true;
    // The reply is trimmed to the bytes actually received.
    out.reply.assign(buf.begin(), buf.begin() + std::ptrdiff_t(got.bytes));
    out.check = nts::check_nts_reply(out.reply.data(), out.reply.size(), uid, *s2c);
    if (out.check.status == nts::NtsReplyStatus::Ok)
        for (auto& c : out.check.cookies) store.add(c);
    return out;
}

TEST(NtsFixtures, ChronyServesTheCodecs) {
    ChronyNtsServer chrony;
    ASSERT_TRUE(chrony.ready()) << chrony.failure();
    const KeOutcome ke = key_exchange(chrony.ke_port(), chrony.cert_path());
    ASSERT_EQ(ke.tls_error, "");
    const nts::KeResponse r = nts::parse_ke_response(ke.response.data(), ke.response.size());
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.cookies.size(), 8u);
    EXPECT_FALSE(r.server);
    EXPECT_EQ(r.port, chrony.ntp_port());

    // Start short of cookies: the first reply refills the ring, later ones
    // replace the cookie used plus the one encrypted placeholder.
    nts::CookieStore store;
    // Worked through: take leaves 2 cookies and asks for 5 placeholders. The first reply returns 1
    // + 5 = 6 cookies, filling the ring to 8. After that, a full ring asks for 0 placeholders, but
    // the request still carries 1, so 2 cookies return. The ring keeps 8 by dropping the oldest.
    store.reset({r.cookies.begin(), r.cookies.begin() + 3});
    for (std::uint8_t i = 0; i < 10; ++i) {
        // This is the same value nts_query passes to build_request for seed 0x20 + 2i, so
        // evaluate_reply finds its origin time echoed.
        const std::uint64_t t1 = 0x1122334455667788ull + 0x20 + 2 * i;
        const NtpOutcome q = nts_query(loopback_v4(chrony.ntp_port()), store, ke.keys, std::uint8_t(0x20 + 2 * i));
        ASSERT_TRUE(q.answered) << int(i);
        ASSERT_EQ(int(q.check.status), int(nts::NtsReplyStatus::Ok)) << int(i);
        EXPECT_EQ(q.check.cookies.size(), i == 0 ? 6u : 2u) << int(i);
        EXPECT_EQ(store.size(), nts::CookieStore::CAPACITY) << int(i);
        // The header passes today's checks: origin echoed, stratum 8.
        sntp::Exchange ex;
        ex.t1_ntp = t1;
        ex.t1_ns = sntp::ntp_to_unix_ns(t1, 0);
        const NtpResult plain = sntp::evaluate_reply(q.reply.data(), q.reply.size(), ex);
        ASSERT_TRUE(plain.ok()) << plain.error;
        EXPECT_EQ(plain.sample->stratum, 8);
    }

    // A cookie the server cannot read brings the kiss code "NTSN" for this request.
    nts::CookieStore spoiled;
    auto cookie = store.take();
    ASSERT_TRUE(cookie);
    (*cookie)[cookie->size() - 1] ^= 0x01;
    spoiled.reset({*cookie});
    const NtpOutcome nak = nts_query(loopback_v4(chrony.ntp_port()), spoiled, ke.keys, 0x70);
    ASSERT_TRUE(nak.answered);
    EXPECT_TRUE(nts::is_ntsn_kiss(nak.reply.data(), nak.reply.size()));
    EXPECT_EQ(int(nak.check.status), int(nts::NtsReplyStatus::NtsNak));
}

TEST(NtsFixtures, RelayTampering) {
    ChronyNtsServer::Options o;
    o.ntp_server = "127.0.0.2";
    ChronyNtsServer chrony(o);
    ASSERT_TRUE(chrony.ready()) << chrony.failure();
    NtsRelay relay(platform::ipv4_address(127, 0, 0, 2, chrony.ntp_port()), loopback_v4(chrony.ntp_port()));
    ASSERT_TRUE(relay.ready());
    const KeOutcome ke = key_exchange(chrony.ke_port(), chrony.cert_path());
    ASSERT_EQ(ke.tls_error, "");
    const nts::KeResponse r = nts::parse_ke_response(ke.response.data(), ke.response.size());
    ASSERT_TRUE(r.ok()) << r.error;
    ASSERT_EQ(r.server, "127.0.0.2");
    ASSERT_EQ(r.port, chrony.ntp_port());

    nts::CookieStore store;
    store.reset(r.cookies);
    const auto to = platform::ipv4_address(127, 0, 0, 2, chrony.ntp_port());
    using M = NtsRelay::Mode;
    using S = nts::NtsReplyStatus;
    // Replay returns an older reply whose uid is another request's. The final Pass shows the store
    // still works after the failures. Failed checks add no cookies, but each query takes one.
    const std::pair<M, S> cases[] = {
        {M::Pass, S::Ok},
        {M::ChangeByte, S::Failed},
        {M::Replay, S::OtherUniqueId},
        {M::SwapUniqueId, S::OtherUniqueId},
        {M::StripAuthenticator, S::NoAuthenticator},
        {M::Pass, S::Ok},
    };
    std::uint8_t seed = 0x40;
    for (const auto& [mode, status] : cases) {
        relay.set_mode(mode);
        const NtpOutcome q = nts_query(to, store, ke.keys, seed += 2);
        ASSERT_TRUE(q.answered) << int(mode);
        EXPECT_EQ(int(q.check.status), int(status)) << int(mode);
    }
    relay.set_mode(M::Drop);
    EXPECT_FALSE(nts_query(to, store, ke.keys, seed += 2).answered);
    // All seven queries reached the relay. Only the Drop one went unanswered.
    EXPECT_EQ(relay.requests(), 7);
    EXPECT_EQ(relay.replies(), 6);
}

TEST(NtsFixtures, ChronyReferenceClient) {
    ChronyNtsServer chrony;
    ASSERT_TRUE(chrony.ready()) << chrony.failure();
    const auto offset = chronyd_nts_reference_offset_ms(chrony.ke_port(), chrony.cert_path());
    ASSERT_TRUE(offset);
    // chronyd's own NTS client, run against this server, must measure an offset under 5 ms.
    EXPECT_LT(std::fabs(*offset), 5.0);
}

TEST(NtsFixtures, ScriptedKeyExchangeServer) {
    {
        // The default script returns one 100-byte cookie of 0xC0. The server keeps the request it
        // received and the keys it exported, so both sides can be compared.
        FakeNtsKeServer good;
        ASSERT_TRUE(good.ready()) << good.failure();
        const KeOutcome ke = key_exchange(good.port(), good.cert_path());
        ASSERT_EQ(ke.tls_error, "");
        const nts::KeResponse r = nts::parse_ke_response(ke.response.data(), ke.response.size());
        ASSERT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(r.cookies, std::vector<Bytes>{Bytes(100, 0xC0)});
        EXPECT_EQ(good.last_request(), nts::build_ke_request());
        EXPECT_EQ(good.last_c2s_key(), Bytes(ke.keys.c2s.begin(), ke.keys.c2s.end()));
        EXPECT_EQ(good.last_s2c_key(), Bytes(ke.keys.s2c.begin(), ke.keys.s2c.end()));
        EXPECT_NE(good.last_c2s_key(), good.last_s2c_key());
    }
    struct Case {
        const char* why;
        FakeNtsKeServer::Options options;
        std::string tls_error;
        std::string error;
    };
    auto opts = [](auto edit) {
        FakeNtsKeServer::Options o;
        edit(o);
        return o;
    };
    // A TLS failure ends the case before parsing. For the rest, the parse error is compared, and
    // "server and port" must parse with no error.
    const Case cases[] = {
        {"no ALPN", opts([](auto& o) { o.alpn = false; }), "alpn", ""},
        {"TLS 1.2 only", opts([](auto& o) { o.tls12_only = true; }), "handshake", ""},
        {"other host name", opts([](auto& o) { o.certificate_name = "otherhost"; }), "handshake", ""},
        {"error record", opts([](auto& o) { o.response = ke_error_response(1); }), "", "server sent error 1"},
        {"no AEAD", opts([](auto& o) { o.response = ke_no_aead_response(); }), "", "no common AEAD algorithm"},
        {"server and port", opts([](auto& o) { o.response = ke_good_response({Bytes(64, 1)}, "localhost", 1234); }),
         "", ""},
    };
    for (const Case& c : cases) {
        FakeNtsKeServer server(c.options);
        ASSERT_TRUE(server.ready()) << server.failure();
        const KeOutcome ke = key_exchange(server.port(), server.cert_path());
        EXPECT_EQ(ke.tls_error, c.tls_error) << c.why;
        if (!c.tls_error.empty()) continue;
        const nts::KeResponse r = nts::parse_ke_response(ke.response.data(), ke.response.size());
        EXPECT_EQ(r.error, c.error) << c.why;
    }
    // A certificate the client does not trust fails the handshake.
    FakeNtsKeServer a, b;
    // a and b each have their own certificate. Trusting only b's makes the handshake with a fail.
    ASSERT_TRUE(a.ready() && b.ready());
    EXPECT_EQ(key_exchange(a.port(), b.cert_path()).tls_error, "handshake");
}

}  // namespace
}  // namespace hr::ntptest
