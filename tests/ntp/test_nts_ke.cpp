// The key exchange against a scripted NTS-KE server on loopback: the keys
// both sides export, the negotiated NTP address, and every way it must fail.
#include <gtest/gtest.h>

#include <filesystem>

#include "ntp/nts_ke.h"
#include "ntp/nts_records.h"
#include "support/nts_test_servers.h"
#include "support/trust_file.h"

namespace hr {
namespace {

using namespace std::chrono_literals;
using ntptest::Bytes;
using ntptest::FakeNtsKeServer;

nts::KeOutcome exchange_with(const FakeNtsKeServer& server, const std::string& host = "localhost") {
    ntptest::TrustFile trust(server.cert_path());
    const auto text = sntp::parse_nts_server("nts://" + host + ":" + std::to_string(server.port()));
    return nts::key_exchange(*text, nts::NTS_KE_TIMEOUT);
}

TEST(NtsKeyExchange, BothSidesExportTheSameKeysAndTheNtpServerIsNegotiated) {
    const std::vector<Bytes> cookies{Bytes(100, 0xC1), Bytes(120, 0xC2)};
    FakeNtsKeServer::Options o;
    o.response = ntptest::ke_good_response(cookies, "127.0.0.9", 4123);
    FakeNtsKeServer server(o);
    ASSERT_TRUE(server.ready()) << server.failure();

    const nts::KeOutcome ke = exchange_with(server);
    ASSERT_TRUE(ke.ok()) << ke.error;
    EXPECT_EQ(server.last_request(), nts::build_ke_request());
    EXPECT_EQ(Bytes(ke.keys.c2s.begin(), ke.keys.c2s.end()), server.last_c2s_key());
    EXPECT_EQ(Bytes(ke.keys.s2c.begin(), ke.keys.s2c.end()), server.last_s2c_key());
    EXPECT_NE(ke.keys.c2s, ke.keys.s2c);
    EXPECT_EQ(ke.cookies, cookies);
    ASSERT_EQ(ke.ntp_addresses.size(), 1u);
    EXPECT_EQ(platform::address_text(ke.ntp_addresses[0]), "127.0.0.9:4123");
}

TEST(NtsKeyExchange, WithoutServerAndPortRecordsNtpGoesToTheSameAddressOnPort123) {
    FakeNtsKeServer server;
    ASSERT_TRUE(server.ready()) << server.failure();
    // Without Server and Port records, the NTP address is the key-exchange host with port 123.
    const nts::KeOutcome ke = exchange_with(server, "127.0.0.1");
    ASSERT_TRUE(ke.ok()) << ke.error;
    ASSERT_EQ(ke.ntp_addresses.size(), 1u);
    EXPECT_EQ(platform::address_text(ke.ntp_addresses[0]), "127.0.0.1:123");
}

// Each failure text is the prefix "NTS key exchange failed: " followed by its reason.
TEST(NtsKeyExchange, FailuresNameTheirReason) {
    struct Case {
        const char* what;
        FakeNtsKeServer::Options options;
        const char* text;
    };
    auto with = [](auto change) {
        FakeNtsKeServer::Options o;
        change(o);
        return o;
    };
    const Case cases[] = {
        {"certificate for another name", with([](auto& o) { o.certificate_name = "other.example"; }),
         "NTS key exchange failed: host name does not match"},
        {"no ntske/1", with([](auto& o) { o.alpn = false; }), "NTS key exchange failed: server does not speak ntske/1"},
        {"TLS 1.2 only", with([](auto& o) { o.tls12_only = true; }),
         "NTS key exchange failed: server does not offer TLS 1.3"},
        {"Error record", with([](auto& o) { o.response = ntptest::ke_error_response(1); }),
         "NTS key exchange failed: server sent error 1"},
        {"no AEAD record", with([](auto& o) { o.response = ntptest::ke_no_aead_response(); }),
         "NTS key exchange failed: no common AEAD algorithm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeNtsKeServer server(c.options);
        ASSERT_TRUE(server.ready()) << server.failure();
        EXPECT_EQ(exchange_with(server).error, c.text);
    }
}

TEST(NtsKeyExchange, TheNamedNtpServerMustBeAUnicastAddress) {
    // Parsed only: the key exchange names them, and nothing is sent to them.
    struct Case {
        const char* named;
        bool unicast;
    } cases[] = {
        {"0.0.0.0", false}, {"0.1.2.3", false}, {"224.0.0.1", false}, {"239.255.255.250", false},
        {"255.255.255.255", false}, {"::", false}, {"ff02::101", false}, {"::ffff:224.0.1.1", false},
        {"::ffff:255.255.255.255", false},
        // Next to them, ordinary addresses pass.
        {"192.0.2.255", true}, {"223.255.255.254", true}, {"240.0.0.1", true}, {"2001:db8::ff", true},
        {"::ffff:192.0.2.1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        FakeNtsKeServer::Options o;
        o.response = ntptest::ke_good_response({Bytes(100, 0xC1)}, c.named, 4123);
        FakeNtsKeServer server(o);
        ASSERT_TRUE(server.ready()) << server.failure();
        const nts::KeOutcome ke = exchange_with(server);
        if (c.unicast) {
            EXPECT_TRUE(ke.ok()) << ke.error;
            EXPECT_EQ(ke.ntp_addresses.size(), 1u);
        } else {
            EXPECT_EQ(ke.error, "NTS key exchange failed: NTP server is not a unicast address");
            EXPECT_TRUE(ke.ntp_addresses.empty());
        }
    }
}

// The common name alone never matches. A wildcard counts only as a whole leftmost label. One
// trailing dot is dropped before matching, but two are refused. SNI is always sent without the
// dot.
TEST(NtsKeyExchange, CertificatesNameTheHostOnlyInAlternativeNamesAndWholeLabels) {
    struct Case {
        const char* what;
        const char* common_name;
        const char* alt_names;
        const char* host;
        bool matches;
    };
    const Case cases[] = {
        {"common name alone", "localhost", "IP:127.0.0.1", "localhost", false},
        {"partial wildcard", "other.test", "DNS:ke*.nts.test", "ke1.nts.test", false},
        {"whole-label wildcard", "other.test", "DNS:*.nts.test", "ke1.nts.test", true},
        {"exact name", "other.test", "DNS:ke1.nts.test", "ke1.nts.test", true},
        // The root's dot, as in a typed fully qualified name, is no part of the name.
        {"exact name with a trailing dot", "other.test", "DNS:ke1.nts.test", "ke1.nts.test.", true},
        {"wildcard with a trailing dot", "other.test", "DNS:*.nts.test", "ke1.nts.test.", true},
        {"two trailing dots", "other.test", "DNS:ke1.nts.test", "ke1.nts.test..", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeNtsKeServer::Options o;
        o.certificate_name = c.common_name;
        o.alt_names = c.alt_names;
        FakeNtsKeServer server(o);
        ASSERT_TRUE(server.ready()) << server.failure();
        ntptest::TrustFile trust(server.cert_path());
        const nts::KeOutcome ke = nts::key_exchange_at(ntptest::loopback_v4(server.port()), c.host, 3s);
        if (c.matches) {
            EXPECT_TRUE(ke.ok()) << ke.error;
            EXPECT_EQ(server.last_server_name(), "ke1.nts.test") << "SNI";
        } else
            EXPECT_EQ(ke.error, "NTS key exchange failed: host name does not match");
    }
}

TEST(NtsKeyExchange, AnUntrustedCertificateAndASilentServer) {
    FakeNtsKeServer server;
    ASSERT_TRUE(server.ready()) << server.failure();
    {
        // /dev/null trusts no certificate, so verification fails, and the fake server reports zero
        // sessions.
        ntptest::TrustFile nothing("/dev/null");
        const auto text = sntp::parse_nts_server("nts://localhost:" + std::to_string(server.port()));
        EXPECT_EQ(nts::key_exchange(*text, 3s).error, "NTS key exchange failed: certificate not trusted");
    }
    EXPECT_EQ(server.sessions(), 0);

    // Connected, but nobody answers the handshake: the deadline ends it.
    platform::TcpListener silent;
    // The listener accepts TCP connections but never speaks TLS. The 300 ms deadline must end the
    // exchange after at least 250 ms and well before 3 s.
    ASSERT_EQ(silent.open(ntptest::loopback_v4(0)), 0);
    const auto start = std::chrono::steady_clock::now();
    const nts::KeOutcome ke = nts::key_exchange_at(*silent.local_address(), "localhost", 300ms);
    EXPECT_EQ(ke.error, "NTS key exchange failed: no reply");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

}  // namespace
}  // namespace hr
