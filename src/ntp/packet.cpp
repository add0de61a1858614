/*
 * Converts between system nanoseconds and 64-bit NTP timestamps (32 bits of seconds, 32 of binary
 * fraction), builds the 48-byte request and turns a reply into a sample. evaluate_reply checks the
 * reply and places the server's receive and transmit stamps in the era of the client's send time
 * t1 through ntp_to_unix_ns. It then combines them with the monotonic round trip in compute_offset
 * and compute_delay. Sums run in 128 bits, and saturate clamps them to int64.
 */
#include "ntp/packet.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "text/utf8.h"

namespace hr::sntp {

namespace {

constexpr std::int64_t NS_PER_S = 1'000'000'000;
constexpr std::int64_t TWO_32 = std::int64_t(1) << 32;

using i128 = __int128;

std::int64_t saturate(i128 v) {
    constexpr auto lo = std::numeric_limits<std::int64_t>::min();
    constexpr auto hi = std::numeric_limits<std::int64_t>::max();
    if (v < lo) return lo;
    if (v > hi) return hi;
    return std::int64_t(v);
}

// Floor division for a positive divisor.
i128 floor_div(i128 a, i128 b) {
    // Truncation plus a step down for a negative dividend with a remainder gives the floor. For
    // example, floor_div(-1, 1e9) is -1, not 0.
    i128 q = a / b;
    if ((a % b) != 0 && a < 0) --q;
    return q;
}

std::uint64_t read_u64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}

std::string trim_nuls(std::string s) {
    std::size_t b = s.find_first_not_of('\0');
    if (b == std::string::npos) return {};
    std::size_t e = s.find_last_not_of('\0');
    return s.substr(b, e - b + 1);
}

}  // namespace

std::uint64_t unix_ns_to_ntp(std::int64_t unix_ns) {
    if (unix_ns < 0) unix_ns = 0;
    // Seconds wrap modulo 2^32 as the field requires, and ntp_to_unix_ns recovers the era from t1.
    std::uint64_t secs = std::uint64_t(unix_ns / NS_PER_S + NTP_TO_UNIX_S) & 0xFFFF'FFFFu;
    // Example: 500,000,000 ns gives 0x80000000, half a second. The shifted remainder stays below
    // 2^62.
    std::uint64_t frac = (std::uint64_t(unix_ns % NS_PER_S) << 32) / std::uint64_t(NS_PER_S);
    return (secs << 32) | frac;
}

std::int64_t ntp_to_unix_ns(std::uint64_t ntp, std::int64_t t1_ns) {
    const i128 s = i128(ntp >> 32);
    const std::uint64_t f = ntp & 0xFFFF'FFFFu;
    const i128 u = floor_div(t1_ns, NS_PER_S) + NTP_TO_UNIX_S;
    // Rounds (u - s) / 2^32 to the nearest whole era, so the result lies within 2^31 seconds of
    // t1. Example: u = 2^32 + 10 and s = 5 give era 1.
    const i128 era = floor_div(u - s + (TWO_32 / 2), TWO_32);
    const i128 secs = era * TWO_32 + s - NTP_TO_UNIX_S;
    const i128 frac_ns = i128((f * std::uint64_t(NS_PER_S)) >> 32);
    return saturate(secs * NS_PER_S + frac_ns);
}

std::array<std::uint8_t, PACKET_SIZE> build_request(std::uint64_t t1_ntp) {
    std::array<std::uint8_t, PACKET_SIZE> p{};
    p[0] = 0x23;  // leap 0, version 4, mode 3
    // Only the transmit timestamp is set, big-endian in bytes 40..47. The server returns it as the
    // origin timestamp that evaluate_reply compares.
    for (int i = 0; i < 8; ++i) p[40 + i] = std::uint8_t(t1_ntp >> (56 - 8 * i));
    return p;
}

std::string utf8_lossy(const std::uint8_t* data, std::size_t size) {
    std::string out;
    std::size_t i = 0;
    while (i < size) {
        const std::uint8_t b = data[i];
        if (b < 0x80) {
            out += char(b);
            ++i;
            continue;
        }
        std::size_t len = 0;
        std::uint8_t lo = 0x80, hi = 0xBF;
        // lo and hi bound the second byte. They are raised for E0 and F0 against overlong forms,
        // and lowered for ED and F4 against surrogates and values past 0x10FFFF. Lead bytes
        // 0x80..0xC1 and 0xF5..0xFF keep len 0.
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        }
        if (len == 0) {
            text::append_utf8(out, 0xFFFD);
            ++i;
            continue;
        }
        std::uint32_t cp = b & (0xFF >> (len + 1));
        std::size_t k = 1;
        bool good = true;
        for (; k < len; ++k) {
            // A sequence cut short by the end of the data is replaced like an invalid one.
            if (i + k >= size) {
                good = false;
                break;
            }
            const std::uint8_t c = data[i + k];
            const std::uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
            if (c < l || c > h) {
                good = false;
                break;
            }
            cp = (cp << 6) | (c & 0x3F);
        }
        if (good) {
            text::append_utf8(out, cp);
            i += len;
        } else {
            // The valid prefix is replaced as one unit; the offending byte starts afresh.
            text::append_utf8(out, 0xFFFD);
            // Example: E2 82 41 gives one U+FFFD, then 'A'.
            i += k;
        }
    }
    return out;
}

std::string reference_text(std::uint8_t stratum, const std::uint8_t* id4) {
    if (stratum <= 1) {
        // chrony's local clock sends 7F 7F 01 01 at stratum 1: an address.
        std::string text = trim_nuls(std::string(reinterpret_cast<const char*>(id4), 4));
        // Any byte outside 0x20..0x7E, an inner NUL included, falls back to dotted decimal.
        if (std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; })) return text;
    }
    char buf[20];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", id4[0], id4[1], id4[2], id4[3]);
    return buf;
}

std::int64_t compute_offset(std::int64_t t1, std::int64_t t2, std::int64_t t3, std::int64_t rtt) {
    // With t4 = t1 + rtt, the two differences sum to this. Example: t1 0, t2 105, t3 106 and rtt
    // 10 give 201 / 2 = 100.
    const i128 sum = i128(t2) + i128(t3) - 2 * i128(t1) - i128(rtt);
    return saturate(sum / 2);  // C++ division truncates toward zero
}

std::int64_t compute_delay(std::int64_t t2, std::int64_t t3, std::int64_t rtt) {
    // Example: rtt 10 with t3 - t2 = 1 gives 9.
    const i128 d = i128(rtt) - (i128(t3) - i128(t2));
    return d <= 0 ? 0 : saturate(d);
}

NtpResult evaluate_reply(const std::uint8_t* p, std::size_t received, const Exchange& ex) {
    if (received < PACKET_SIZE) return NtpResult::failure("short reply");
    // The low three bits are the mode, where 4 is server. A leap indicator of 3 in the top two
    // bits means unsynchronised.
    if ((p[0] & 0x07) != 4) return NtpResult::failure("reply is not from a server");
    if ((p[0] >> 6) == 3) return NtpResult::failure("server clock is not synchronised");
    const std::uint8_t stratum = p[1];
    if (stratum == 0)
        return NtpResult::failure("server refused (" + reference_text(0, p + 12) + ")");
    if (stratum >= 16) return NtpResult::failure("server clock is not synchronised");
    // The origin timestamp must equal the transmit timestamp exactly as sent, which ties the reply
    // to this request.
    if (read_u64(p + 24) != ex.t1_ntp) return NtpResult::failure("reply does not match the request");
    const std::uint64_t rx = read_u64(p + 32), tx = read_u64(p + 40);
    if (rx == 0 || tx == 0) return NtpResult::failure("reply has no time in it");

    const std::int64_t rtt = ex.rtt_ns < 0 ? 0 : ex.rtt_ns;
    const std::int64_t t2 = ntp_to_unix_ns(rx, ex.t1_ns);
    const std::int64_t t3 = ntp_to_unix_ns(tx, ex.t1_ns);
    NtpSample s;
    s.stratum = stratum;
    s.reference = reference_text(stratum, p + 12);
    s.received_at = ex.received_at;
    s.offset_ns = compute_offset(ex.t1_ns, t2, t3, rtt);
    s.delay_ns = compute_delay(t2, t3, rtt);
    // t1 + rtt is the client's receive time, and adding the offset estimates the server clock at
    // that moment.
    s.server_time_ns = saturate(i128(ex.t1_ns) + rtt + s.offset_ns);
    return NtpResult::success(std::move(s));
}

}  // namespace hr::sntp
