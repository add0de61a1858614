// The packet rules without any socket: request bytes, timestamp conversions,
// the reply checks in their order, and the offset/delay arithmetic.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

#include "ntp/packet.h"

namespace hr::sntp {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Both constants are nanosecond units: S is one second and MS is one millisecond.
constexpr std::int64_t S = 1'000'000'000;
constexpr std::int64_t MS = 1'000'000;
// 2026-01-01T00:00:00Z
constexpr std::int64_t T1 = 1'767'225'600 * S + 123'456'789;

// Writes a 64-bit NTP timestamp big-endian at byte offset at: 32 bits of seconds, then 32 bits of
// fraction.
void put64(Bytes& p, std::size_t at, std::uint64_t v) {
    for (std::size_t i = 0; i < 8; ++i) p[at + i] = std::uint8_t(v >> (56 - 8 * i));
}

// Holds what the client recorded for one request. T1 is kept both as Unix nanoseconds and as the
// NTP value the reply must echo. It also holds the measured round trip and a received_at value of
// 777, which the sample must pass through unchanged.
Exchange exchange(std::int64_t rtt = 10 * MS) {
    Exchange ex;
    ex.t1_ns = T1;
    ex.t1_ntp = unix_ns_to_ntp(T1);
    ex.rtt_ns = rtt;
    ex.received_at = 777;
    return ex;
}

// A valid stratum-2 reply to exchange() with T2 = T3 = T1 + ahead.
Bytes reply(std::int64_t ahead = 0) {
    // Byte 0 is 0x24: leap 0, version 4, mode 4 (server). Byte 1 is stratum 2, and bytes 12 to 15
    // are the reference id 192.0.2.7. The origin at 24 echoes T1, and the receive (32) and
    // transmit (40) times are T1 + ahead.
    Bytes p(48, 0);
    p[0] = 0x24;
    p[1] = 2;
    p[12] = 0xC0, p[13] = 0x00, p[14] = 0x02, p[15] = 0x07;
    put64(p, 24, unix_ns_to_ntp(T1));
    put64(p, 32, unix_ns_to_ntp(T1 + ahead));
    put64(p, 40, unix_ns_to_ntp(T1 + ahead));
    return p;
}

NtpResult check(const Bytes& p, std::size_t n, const Exchange& ex = exchange()) {
    // The client always receives into a zero-filled 128-byte buffer.
    std::array<std::uint8_t, RECEIVE_SIZE> buf{};
    // Copies at most n bytes into the zeroed buffer. A case can then send fewer bytes than p
    // holds, or claim more, in which case the extra bytes read as zero. evaluate_reply takes n as
    // the datagram length.
    std::copy(p.begin(), p.begin() + std::ptrdiff_t(std::min(n, p.size())), buf.begin());
    return evaluate_reply(buf.data(), n, ex);
}
NtpResult check(const Bytes& p) { return check(p, p.size()); }

TEST(SntpPacket, RequestCarriesTransmitTimeAndNothingElse) {
    const std::uint64_t t = 0x0123'4567'89AB'CDEFull;
    const auto req = build_request(t);
    ASSERT_EQ(req.size(), 48u);
    // 0x23 means leap 0, version 4, mode 3 (client). Bytes 1 to 39 are zero, and the caller's
    // value appears unchanged and big-endian as the transmit time at 40.
    EXPECT_EQ(req[0], 0x23);
    for (std::size_t i = 1; i < 40; ++i) EXPECT_EQ(req[i], 0) << "byte " << i;
    const std::array<std::uint8_t, 8> want{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(req[40 + i], want[i]);
}

TEST(SntpPacket, UnixToNtp) {
    // NTP seconds count from 1900, so Unix 0 becomes NTP_TO_UNIX_S seconds with a zero fraction.
    // The fraction is ns × 2^32 / 10^9 rounded down: 1 ns gives 4.29, so 4, and S − 1 gives
    // 0xFFFFFFFB.
    EXPECT_EQ(unix_ns_to_ntp(0), std::uint64_t(NTP_TO_UNIX_S) << 32);
    EXPECT_EQ(unix_ns_to_ntp(-5 * S), std::uint64_t(NTP_TO_UNIX_S) << 32) << "before 1970 reads as 0";
    EXPECT_EQ(unix_ns_to_ntp(S / 2) & 0xFFFF'FFFFu, 0x8000'0000u);
    EXPECT_EQ(unix_ns_to_ntp(1) & 0xFFFF'FFFFu, 4u) << "fraction is floored";
    EXPECT_EQ(unix_ns_to_ntp(S - 1) & 0xFFFF'FFFFu, 0xFFFF'FFFBu);
    // 2036-02-07T06:28:16Z is where the 32-bit seconds wrap.
    const std::int64_t wrap = (std::int64_t(1) << 32) - NTP_TO_UNIX_S;
    EXPECT_EQ(unix_ns_to_ntp(wrap * S), 0u);
    EXPECT_EQ(unix_ns_to_ntp((wrap + 7) * S) >> 32, 7u);
}

TEST(SntpPacket, NtpToUnixPicksTheEraNearestT1) {
    const std::int64_t wrap = (std::int64_t(1) << 32) - NTP_TO_UNIX_S;
    struct Case {
        std::int64_t t1;
        std::uint64_t ntp;
        std::int64_t want;
    } cases[] = {
        {T1, std::uint64_t(0x8000'0000) << 32 | 0x8000'0000u, (std::int64_t(0x8000'0000) - NTP_TO_UNIX_S) * S + S / 2},
        // After 2036: small seconds belong to the next era when T1 is there too.
        {(wrap + 100) * S, std::uint64_t(50) << 32, (wrap + 50) * S},
        // Before the wrap, large seconds stay in era 0.
        {(wrap - 100) * S, std::uint64_t(0xFFFF'FF00) << 32, (wrap - 256) * S},
        // ... and small ones just after it move forward.
        {(wrap - 100) * S, std::uint64_t(10) << 32, (wrap + 10) * S},
        {0, std::uint64_t(NTP_TO_UNIX_S) << 32 | 1u, 0},
    };
    // In the last case the fraction 1 is about 0.23 ns, so it truncates to 0.
    for (const Case& c : cases) EXPECT_EQ(ntp_to_unix_ns(c.ntp, c.t1), c.want) << "t1 " << c.t1 << " ntp " << c.ntp;
    // Round trip within one nanosecond of truncation.
    for (std::int64_t t : {T1, std::int64_t(0), 5 * S + 999'999'999, (wrap + 3) * S + 1})
        EXPECT_NEAR(double(ntp_to_unix_ns(unix_ns_to_ntp(t), t)), double(t), 1.0);
}

// Offset is ((T2 − T1) + (T3 − T4)) / 2 with T4 = T1 + rtt. Delay is rtt − (T3 − T2), floored at
// 0. For example, T2 = T3 = T1 + 15 ms with rtt 10 ms gives (15 + 5) / 2 = 10 ms. In the fourth
// case, 6 − 8 = −2 ms, which is clamped to 0.
TEST(SntpPacket, OffsetAndDelay) {
    struct Case {
        std::int64_t t2, t3, rtt, offset, delay;
    } cases[] = {
        {T1 + 5 * MS, T1 + 5 * MS, 10 * MS, 0, 10 * MS},
        {T1 + 15 * MS, T1 + 15 * MS, 10 * MS, 10 * MS, 10 * MS},
        {T1 - 40 * MS, T1 - 40 * MS, 10 * MS, -45 * MS, 10 * MS},
        {T1 + 1 * MS, T1 + 9 * MS, 6 * MS, 2 * MS, 0},    // server took longer than the round trip
        {T1 + 2 * MS, T1 + 4 * MS, 10 * MS, -2 * MS, 8 * MS},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compute_offset(T1, c.t2, c.t3, c.rtt), c.offset);
        EXPECT_EQ(compute_delay(c.t2, c.t3, c.rtt), c.delay);
    }
    // Odd sums truncate toward zero.
    EXPECT_EQ(compute_offset(T1, T1 - 1, T1 - 2, 0), -1);
    EXPECT_EQ(compute_offset(T1, T1 + 1, T1 + 2, 0), 1);
}

// The checks run in this order: length, mode, leap 3, kiss-o'-death (stratum 0), stratum 16 or
// more, origin, then zero times. A kiss code is trimmed of NULs at its ends. If any byte is not
// printable ASCII, the code is shown as the dotted decimal of its four bytes instead.
TEST(SntpPacket, ReplyChecksInOrder) {
    struct Case {
        const char* what;
        std::function<void(Bytes&)> edit;
        std::size_t size;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {"47 bytes", [](Bytes&) {}, 47, "short reply"},
        {"nothing", [](Bytes&) {}, 0, "short reply"},
        {"mode 5", [](Bytes& p) { p[0] = 0x25; }, 48, "reply is not from a server"},
        {"mode 3", [](Bytes& p) { p[0] = 0x23; }, 48, "reply is not from a server"},
        {"leap 3", [](Bytes& p) { p[0] = 0xE4; }, 48, "server clock is not synchronised"},
        {"leap 3 wins over kiss", [](Bytes& p) { p[0] = 0xE4, p[1] = 0; }, 48, "server clock is not synchronised"},
        {"kiss RATE, wrong origin",
         [](Bytes& p) { p[1] = 0, p[12] = 'R', p[13] = 'A', p[14] = 'T', p[15] = 'E', p[31] ^= 1; }, 48,
         "server refused (RATE)"},
        {"kiss without code", [](Bytes& p) { p[1] = 0, p[12] = p[13] = p[14] = p[15] = 0; }, 48, "server refused ()"},
        {"kiss with NULs around", [](Bytes& p) { p[1] = 0, p[12] = 0, p[13] = 'X', p[14] = 0, p[15] = 0; }, 48,
         "server refused (X)"},
        {"kiss with bad UTF-8", [](Bytes& p) { p[1] = 0, p[12] = 0xFF, p[13] = 'A', p[14] = p[15] = 0; }, 48,
         "server refused (255.65.0.0)"},
        {"kiss with an escape", [](Bytes& p) { p[1] = 0, p[12] = 0x1B, p[13] = '[', p[14] = '2', p[15] = 'J'; }, 48,
         "server refused (27.91.50.74)"},
        {"stratum 16", [](Bytes& p) { p[1] = 16; }, 48, "server clock is not synchronised"},
        // Two faults at once: the earlier check names the reply.
        {"mode 5 wins over leap 3", [](Bytes& p) { p[0] = 0xE5; }, 48, "reply is not from a server"},
        {"stratum 16 wins over a wrong origin", [](Bytes& p) { p[1] = 16, p[31] ^= 1; }, 48,
         "server clock is not synchronised"},
        {"wrong origin wins over zero times", [](Bytes& p) { p[31] ^= 1, put64(p, 32, 0), put64(p, 40, 0); },
         48, "reply does not match the request"},
        {"stratum 255", [](Bytes& p) { p[1] = 255; }, 48, "server clock is not synchronised"},
        {"origin one unit off", [](Bytes& p) { put64(p, 24, unix_ns_to_ntp(T1) + 1); }, 48,
         "reply does not match the request"},
        {"origin zero", [](Bytes& p) { put64(p, 24, 0); }, 48, "reply does not match the request"},
        {"receive zero", [](Bytes& p) { put64(p, 32, 0); }, 48, "reply has no time in it"},
        {"transmit zero", [](Bytes& p) { put64(p, 40, 0); }, 48, "reply has no time in it"},
        {"leap 0 version 4 stratum 2", [](Bytes&) {}, 48, nullptr},
        {"version 3 accepted", [](Bytes& p) { p[0] = 0x1C; }, 48, nullptr},
        {"leap 1 accepted", [](Bytes& p) { p[0] = 0x64; }, 48, nullptr},
        {"stratum 15", [](Bytes& p) { p[1] = 15; }, 48, nullptr},
        {"longer than 48", [](Bytes& p) { p.resize(128, 0xAA); }, 128, nullptr},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh valid reply 3 ms ahead, so the edit alone decides whether
        // it fails.
        Bytes p = reply(3 * MS);
        c.edit(p);
        const NtpResult r = check(p, c.size);
        if (c.error) {
            EXPECT_FALSE(r.ok()) << c.what;
            EXPECT_EQ(r.error, c.error) << c.what;
        } else {
            EXPECT_TRUE(r.ok()) << c.what << ": " << r.error;
        }
    }
}

TEST(SntpPacket, SampleFromAReply) {
    // The reply is 15 ms ahead with a 10 ms round trip, so offset = (15 + 5) / 2 = 10 ms and delay
    // = 10 − 0 = 10 ms. server_time_ns is T4 (T1 + rtt) plus that offset.
    const NtpResult r = check(reply(15 * MS));
    ASSERT_TRUE(r.ok()) << r.error;
    const NtpSample& s = *r.sample;
    EXPECT_EQ(s.stratum, 2);
    EXPECT_EQ(s.reference, "192.0.2.7");
    EXPECT_EQ(s.received_at, 777);
    // NTP fractions lose up to a nanosecond per timestamp.
    EXPECT_NEAR(double(s.offset_ns), double(10 * MS), 2.0);
    EXPECT_NEAR(double(s.delay_ns), double(10 * MS), 2.0);
    EXPECT_EQ(s.server_time_ns, T1 + 10 * MS + s.offset_ns);

    // A zero round trip with T2 = T3 gives delay 0 − 0, and the clamp keeps the delay from going
    // below zero.
    const NtpResult slow = check(reply(0), 48, exchange(0));
    ASSERT_TRUE(slow.ok());
    EXPECT_GE(slow.sample->delay_ns, 0);
}

// At stratum 1, an id made of printable ASCII becomes text, trimmed of NULs at its ends. Any other
// id is shown as the dotted decimal of its bytes. At strata 2, 3 and 15 the id is always shown as
// dotted decimal, even when its bytes would be readable text.
TEST(SntpPacket, ReferenceText) {
    struct Case {
        std::uint8_t stratum;
        std::array<std::uint8_t, 4> id;
        std::string want;
    } cases[] = {
        {1, {'G', 'P', 'S', 0}, "GPS"},
        {1, {0, 'P', 'P', 0}, "PP"},
        {1, {0, 0, 0, 0}, ""},
        {1, {' ', '~', 'a', '0'}, " ~a0"},
        // Anything else a server sends is shown as the address of its bytes:
        // controls, DEL, a NUL inside, C1, UTF-8 (a bidirectional override too).
        {1, {127, 127, 1, 1}, "127.127.1.1"},  // chrony's local clock
        {1, {0x1B, '[', '2', 'J'}, "27.91.50.74"},
        {1, {'G', 0, 'P', 'S'}, "71.0.80.83"},
        {1, {0xC2, 0x9B, 'A', 0}, "194.155.65.0"},
        {1, {0xE2, 0x80, 0xAE, 'X'}, "226.128.174.88"},
        {1, {0xE2, 0x82, 0xAC, '!'}, "226.130.172.33"},
        {3, {0xC0, 0x00, 0x02, 0x07}, "192.0.2.7"},
        {2, {0, 0, 0, 0}, "0.0.0.0"},
        {15, {127, 127, 1, 1}, "127.127.1.1"},
    };
    for (const Case& c : cases) EXPECT_EQ(reference_text(c.stratum, c.id.data()), c.want);
}

// Invalid sequences become U+FFFD (EF BF BD). A cut-short but otherwise valid start gives one
// replacement. Bytes that could never start or continue a valid sequence (overlong starts,
// surrogates, anything above U+10FFFF) are each replaced on their own.
TEST(SntpPacket, Utf8Lossy) {
    struct Case {
        Bytes in;
        std::string want;
    } cases[] = {
        {{'a', 'b'}, "ab"},
        {{0xC3, 0xA9}, "\xC3\xA9"},
        {{0xF0, 0x9F, 0x98}, "\xEF\xBF\xBD"},                  // truncated 4-byte form: one replacement
        {{0xE0, 0x80}, "\xEF\xBF\xBD\xEF\xBF\xBD"},            // overlong start: each byte replaced
        {{0xED, 0xA0, 0x80}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {{0xC0, 'A'}, "\xEF\xBF\xBD" "A"},
        {{0xF4, 0x90, 0x80, 0x80}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
        {{0xF0, 0x9F, 0x98, 0x80}, "\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) EXPECT_EQ(utf8_lossy(c.in.data(), c.in.size()), c.want);
}

}  // namespace
}  // namespace hr::sntp
