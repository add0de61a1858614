// NTS against chrony 4.3 on loopback: the offset beside chrony's own NTS
// client, the cookie supply, tampered replies through a relay, and key
// exchanges that must fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <thread>
#include <vector>

#include "ntp/nts_client.h"
#include "ntp/nts_ke.h"
#include "ntp/time_service_detail.h"
#include "support/nts_test_servers.h"
#include "support/trust_file.h"

namespace hr {
namespace {

using namespace std::chrono_literals;
using ntptest::ChronyNtsServer;
using ntptest::NtsRelay;

// Nanoseconds per millisecond: offsets and delays arrive in ns, so 2,500,000 ns / MS gives 2.5 ms.
constexpr double MS = 1e6;

// Skips when there is no chronyd, otherwise starts the server and ends the test if it did not come
// up. The body is three bare statements, so it must stand as a statement in the test body, never
// under an unbraced if.
#define START_NTS_CHRONY(var, ...)                                   \
    if (ntptest::chronyd_path().empty()) GTEST_SKIP() << "no chronyd"; \
    ChronyNtsServer var{__VA_ARGS__};                                \
    ASSERT_TRUE(var.ready()) << var.failure()

// Key exchanges that run for real and are counted.
struct CountingKe {
    // The counter sits behind a shared_ptr that the returned function captures by value, so every
    // copy of that function bumps the same count.
    std::shared_ptr<std::atomic<int>> count = std::make_shared<std::atomic<int>>(0);
    nts::NtsClient::KeyExchange fn() const {
        // Each call counts itself, then runs the real key exchange with the same server text and
        // time-out.
        return [c = count](const sntp::NtsServerText& s, std::chrono::nanoseconds t) {
            ++*c;
            return nts::key_exchange(s, t);
        };
    }
};

// The smallest delay of n queries, as the service picks its best sample.
NtpResult best_of(nts::NtsSessions& sessions, const std::string& server, int n = 5) {
    // A failed query replaces the best and ends the loop, so any failure is returned. Delays of 5,
    // 3 and then a failure return the failure; delays of 5, 3, 4, 6, 2 return the 2.
    NtpResult best = sessions.query(server, 3s);
    for (int i = 1; i < n && best.ok(); ++i) {
        NtpResult r = sessions.query(server, 3s);
        if (!r.ok() || r.sample->delay_ns < best.sample->delay_ns) best = std::move(r);
    }
    return best;
}

// Both spellings of the server go through one NtsSessions. The result is then compared with
// chronyd -Q using NTS and the same certificate, within 0.1 ms.
TEST(NtsChrony, OffsetAgreesWithChronysOwnNtsClient) {
    START_NTS_CHRONY(chrony);
    ntptest::TrustFile trust(chrony.cert_path());
    nts::NtsSessions sessions;
    // The first text is the server's own spelling; the second reaches the same key exchange port
    // by IPv4 address.
    for (const std::string& server :
         {chrony.server_text(), "nts://127.0.0.1:" + std::to_string(chrony.ke_port())}) {
        const NtpResult r = best_of(sessions, server);
        ASSERT_TRUE(r.ok()) << server << ": " << r.error;
        EXPECT_EQ(r.sample->stratum, 8) << server;
        EXPECT_EQ(r.sample->reference, "127.127.1.1") << server;
        EXPECT_LT(r.sample->delay_ns, 100 * MS) << server;
    }

    const NtpResult ours = best_of(sessions, chrony.server_text());
    ASSERT_TRUE(ours.ok()) << ours.error;
    const auto reference = ntptest::chronyd_nts_reference_offset_ms(chrony.ke_port(), chrony.cert_path());
    ASSERT_TRUE(reference) << "chronyd -Q measured nothing over NTS";
    const double ours_ms = double(ours.sample->offset_ns) / MS;
    std::printf("NTS offset against chronyd (key exchange on port %u): ours %+.6f ms, chronyd -Q %+.6f ms\n",
                unsigned(chrony.ke_port()), ours_ms, *reference);
    RecordProperty("nts_offset_ms", std::to_string(ours_ms));
    RecordProperty("chronyd_q_nts_offset_ms", std::to_string(*reference));
    EXPECT_NEAR(ours_ms, *reference, 0.1);
}

TEST(NtsChrony, RepliesRefillTheCookiesSoOneKeyExchangeLasts) {
    START_NTS_CHRONY(chrony);
    ntptest::TrustFile trust(chrony.cert_path());
    CountingKe ke;
    nts::NtsSessions sessions(ke.fn());
    // Twenty queries spend twenty cookies; eight came from the key exchange.
    for (int i = 0; i < 20; ++i) {
        const NtpResult r = sessions.query(chrony.server_text(), 3s);
        ASSERT_TRUE(r.ok()) << i << ": " << r.error;
    }
    // Without refills, the ninth query would have needed a second exchange.
    EXPECT_EQ(ke.count->load(), 1);

    // Forgetting the keys costs a new exchange.
    sessions.forget();
    // After forget() the next query has no keys and must run the key exchange again.
    ASSERT_TRUE(sessions.query(chrony.server_text(), 3s).ok());
    EXPECT_EQ(ke.count->load(), 2);
}

// Waits until the service has finished a cycle (error or lock) and returns its state.
NtpState settled_state(const NtpHandle& h, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        NtpState s = snapshot(h);
        // Returns as soon as an error is recorded or the status leaves NoSync. Past the limit, the
        // last snapshot is returned anyway, so the caller's status checks fail instead of the test
        // hanging.
        if (s.last_error || s.status != SyncState::NoSync || std::chrono::steady_clock::now() > end) return s;
        std::this_thread::sleep_for(10ms);
    }
}

TEST(NtsChrony, TamperedRepliesAreRefusedAndNeverLock) {
    START_NTS_CHRONY(chrony, ChronyNtsServer::Options{"127.0.0.2", ""});
    NtsRelay relay(platform::ipv4_address(127, 0, 0, 2, chrony.ntp_port()), ntptest::loopback_v4(chrony.ntp_port()));
    ASSERT_TRUE(relay.ready());
    ntptest::TrustFile trust(chrony.cert_path());

    // Through an honest relay the time service locks, showing the text as typed.
    {
        // The braces end this handle's scope before the tampering cases change the relay.
        const NtpHandle h = start_time_service(chrony.server_text(), "", nts::with_nts({}));
        const NtpState s = settled_state(h);
        EXPECT_EQ(s.status, SyncState::Locked) << s.last_error.value_or("");
        EXPECT_EQ(s.active_server, chrony.server_text());
    }
    // Shows the lock above really went through the relay.
    ASSERT_GT(relay.replies(), 0);

    struct Case {
        NtsRelay::Mode mode;
        const char* name;
        const char* text;
    };
    // A changed byte fails the tag; a replayed reply and a swapped Unique Identifier are both
    // caught as not matching the request; a stripped authenticator is reported as unauthenticated.
    const Case cases[] = {
        {NtsRelay::Mode::ChangeByte, "changed byte", "reply failed authentication"},
        {NtsRelay::Mode::Replay, "replayed reply", "reply does not match the request"},
        {NtsRelay::Mode::SwapUniqueId, "other Unique Identifier", "reply does not match the request"},
        {NtsRelay::Mode::StripAuthenticator, "no authenticator", "reply is not authenticated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        relay.set_mode(c.mode);
        // A fresh service for each case, so no earlier lock or error carries over.
        const NtpHandle h = start_time_service(chrony.server_text(), "", nts::with_nts({}));
        const NtpState s = settled_state(h);
        EXPECT_EQ(s.status, SyncState::NoSync);
        EXPECT_EQ(s.last_error.value_or(""), c.text);
        // No anchor was set, so no tampered reply ever reached the clock.
        EXPECT_FALSE(s.anchor.anchor_at.has_value());
    }

    // The same client recovers once the relay is honest again: a refused
    // reply costs one cookie, not the keys.
    CountingKe ke;
    // A new counter here: ending at 1 proves the refused reply did not start a second key
    // exchange.
    nts::NtsSessions sessions(ke.fn());
    relay.set_mode(NtsRelay::Mode::Pass);
    ASSERT_TRUE(sessions.query(chrony.server_text(), 3s).ok());
    relay.set_mode(NtsRelay::Mode::ChangeByte);
    EXPECT_EQ(sessions.query(chrony.server_text(), 3s).error, "reply failed authentication");
    relay.set_mode(NtsRelay::Mode::Pass);
    const NtpResult again = sessions.query(chrony.server_text(), 3s);
    EXPECT_TRUE(again.ok()) << again.error;
    EXPECT_EQ(ke.count->load(), 1);
}

TEST(NtsChrony, DatagramsAheadOfTheReplyNeitherEndTheQueryNorCostTheKeys) {
    START_NTS_CHRONY(chrony, ChronyNtsServer::Options{"127.0.0.2", ""});
    NtsRelay relay(platform::ipv4_address(127, 0, 0, 2, chrony.ntp_port()), ntptest::loopback_v4(chrony.ntp_port()));
    ASSERT_TRUE(relay.ready());
    ntptest::TrustFile trust(chrony.cert_path());
    CountingKe ke;
    // A bare NtsClient rather than NtsSessions, so its cookies, keys and renewal flag can be read;
    // this relies on the server text parsing.
    nts::NtsClient client(chrony.server_text(), *sntp::parse_nts_server(chrony.server_text()), ke.fn());
    ASSERT_TRUE(client.query(3s).ok());
    // The first query ran the key exchange and left 8 cookies.
    ASSERT_EQ(client.cookies(), 8u);

    struct Case {
        NtsRelay::Inject inject;
        const char* name;
    };
    const Case cases[] = {
        {NtsRelay::Inject::Junk, "junk datagram"},
        {NtsRelay::Inject::Ntsn, "forged NTSN"},
        {NtsRelay::Inject::OldReply, "replayed old reply"},
        {NtsRelay::Inject::PortUnreachable, "forged ICMP port unreachable"},
        {NtsRelay::Inject::Oversized, "datagram larger than the receive buffer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The forged ICMP case needs a raw socket and is passed over where there is none.
        if (c.inject == NtsRelay::Inject::PortUnreachable && !ntptest::can_forge_icmp()) continue;
        relay.set_inject(c.inject);
        // Read before the query, so the +1 below shows exactly one datagram went out for this
        // query.
        const int injected = relay.injected();
        const NtpResult r = client.query(3s);
        ASSERT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(r.sample->stratum, 8);
        EXPECT_EQ(relay.injected(), injected + 1) << "the datagram went out ahead of the reply";
        EXPECT_EQ(client.cookies(), 8u) << "one cookie spent, one received";
        EXPECT_TRUE(client.has_keys());
        EXPECT_FALSE(client.renewing());
    }
    // All five injected cases together cost no key exchange beyond the first.
    EXPECT_EQ(ke.count->load(), 1);

    // The time service, too, locks through a forged NTSN sent first.
    relay.set_inject(NtsRelay::Inject::Ntsn);
    const NtpHandle h = start_time_service(chrony.server_text(), "", nts::with_nts({}));
    const NtpState st = settled_state(h);
    EXPECT_EQ(st.status, SyncState::Locked) << st.last_error.value_or("");
    // Skipping at the end keeps every check above, yet marks the run as skipped when the ICMP case
    // could not run.
    if (!ntptest::can_forge_icmp()) GTEST_SKIP() << "no raw socket here for the forged ICMP message";
}

TEST(NtsChrony, AnUnansweredNtsnKeepsTheOldSessionThroughAFailedKeyExchange) {
    START_NTS_CHRONY(chrony, ChronyNtsServer::Options{"127.0.0.2", ""});
    NtsRelay relay(platform::ipv4_address(127, 0, 0, 2, chrony.ntp_port()), ntptest::loopback_v4(chrony.ntp_port()));
    ASSERT_TRUE(relay.ready());
    ntptest::TrustFile trust(chrony.cert_path());
    // Key exchanges that run for real until told to fail.
    auto fail = std::make_shared<std::atomic<bool>>(false);
    // Counts every key exchange, successful or not.
    auto calls = std::make_shared<std::atomic<int>>(0);
    nts::NtsClient client(chrony.server_text(), *sntp::parse_nts_server(chrony.server_text()),
                          [fail, calls](const sntp::NtsServerText& s, std::chrono::nanoseconds t) {
                              ++*calls;
                              // Runs the real exchange while fail is false; otherwise returns an
                              // outcome with only its error set.
                              if (!*fail) return nts::key_exchange(s, t);
                              nts::KeOutcome o;
                              o.error = "NTS key exchange failed: no reply";
                              return o;
                          });
    // Key exchange call 1; the client now holds fresh keys and cookies.
    ASSERT_TRUE(client.query(3s).ok());

    // A forged refusal and no genuine reply: after the deadline it counts.
    relay.set_inject(NtsRelay::Inject::Ntsn);
    // The forged NTSN reaches the client and the genuine reply is dropped. With a 500 ms deadline
    // the NTSN is reported, one cookie is spent and none comes back (8 → 7), and renewal starts
    // without dropping the keys.
    relay.set_mode(NtsRelay::Mode::Drop);
    EXPECT_EQ(client.query(500ms).error, "server refused NTS (NTSN)");
    EXPECT_TRUE(client.renewing());
    EXPECT_TRUE(client.has_keys());
    EXPECT_EQ(client.cookies(), 7u);

    // The next key exchange fails; the old cookies still get the time.
    *fail = true;
    relay.set_inject(NtsRelay::Inject::Nothing);
    relay.set_mode(NtsRelay::Mode::Pass);
    // This query runs the failing exchange (call 2), then falls back on the old keys and cookies.
    const NtpResult r = client.query(3s);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(calls->load(), 2);
    EXPECT_FALSE(client.renewing());
    EXPECT_EQ(client.cookies(), 8u) << "the placeholder brought one more";
    ASSERT_TRUE(client.query(3s).ok());
    // The successful reply above ended the renewal, so this query starts no exchange.
    EXPECT_EQ(calls->load(), 2) << "an authentic reply ended the renewal";

    // A real renewal replaces the session once it succeeds.
    *fail = false;
    relay.set_inject(NtsRelay::Inject::Ntsn);
    relay.set_mode(NtsRelay::Mode::Drop);
    // Same forged refusal again; this time the exchange that follows (call 3) succeeds and
    // replaces the session, back to 8 cookies.
    EXPECT_EQ(client.query(500ms).error, "server refused NTS (NTSN)");
    relay.set_inject(NtsRelay::Inject::Nothing);
    relay.set_mode(NtsRelay::Mode::Pass);
    ASSERT_TRUE(client.query(3s).ok());
    EXPECT_EQ(calls->load(), 3);
    EXPECT_EQ(client.cookies(), 8u);
}

TEST(NtsChrony, KeyExchangeNeedsATrustedCertificateForTheHost) {
    START_NTS_CHRONY(chrony);
    const std::string port = std::to_string(chrony.ke_port());
    {
        // A certificate for "localhost" that the server does not hold.
        const auto dir = std::filesystem::temp_directory_path() / ("hr-nts-other-" + port);
        // Named by the key exchange port, so runs on different ports do not share a directory.
        std::filesystem::create_directories(dir);
        std::string why;
        // A certificate chrony does not use, trusted in place of chrony's own, so the server's
        // certificate cannot be verified.
        ASSERT_TRUE(ntptest::make_test_certificate(dir.string(), "localhost", why)) << why;
        ntptest::TrustFile trust((dir / "cert.pem").string());
        nts::NtsSessions sessions;
        EXPECT_EQ(sessions.query(chrony.server_text(), 3s).error,
                  "NTS key exchange failed: certificate not trusted");
        std::error_code ec;
        // Removed before the inner TrustFile restores the environment.
        std::filesystem::remove_all(dir, ec);
    }
    ntptest::TrustFile trust(chrony.cert_path());
    nts::NtsSessions sessions;
    // The certificate names localhost and 127.0.0.1, not ::1.
    EXPECT_EQ(sessions.query("nts://[::1]:" + port, 3s).error, "NTS key exchange failed: host name does not match");
    // Surrounding spaces and an upper-case host name are still accepted, against the same
    // certificate.
    EXPECT_TRUE(sessions.query(" nts://LOCALHOST:" + port + " ", 3s).ok());
}

#ifdef HR_PROGRAM
// The real program's --check-ntp over NTS, once with chrony's certificate trusted and once with
// nothing trusted.
TEST(NtsChrony, CheckNtpPrintsTheSameLine) {
    START_NTS_CHRONY(chrony);
    const auto dir = std::filesystem::temp_directory_path() / ("hr-nts-prog-" + std::to_string(chrony.ke_port()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "settings.json") << R"({"server": "127.0.0.1", "backup": "::1", "next_id": 1, "clocks": []})";
    const std::string config = "HALVORAN_RACK_CONFIG=" + (dir / "settings.json").string();

    const std::string server = chrony.server_text();
    // Children inherit SSL_CERT_FILE from this process.
    std::optional<ntptest::TrustFile> trust(std::in_place, chrony.cert_path());
    const auto ok = ntptest::run_process({HR_PROGRAM, "--check-ntp", server}, {config}, 20000);
    EXPECT_EQ(ok.exit_code, 0) << ok.err;
    const std::regex shape(R"(^nts://localhost:\d+: stratum 8 ref 127\.127\.1\.1 offset [+-]\d+\.\d{3} ms delay \d+\.\d{3} ms\n$)");
    EXPECT_TRUE(std::regex_match(ok.out, shape)) << ok.out;

    // An empty file as the trust store: no certificate is trusted, so the exchange must fail.
    trust.emplace("/dev/null");
    const auto untrusted = ntptest::run_process({HR_PROGRAM, "--check-ntp", server}, {config}, 20000);
    EXPECT_EQ(untrusted.exit_code, 1);
    EXPECT_EQ(untrusted.out, "");
    EXPECT_EQ(untrusted.err, server + ": NTS key exchange failed: certificate not trusted\n");
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// The program in a mount namespace of its own whose /etc/hosts says what the
// test wants, so that odd names resolve on loopback; nothing when this
// machine cannot do that.
class NtsProgramWithHosts : public ::testing::Test {
protected:
    // A temporary settings file with an empty backup, passed to the program through the
    // environment.
    void SetUp() override {
        dir_ = ntptest::make_temp_dir();
        ASSERT_FALSE(dir_.empty());
        std::ofstream(dir_ + "/settings.json") << R"({"server": "127.0.0.1", "backup": "", "next_id": 1, "clocks": []})";
        env_ = {"HALVORAN_RACK_CONFIG=" + dir_ + "/settings.json"};
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    // First a probe that only tries the bind mount; where that fails, for example without the
    // right privileges, nullopt lets the caller skip. sh -c takes the next argument as $0 (the
    // hosts path) and the rest as "$@", so exec "$@" runs the program with --check-ntp and the
    // server.
    std::optional<ntptest::ProcessResult> check(const std::string& hosts, const std::string& server) {
        std::ofstream(dir_ + "/hosts") << hosts;
        const ntptest::ProcessResult probe =
            ntptest::run_process({"/usr/bin/unshare", "-m", "sh", "-c", "mount --bind \"$0\" /etc/hosts", dir_ + "/hosts"});
        if (probe.exit_code != 0) return std::nullopt;
        return ntptest::run_process({"/usr/bin/unshare", "-m", "sh", "-c", "mount --bind \"$0\" /etc/hosts && exec \"$@\"",
                                     dir_ + "/hosts", HR_PROGRAM, "--check-ntp", server},
                                    env_, 20000);
    }
    // The same with a resolv.conf of the test's as well; seconds is how long
    // the program ran.
    std::optional<ntptest::ProcessResult> check(const std::string& hosts, const std::string& resolv,
                                                const std::string& server, double& seconds) {
        // Both files are written first; here $0 is the directory, and both mounts must succeed
        // before the program runs.
        std::ofstream(dir_ + "/hosts") << hosts;
        std::ofstream(dir_ + "/resolv.conf") << resolv;
        const char* mounts = "mount --bind \"$0\"/hosts /etc/hosts && mount --bind \"$0\"/resolv.conf /etc/resolv.conf";
        const ntptest::ProcessResult probe = ntptest::run_process({"/usr/bin/unshare", "-m", "sh", "-c", mounts, dir_});
        if (probe.exit_code != 0) return std::nullopt;
        // Timed after the probe, so only the real run is measured.
        const auto start = std::chrono::steady_clock::now();
        ntptest::ProcessResult r = ntptest::run_process(
            {"/usr/bin/unshare", "-m", "sh", "-c", std::string(mounts) + " && exec \"$@\"", dir_, HR_PROGRAM,
             "--check-ntp", server},
            env_, 20000);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return r;
    }
    std::string dir_;
    std::vector<std::string> env_;
};

TEST_F(NtsProgramWithHosts, MalformedNtsTextsNeverReachAPlainServer) {
    // Answers every request, so any plain query that reached it would be counted.
    ntptest::FakeNtpServer plain([](const ntptest::Bytes& req) { return ntptest::good_reply(req); });
    const std::string port = std::to_string(plain.port());
    const std::string hosts = "127.0.0.1 localhost nts://localhost:4460 nts://user@localhost plain.test\n";
    // Where the resolver answers for the odd names, a plain text gets the time.
    const auto control = check(hosts, "plain.test:" + port);
    if (!control) GTEST_SKIP() << "no mount namespace for /etc/hosts here";
    ASSERT_EQ(control->exit_code, 0) << control->err;
    // The control run proves the plain server answers through these hosts entries.
    ASSERT_EQ(plain.requests(), 1);

    // One text carries a second port and one carries user info; both must be refused before any
    // lookup.
    for (const std::string& text : {"nts://localhost:4460:" + port, "nts://user@localhost:" + port}) {
        const auto r = check(hosts, text);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->exit_code, 1) << text;
        EXPECT_EQ(r->out, "") << text;
        EXPECT_EQ(r->err, text + ": malformed NTS server (nts://HOST or nts://HOST:PORT)\n");
    }
    EXPECT_EQ(plain.requests(), 1) << "no plain request for an nts:// text";
}

TEST_F(NtsProgramWithHosts, TheNamedNtpServerIsLookedUpAsAFullyQualifiedName) {
    // Two silent NTP servers on one port: the bare name's and the dotted name's.
    ntptest::FakeNtpServer bare([](const ntptest::Bytes&) { return std::nullopt; },
                                platform::ipv4_address(127, 0, 0, 3, 0));
    ntptest::FakeNtpServer dotted([](const ntptest::Bytes&) { return std::nullopt; },
                                  platform::ipv4_address(127, 0, 0, 4, bare.port()));
    ASSERT_EQ(dotted.port(), bare.port());
    ntptest::FakeNtsKeServer::Options o;
    // The key exchange names "ntpname" on that shared port and hands out one 100-byte cookie.
    o.response = ntptest::ke_good_response({ntptest::Bytes(100, 0xC1)}, "ntpname", bare.port());
    ntptest::FakeNtsKeServer ke(o);
    ASSERT_TRUE(ke.ready()) << ke.failure();
    ntptest::TrustFile trust(ke.cert_path());

    const std::string server = "nts://localhost:" + std::to_string(ke.port());
    const auto r = check("127.0.0.1 localhost\n127.0.0.3 ntpname\n127.0.0.4 ntpname.\n", server);
    if (!r) GTEST_SKIP() << "no mount namespace for /etc/hosts here";
    // Both servers stay silent, so the query ends with no reply.
    EXPECT_EQ(r->err, server + ": no reply\n");
    EXPECT_EQ(dotted.requests(), 1);
    EXPECT_EQ(bare.requests(), 0);
}

// A whole query, lookups and key exchange included, ends within two
// time-outs (6 s), however the servers and the resolver behave.
constexpr double QUERY_BOUND_S = 6.0;
// Starting the program, unshare and mount: about 0.2 s here (the query
// itself ends at 6.0 s), more on a busy machine. Unbounded, these runs take
// 9.5 s and, with a patient resolver, over 20 s.
constexpr double SLACK_S = 1.5;

TEST(NtsProgramDeadline, CheckNtpEndsInTimeAgainstAKeyExchangeServerThatNeverAnswers) {
    // The kernel takes the connection into the backlog; nobody ever reads it.
    platform::TcpListener silent;
    // Port 0: the kernel picks a free port, reported by local_address().
    ASSERT_EQ(silent.open(ntptest::loopback_v4(0)), 0);
    const std::string server = "nts://127.0.0.1:" + std::to_string(silent.local_address()->port);
    const std::string dir = ntptest::make_temp_dir();
    ASSERT_FALSE(dir.empty());
    std::ofstream(dir + "/settings.json") << R"({"server": "127.0.0.1", "backup": "", "next_id": 1, "clocks": []})";
    const auto start = std::chrono::steady_clock::now();
    const auto r = ntptest::run_process({HR_PROGRAM, "--check-ntp", server}, {"HALVORAN_RACK_CONFIG=" + dir + "/settings.json"},
                                        20000);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, server + ": NTS key exchange failed: no reply\n");
    // The 6 s query bound plus 1.5 s slack, so it must end in under 7.5 s.
    EXPECT_LT(seconds, QUERY_BOUND_S + SLACK_S);
    std::printf("[ measured ] silent key-exchange server: %.2f s\n", seconds);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

TEST_F(NtsProgramWithHosts, CheckNtpEndsInTimeWhenTheNameLookupNeverAnswers) {
    // A resolver on 127.0.0.1:53 that reads every query and drops it.
    if (!ntptest::loopback_v4_port_free(53)) GTEST_SKIP() << "127.0.0.1:53 is taken here";
    // Used here only as a UDP sink on port 53 that counts queries and never answers.
    ntptest::FakeNtpServer resolver([](const ntptest::Bytes&) { return std::nullopt; }, ntptest::loopback_v4(53));
    // glibc would wait 30 s for the first name.
    const std::string resolv = "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n";
    // One NTS text and one plain text, both with a name only the silent resolver could answer.
    for (const std::string server : {"nts://hang.test:4460", "hang.test:123"}) {
        SCOPED_TRACE(server);
        double seconds = 0;
        const auto r = check("127.0.0.1 localhost\n", resolv, server, seconds);
        if (!r) GTEST_SKIP() << "no mount namespace for /etc/resolv.conf here";
        EXPECT_EQ(r->exit_code, 1);
        EXPECT_EQ(r->err, server + ": cannot find " + server + " (name lookup timed out)\n");
        // At least 5.5 s shows the lookup was given the whole query budget, not cut short.
        EXPECT_GE(seconds, QUERY_BOUND_S - 0.5) << "the lookup had the whole query's time";
        EXPECT_LT(seconds, QUERY_BOUND_S + SLACK_S);
        std::printf("[ measured ] %s with a resolver that never answers: %.2f s\n", server.c_str(), seconds);
    }
    // At least one lookup per server text reached the silent resolver.
    EXPECT_GE(resolver.requests(), 2) << "the lookups went to the silent resolver";
}

TEST_F(NtsProgramWithHosts, CheckNtpEndsInTimeWhenTheNamedNtpServersAreSilent) {
    // The key exchange succeeds and names a server with three silent
    // addresses: each attempt waits at most 3 s, all of them share the rest.
    std::vector<std::unique_ptr<ntptest::FakeNtpServer>> silent;
    silent.push_back(std::make_unique<ntptest::FakeNtpServer>([](const ntptest::Bytes&) { return std::nullopt; },
                                                              platform::ipv4_address(127, 0, 0, 3, 0)));
    const std::uint16_t port = silent[0]->port();
    for (std::uint8_t i = 4; i <= 5; ++i)
        silent.push_back(std::make_unique<ntptest::FakeNtpServer>([](const ntptest::Bytes&) { return std::nullopt; },
                                                                  platform::ipv4_address(127, 0, 0, i, port)));
    ntptest::FakeNtsKeServer::Options o;
    // Three cookies, one for each address the client may try.
    o.response = ntptest::ke_good_response({ntptest::Bytes(100, 0xC1), ntptest::Bytes(100, 0xC2),
                                            ntptest::Bytes(100, 0xC3)},
                                           "ntpname", port);
    ntptest::FakeNtsKeServer ke(o);
    ASSERT_TRUE(ke.ready()) << ke.failure();
    ntptest::TrustFile trust(ke.cert_path());

    const std::string server = "nts://localhost:" + std::to_string(ke.port());
    double seconds = 0;
    // The name the key exchange gives resolves to three silent loopback addresses.
    const auto r = check("127.0.0.1 localhost\n127.0.0.3 ntpname.\n127.0.0.4 ntpname.\n127.0.0.5 ntpname.\n",
                         "nameserver 127.0.0.1\n", server, seconds);
    if (!r) GTEST_SKIP() << "no mount namespace for /etc/hosts here";
    EXPECT_EQ(r->exit_code, 1);
    EXPECT_EQ(r->err, server + ": no reply\n");
    EXPECT_EQ(silent[0]->requests(), 1);
    // The first address waits its 3 s and the second gets the rest; the third is not checked,
    // because the deadline may run out before it is tried.
    EXPECT_EQ(silent[1]->requests(), 1) << "the second address gets the rest of the deadline";
    EXPECT_LT(seconds, QUERY_BOUND_S + SLACK_S);
    std::printf("[ measured ] key exchange naming three silent NTP addresses: %.2f s\n", seconds);
}
#endif

}  // namespace
}  // namespace hr
