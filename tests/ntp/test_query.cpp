// query_server over real loopback sockets against a scripted server that
// answers with crafted bytes.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ntp/packet.h"
#include "ntp/sntp.h"
#include "platform/clock.h"
#include "support/ntp_test_support.h"

namespace hr {
namespace {

using ntptest::Bytes;
using ntptest::FakeNtpServer;
using namespace std::chrono_literals;

// Builds the IPv4 loopback "host:port" text for a fake server bound to an ephemeral port.
std::string at(const FakeNtpServer& s) { return "127.0.0.1:" + std::to_string(s.port()); }

TEST(SntpQuery, FailureTexts) {
    struct Case {
        const char* what;
        std::function<void(Bytes&)> edit;
        const char* error;
    } cases[] = {
        {"short", [](Bytes& p) { p.resize(47); }, "short reply"},
        {"empty datagram", [](Bytes& p) { p.clear(); }, "short reply"},
        {"broadcast mode", [](Bytes& p) { p[0] = 0x25; }, "reply is not from a server"},
        {"leap 3", [](Bytes& p) { p[0] = 0xE4; }, "server clock is not synchronised"},
        {"stratum 16", [](Bytes& p) { p[1] = 16; }, "server clock is not synchronised"},
        {"kiss RATE", [](Bytes& p) { p[1] = 0, p[12] = 'R', p[13] = 'A', p[14] = 'T', p[15] = 'E'; },
         "server refused (RATE)"},
        {"kiss empty", [](Bytes& p) { p[1] = 0, p[12] = p[13] = p[14] = p[15] = 0; }, "server refused ()"},
        {"origin + 1", [](Bytes& p) { ntptest::write_ts(p, 24, ntptest::read_ts(p, 24) + 1); },
         "reply does not match the request"},
        {"no receive time", [](Bytes& p) { ntptest::write_ts(p, 32, 0); }, "reply has no time in it"},
    };
    // Each case gets a new fake server that edits a valid reply. Exactly one request must arrive,
    // so a bad reply ends the query without a retry.
    for (const Case& c : cases) {
        FakeNtpServer server([&](const Bytes& req) {
            Bytes r = ntptest::good_reply(req);
            c.edit(r);
            return r;
        });
        const NtpResult r = query_server(at(server), 2s);
        EXPECT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error, c.error) << c.what;
        EXPECT_EQ(server.requests(), 1) << c.what << ": no second datagram";
    }
}

TEST(SntpQuery, GoodReplyAndTheRequestSent) {
    FakeNtpServer server([](const Bytes& req) {
        // good_reply's second argument moves T2 and T3 250 ms ahead of the request's T1. The 0x5A
        // padding tests that bytes after the 48-byte header are ignored.
        Bytes r = ntptest::good_reply(req, 250'000'000);
        r.resize(100, 0x5A);  // longer than 48 bytes is fine
        return r;
    });
    const std::int64_t before = platform::system_time_ns();
    // The leading space and trailing tab must be trimmed before the address is parsed.
    const NtpResult r = query_server(" 127.0.0.1:" + std::to_string(server.port()) + "\t", 2s);
    ASSERT_TRUE(r.ok()) << r.error;
    const NtpSample& s = *r.sample;
    EXPECT_EQ(s.stratum, 2);
    EXPECT_EQ(s.reference, "192.0.2.7");
    // T2 = T3 = T1 + 250 ms: the delay is the whole round trip and the offset
    // 250 ms less half of it (to within the NTP fraction's rounding).
    EXPECT_GT(s.delay_ns, 0);
    EXPECT_NEAR(double(s.offset_ns), 250e6 - double(s.delay_ns) / 2, 2.0);
    EXPECT_LE(s.received_at, platform::monotonic_ns());
    // The −1 allows for rounding down the NTP fraction of T1.
    EXPECT_GE(s.server_time_ns, before + 250'000'000 - 1);

    const Bytes req = server.last_request();
    ASSERT_EQ(req.size(), 48u);
    EXPECT_EQ(req[0], 0x23);
    for (std::size_t i = 1; i < 40; ++i) EXPECT_EQ(req[i], 0) << "byte " << i;
    // T1 is recovered from the request's transmit field, using the time just before the query to
    // pick the era. It must fall between that time and now.
    const std::int64_t t1 = sntp::ntp_to_unix_ns(ntptest::read_ts(req, 40), before);
    EXPECT_GE(t1, before - 1);
    EXPECT_LE(t1, platform::system_time_ns());
}

TEST(SntpQuery, Ipv6Loopback) {
    // A bracketed IPv6 literal with a port must be parsed and queried over ::1.
    FakeNtpServer server([](const Bytes& req) { return ntptest::good_reply(req); }, ntptest::loopback_v6(0));
    const NtpResult r = query_server("[::1]:" + std::to_string(server.port()), 2s);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.sample->stratum, 2);
}

// The server never answers, so the query waits the full time-out and then reports "no reply". The
// 5 s upper bound only guards against a query that hangs.
TEST(SntpQuery, NoReplyAfterTheTimeOut) {
    FakeNtpServer server([](const Bytes&) { return std::nullopt; });
    const auto start = std::chrono::steady_clock::now();
    const NtpResult r = query_server(at(server), 150ms);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.error, "no reply");
    EXPECT_GE(took, 150ms);
    EXPECT_LT(took, 5s);
}

TEST(SntpQuery, ClosedPortIsAnOsError) {
    // The port comes from a socket that is bound and then closed at the end of the block, so
    // nothing is listening on it. The resulting ICMP port unreachable is reported as ECONNREFUSED,
    // whose text carries " (os error N)".
    std::uint16_t port = 0;
    {
        platform::UdpSocket s;
        ASSERT_EQ(s.open(false), 0);
        ASSERT_EQ(s.bind(ntptest::loopback_v4(0)), 0);
        port = s.local_address()->port;
    }
    const NtpResult r = query_server("127.0.0.1:" + std::to_string(port), 2s);
    EXPECT_EQ(r.error, platform::os_error_text(ECONNREFUSED));
    EXPECT_NE(r.error.find(" (os error " + std::to_string(ECONNREFUSED) + ")"), std::string::npos);
}

TEST(SntpQuery, AForgedPortUnreachableStillEndsAPlainQueryAtOnce) {
    // The fake server forges a port-unreachable message to the client, then sends a valid reply
    // 100 ms later. The query must end with ECONNREFUSED in under a second, without waiting for
    // that reply.
    if (!ntptest::can_forge_icmp()) GTEST_SKIP() << "no raw socket here for a forged ICMP message";
    // The answer follows the forged message, too late for a query that gave up.
    FakeNtpServer server([](const Bytes& req, const platform::SocketAddress& client,
                            platform::UdpSocket& sock) -> std::optional<Bytes> {
        ntptest::send_port_unreachable(client, *sock.local_address());
        ntptest::sleep_ms(100);
        return ntptest::good_reply(req);
    });
    const auto start = std::chrono::steady_clock::now();
    const NtpResult r = query_server(at(server), 2s);
    EXPECT_EQ(r.error, platform::os_error_text(ECONNREFUSED)) << "plain NTP has nothing to wait for";
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST(SntpQuery, AtMostThreeAddressesAndTheLastError) {
    // Five servers on 127.0.0.2..6: the first three fail in three ways, the
    // last two would answer well but must never be asked.
    std::vector<std::unique_ptr<FakeNtpServer>> servers;
    std::vector<platform::SocketAddress> addresses;
    // Three servers fail in three ways: silence, mode 5 and stratum 16. query_addresses tries them
    // in order and stops after three. It reports the error of the last one tried.
    const std::function<std::optional<Bytes>(const Bytes&)> behaviours[] = {
        [](const Bytes&) { return std::nullopt; },
        [](const Bytes& q) { Bytes r = ntptest::good_reply(q); r[0] = 0x25; return std::optional(r); },
        [](const Bytes& q) { Bytes r = ntptest::good_reply(q); r[1] = 16; return std::optional(r); },
        [](const Bytes& q) { return std::optional(ntptest::good_reply(q)); },
        [](const Bytes& q) { return std::optional(ntptest::good_reply(q)); },
    };
    for (std::uint8_t i = 0; i < 5; ++i) {
        servers.push_back(std::make_unique<FakeNtpServer>(behaviours[i], platform::ipv4_address(127, 0, 0, 2 + i, 0)));
        addresses.push_back(servers.back()->address());
    }
    // Generous time-out: a busy machine may be slow to run the fake servers.
    const NtpResult r = query_addresses(addresses, 1s);
    EXPECT_EQ(r.error, "server clock is not synchronised");
    for (int i = 0; i < 5; ++i) EXPECT_EQ(servers[std::size_t(i)]->requests(), i < 3 ? 1 : 0) << "server " << i;

    // The first good answer ends the search.
    const NtpResult ok = query_addresses({addresses[1], addresses[3], addresses[4]}, 1s);
    EXPECT_TRUE(ok.ok()) << ok.error;
    EXPECT_EQ(servers[4]->requests(), 0);
}

TEST(SntpQuery, TheAttemptsShareOneDeadlineOfTwoTimeOuts) {
    // Three silent servers: each attempt may wait one time-out, but all of
    // them together no more than two (before, three time-outs in a row).
    std::vector<std::unique_ptr<FakeNtpServer>> servers;
    std::vector<platform::SocketAddress> addresses;
    // With a 500 ms time-out the shared deadline is 1000 ms. The first two silent servers each use
    // 500 ms, so nothing is left for the third. The total is therefore about 1000 ms, not 1500.
    for (std::uint8_t i = 0; i < 3; ++i) {
        servers.push_back(std::make_unique<FakeNtpServer>([](const Bytes&) { return std::nullopt; },
                                                          platform::ipv4_address(127, 0, 0, 2 + i, 0)));
        addresses.push_back(servers.back()->address());
    }
    const auto start = std::chrono::steady_clock::now();
    const NtpResult r = query_addresses(addresses, 500ms);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.error, "no reply");
    EXPECT_GE(took, 1000ms);
    EXPECT_LT(took, 1300ms);
    EXPECT_EQ(servers[0]->requests(), 1);
    EXPECT_EQ(servers[1]->requests(), 1);

    // A deadline given by the caller (what is left of the query) bounds them too.
    const auto start2 = std::chrono::steady_clock::now();
    // The caller's 200 ms deadline cuts the first attempt short and prevents any further attempt.
    // So servers[0] gets its second request, and servers[1] keeps its one.
    const NtpResult r2 = query_addresses(addresses, 500ms, QueryDeadline::after(200ms));
    const auto took2 = std::chrono::steady_clock::now() - start2;
    EXPECT_EQ(r2.error, "no reply");
    EXPECT_LT(took2, 500ms);
    EXPECT_EQ(servers[1]->requests(), 1) << "no second attempt after the deadline";

    // With no time left, no attempt starts.
    EXPECT_EQ(query_addresses(addresses, 500ms, QueryDeadline::after(0ns)).error, "no reply");
    // Only the earlier two calls reached servers[0]. The call with no time left sent nothing.
    EXPECT_EQ(servers[0]->requests(), 2);
}

TEST(SntpQuery, TheQueryDeadlineCountsOnItsClock) {
    std::int64_t now = 1'000;
    // The injected clock returns nanoseconds. for_query(3s) places the deadline
    // QUERY_TIMEOUTS_PER_DEADLINE time-outs ahead, giving 1000 + 6e9. cap(t) returns the smaller
    // of t and the time left. left() is clamped at zero.
    const QueryDeadline::Clock clock = [&] { return now; };
    const QueryDeadline d = QueryDeadline::for_query(3s, clock);
    EXPECT_EQ(d.at(), 1'000 + 6'000'000'000);
    EXPECT_EQ(d.left(), 6s);
    EXPECT_EQ(d.cap(3s), 3s) << "an attempt waits one time-out while two are left";
    EXPECT_FALSE(d.passed());
    now += 4'500'000'000;
    EXPECT_EQ(d.left(), 1500ms);
    EXPECT_EQ(d.cap(3s), 1500ms) << "the last attempt gets what is left";
    now += 1'500'000'000;
    EXPECT_TRUE(d.passed());
    EXPECT_EQ(d.left(), 0ns);
    EXPECT_EQ(d.cap(3s), 0ns);
    now += 1'000'000'000;
    EXPECT_EQ(d.left(), 0ns) << "never below 0";
    EXPECT_EQ(QueryDeadline::after(250ms, clock).at(), now + 250'000'000);
    EXPECT_EQ(QUERY_TIMEOUTS_PER_DEADLINE * NTP_QUERY_TIMEOUT, 6s);
}

TEST(SntpQuery, NamesResolveOrCannotBeFound) {
    // "localhost" must resolve. A failure is reported as "cannot find " followed by the trimmed
    // input, port included. A non-numeric port such as "ntp" is not resolved. A name with a NUL
    // inside fails too. Input that is all whitespace gives "no server set" instead.
    FakeNtpServer server([](const Bytes& req) { return ntptest::good_reply(req); });
    const NtpResult r = query_server("localhost:" + std::to_string(server.port()), 2s);
    EXPECT_TRUE(r.ok()) << r.error;

    // A label longer than 63 bytes fails inside the resolver, before any
    // name server is asked.
    const std::string unresolvable = std::string(64, 'a') + ".invalid";
    EXPECT_EQ(query_server("  " + unresolvable + " ", 1s).error, "cannot find " + unresolvable);
    EXPECT_EQ(query_server(unresolvable + ":123", 1s).error, "cannot find " + unresolvable + ":123");
    EXPECT_EQ(query_server("localhost:ntp", 1s).error, "cannot find localhost:ntp");
    EXPECT_EQ(query_server(std::string("local\0host", 10), 1s).error, "cannot find " + std::string("local\0host", 10));
    EXPECT_EQ(query_server(" \t", 1s).error, "no server set");
}

// Counts the entries of /proc/self/fd. The directory iterator's own descriptor is counted each
// time, so two counts can still be compared.
std::size_t open_descriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

TEST(SntpQuery, SocketIsClosedOnEveryPath) {
    FakeNtpServer good([](const Bytes& req) { return ntptest::good_reply(req); });
    FakeNtpServer bad([](const Bytes& req) { Bytes r = ntptest::good_reply(req); r.resize(20); return r; });
    FakeNtpServer silent([](const Bytes&) { return std::nullopt; });
    const std::size_t before = open_descriptors();
    // Each loop covers a success, a short reply, a time-out and a refused send to port 0. An
    // unchanged descriptor count after ten rounds shows the socket is closed on each of these
    // paths.
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(query_server(at(good), 2s).ok());
        EXPECT_EQ(query_server(at(bad), 2s).error, "short reply");
        EXPECT_EQ(query_server(at(silent), 5ms).error, "no reply");
        EXPECT_EQ(query_server("127.0.0.1:0", 2s).error, platform::os_error_text(ECONNREFUSED));
    }
    EXPECT_EQ(open_descriptors(), before);
}

TEST(SntpQuery, ReceiveTimeOutRoundsUpToWholeMilliseconds) {
    // Time-outs round up to whole milliseconds (1500 µs becomes 2). Zero and negative durations
    // become the 1 ms minimum.
    EXPECT_EQ(receive_timeout_ms(3s), 3000u);
    EXPECT_EQ(receive_timeout_ms(1500us), 2u);
    EXPECT_EQ(receive_timeout_ms(1ns), 1u);
    EXPECT_EQ(receive_timeout_ms(0ns), 1u) << "0 would mean no time-out at all";
    EXPECT_EQ(receive_timeout_ms(-5ms), 1u);
}

}  // namespace
}  // namespace hr
