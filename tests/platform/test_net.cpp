// UDP sockets, the resolver and error texts, on loopback only.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <regex>
#include <string>

#include "platform/clock.h"
#include "platform/net.h"

namespace hr::platform {
namespace {

// A socket bound to a free loopback port, or a skip where the family is missing.
UdpSocket bound_loopback(bool v6, SocketAddress& where) {
    UdpSocket s;
    // A nonzero result from open leaves the socket unopened; callers see that through is_open()
    // and skip or fail.
    if (s.open(v6) != 0) return s;
    // Port 0 lets the system pick a free port; for IPv6 the any-address gets its last byte set to
    // 1, which makes it ::1.
    SocketAddress lo = v6 ? any_address(true, 0) : ipv4_address(127, 0, 0, 1, 0);
    if (v6) lo.ip[15] = 1;  // ::1
    // A failed bind closes the socket, so to the caller it looks the same as a failed open.
    if (s.bind(lo) != 0) {
        s.close();
        return s;
    }
    where = s.local_address().value_or(SocketAddress{});
    return s;
}

TEST(platform_net, connected_sockets_exchange_datagrams_on_both_families) {
    for (bool v6 : {false, true}) {
        SCOPED_TRACE(v6 ? "IPv6" : "IPv4");
        SocketAddress server_addr;
        UdpSocket server = bound_loopback(v6, server_addr);
        // The IPv4 pass has already run when IPv6 turns out to be missing, so skipping then loses
        // nothing; a missing IPv4 loopback is a failure.
        if (!server.is_open()) {
            if (v6) GTEST_SKIP() << "no IPv6 loopback here";
            FAIL() << "no IPv4 loopback socket";
        }
        ASSERT_NE(server_addr.port, 0);

        UdpSocket client;
        ASSERT_EQ(client.open(v6), 0);
        // Binding before connecting gives the client a local address, which the stranger sends to
        // further down.
        ASSERT_EQ(client.bind(any_address(v6, 0)), 0);
        ASSERT_EQ(client.connect(server_addr), 0);
        ASSERT_EQ(client.set_receive_timeout_ms(3000), 0);

        // Only the first byte is set; the other 47 are zero.
        const std::uint8_t request[48] = {0x23};
        IoResult sent = client.send(request, sizeof request);
        ASSERT_TRUE(sent.ok()) << sent.error;
        EXPECT_EQ(sent.bytes, 48u);

        std::uint8_t got[128] = {};
        SocketAddress from;
        ASSERT_EQ(server.set_receive_timeout_ms(3000), 0);
        IoResult r = server.receive_from(got, sizeof got, from);
        ASSERT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(r.bytes, 48u);
        EXPECT_EQ(got[0], 0x23);
        EXPECT_EQ(from.v6, v6);

        // A stranger's datagram never reaches the connected client; the
        // peer's does, whole.
        SocketAddress stranger_addr;
        UdpSocket stranger = bound_loopback(v6, stranger_addr);
        ASSERT_TRUE(stranger.is_open());
        const std::uint8_t noise[4] = {9, 9, 9, 9};
        // The stranger sends first: if its 4 bytes got through, the client's receive would return
        // them instead of the 60-byte reply.
        ASSERT_TRUE(stranger.send_to(noise, sizeof noise, *client.local_address()).ok());
        std::uint8_t reply[60];
        // Bytes 0 to 59 in order, so the memcmp catches a cut or reordered datagram.
        for (std::size_t i = 0; i < sizeof reply; ++i) reply[i] = std::uint8_t(i);
        ASSERT_TRUE(server.send_to(reply, sizeof reply, from).ok());
        std::uint8_t in[128] = {};
        r = client.receive(in, sizeof in);
        ASSERT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(r.bytes, sizeof reply);
        EXPECT_EQ(std::memcmp(in, reply, sizeof reply), 0);
    }
}

TEST(platform_net, receive_waits_for_the_time_out_then_says_so) {
    SocketAddress silent_addr;
    UdpSocket silent = bound_loopback(false, silent_addr);  // bound, never answers
    ASSERT_TRUE(silent.is_open());
    UdpSocket client;
    ASSERT_EQ(client.open(false), 0);
    ASSERT_EQ(client.connect(silent_addr), 0);
    ASSERT_EQ(client.set_receive_timeout_ms(300), 0);
    const std::uint8_t b[48] = {};
    ASSERT_TRUE(client.send(b, sizeof b).ok());
    std::uint8_t in[128];
    const std::int64_t t0 = monotonic_ns();
    const IoResult r = client.receive(in, sizeof in);
    const std::int64_t waited = monotonic_ns() - t0;
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.error, 0);
    // The silent socket never replies, so receive ends only by the 300 ms time-out; 250 ms allows
    // for a coarse timer and 3 s for a slow machine.
    EXPECT_GE(waited, 250'000'000);
    EXPECT_LT(waited, 3'000'000'000);
}

TEST(platform_net, a_closed_port_ends_in_an_error_or_the_time_out) {
    // Windows reports the port unreachable at once (10054), Linux as refused
    // (111); Wine gets no such news and waits for the time-out.
    SocketAddress gone;
    {
        // The socket closes at the end of this block, so gone is left as a loopback port with
        // nothing bound to it.
        UdpSocket s = bound_loopback(false, gone);
        ASSERT_TRUE(s.is_open());
    }
    UdpSocket client;
    ASSERT_EQ(client.open(false), 0);
    ASSERT_EQ(client.connect(gone), 0);
    ASSERT_EQ(client.set_receive_timeout_ms(500), 0);
    const std::uint8_t b[48] = {};
    ASSERT_TRUE(client.send(b, sizeof b).ok());
    std::uint8_t in[128];
    const IoResult r = client.receive(in, sizeof in);
    EXPECT_FALSE(r.ok());
    // Only an answer other than the time-out must carry one of the two codes, and its text must
    // end with that code.
    if (!r.timed_out) {
        EXPECT_TRUE(r.error == 10054 || r.error == 111) << r.error;
        EXPECT_NE(os_error_text(r.error).find(" (os error " + std::to_string(r.error) + ")"),
                  std::string::npos);
    }
}

TEST(platform_net, error_texts_end_with_the_code) {
    // A code the system knows (connection refused), and one it has no text for.
    for (int code : {10061, 111, 0x7ffffff0}) {
        const std::string t = os_error_text(code);
        const std::string suffix = " (os error " + std::to_string(code) + ")";
        // The text must be longer than the suffix, so a suffix with no message before it fails
        // here.
        ASSERT_GT(t.size(), suffix.size()) << t;
        EXPECT_EQ(t.substr(t.size() - suffix.size()), suffix) << t;
        const std::string message = t.substr(0, t.size() - suffix.size());
        EXPECT_FALSE(message.empty());
        EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << t;
        EXPECT_NE(message.back(), ' ') << t;
    }
}

TEST(platform_net, resolver_gives_loopback_for_localhost_and_nothing_for_bad_names) {
    const auto addrs = resolve_host("localhost", 4123);
    ASSERT_FALSE(addrs.empty());
    for (const SocketAddress& a : addrs) {
        EXPECT_EQ(a.port, 4123);
        // Every localhost address keeps the given port; an IPv6 one must be exactly ::1, and an
        // IPv4 one may be any address starting with 127.
        if (a.v6)
            EXPECT_EQ(address_text(a), "[::1]:4123");
        else
            EXPECT_EQ(a.ip[0], 127);
    }
    EXPECT_TRUE(resolve_host("", 123).empty());
    // The name is ten bytes with a NUL inside; it must not be resolved as the five-byte "local".
    EXPECT_TRUE(resolve_host(std::string("local\0host", 10), 123).empty());
    EXPECT_EQ(address_text(ipv4_address(192, 0, 2, 10, 123)), "192.0.2.10:123");
}

}  // namespace
}  // namespace hr::platform
