// TCP client and listener sockets, on loopback only.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/net.h"

namespace hr::platform {
namespace {

SocketAddress loopback(bool v6, std::uint16_t port) {
    SocketAddress a = v6 ? any_address(true, port) : ipv4_address(127, 0, 0, 1, port);
    if (v6) a.ip[15] = 1;
    return a;
}

TEST(platform_tcp, a_stream_carries_bytes_both_ways_and_reports_the_close) {
    for (bool v6 : {false, true}) {
        SCOPED_TRACE(v6 ? "IPv6" : "IPv4");
        TcpListener listener;
        // Port 0 lets the system pick a free port, which local_address then reports. Only the IPv6
        // pass may be skipped; an IPv4 listener that cannot open fails the test.
        if (listener.open(loopback(v6, 0)) != 0) {
            if (v6) GTEST_SKIP() << "no IPv6 loopback here";
            FAIL() << "no IPv4 loopback listener";
        }
        const SocketAddress at = listener.local_address().value_or(SocketAddress{});
        ASSERT_NE(at.port, 0);

        // The server echoes everything back with each byte plus one, then closes.
        std::thread server([&] {
            TcpSocket peer;
            // With no connection within 3000 ms the thread simply ends, and the failure shows on
            // the client side.
            if (!listener.accept(peer, 3000).ok()) return;
            std::uint8_t buf[4096];
            for (;;) {
                const IoResult r = peer.receive(buf, sizeof buf, 3000);
                if (!r.ok() || r.bytes == 0) break;
                for (std::size_t i = 0; i < r.bytes; ++i) ++buf[i];
                if (!peer.send(buf, r.bytes, 3000).ok()) break;
                // Data bytes are at most 250, so only the client's final 0xFF wraps to 0 on
                // increment, and a chunk can end in 0 only when it holds that final byte.
                if (buf[r.bytes - 1] == 0) break;  // the client's last byte was 0xFF
            }
        });

        TcpSocket client;
        const IoResult c = client.connect(at, 3000);
        ASSERT_TRUE(c.ok()) << c.error;
        // More than one segment's worth, so the send and the reads loop.
        std::vector<std::uint8_t> out(100'000);
        // i % 251 keeps every byte in 0..250, so none but the last one, set to 0xFF, becomes 0
        // when the server adds one.
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::uint8_t(i % 251);
        out.back() = 0xFF;
        const IoResult s = client.send(out.data(), out.size(), 3000);
        ASSERT_TRUE(s.ok()) << s.error;
        EXPECT_EQ(s.bytes, out.size());

        std::vector<std::uint8_t> back;
        std::uint8_t buf[8192];
        // Reads until receive returns 0 bytes, which happens only after the server has stopped; a
        // timeout or error fails at the assert.
        for (;;) {
            const IoResult r = client.receive(buf, sizeof buf, 3000);
            ASSERT_TRUE(r.ok()) << r.error << (r.timed_out ? " timed out" : "");
            if (r.bytes == 0) break;  // the server closed
            back.insert(back.end(), buf, buf + r.bytes);
        }
        server.join();
        ASSERT_EQ(back.size(), out.size());
        // The expected value is truncated to uint8_t, so the final 0xFF comes back as 0.
        for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(back[i], std::uint8_t(out[i] + 1)) << i;
    }
}

TEST(platform_tcp, receive_and_accept_give_up_at_their_time_out) {
    TcpListener listener;
    ASSERT_EQ(listener.open(loopback(false, 0)), 0);
    TcpSocket nobody;
    std::int64_t start = monotonic_ns();
    // Nobody connects, so accept must time out; 150 ms against the 200 ms limit allows timer
    // slack.
    IoResult a = listener.accept(nobody, 200);
    EXPECT_TRUE(a.timed_out);
    EXPECT_GE(monotonic_ns() - start, 150'000'000);

    TcpSocket client;
    ASSERT_TRUE(client.connect(listener.local_address().value(), 3000).ok());
    TcpSocket peer;
    ASSERT_TRUE(listener.accept(peer, 3000).ok());
    std::uint8_t buf[16];
    start = monotonic_ns();
    // The connection is up but the peer sends nothing, so receive must report a timeout with no
    // error code, after at least about 300 ms and well before the 3 s limit used elsewhere.
    const IoResult r = client.receive(buf, sizeof buf, 300);
    const std::int64_t waited = monotonic_ns() - start;
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.error, 0);
    EXPECT_GE(waited, 250'000'000);
    EXPECT_LT(waited, 3'000'000'000);
}

TEST(platform_tcp, connecting_to_a_closed_port_fails_with_the_system_error) {
    SocketAddress gone;
    {
        // The listener is opened and closed inside this scope, so its port was just free and
        // nothing listens on it any more.
        TcpListener l;
        ASSERT_EQ(l.open(loopback(false, 0)), 0);
        gone = l.local_address().value();
    }
    TcpSocket client;
    const IoResult r = client.connect(gone, 2000);
    EXPECT_FALSE(r.ok());
    EXPECT_FALSE(r.timed_out);
    EXPECT_TRUE(r.error == 111 || r.error == 10061) << r.error;  // refused
    // A failed connect must leave the socket closed.
    EXPECT_FALSE(client.is_open());
}

}  // namespace
}  // namespace hr::platform
