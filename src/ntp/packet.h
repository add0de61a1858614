#pragma once
// The NTP packet: request, reply checks, timestamp conversions and the
// offset/delay arithmetic. Pure functions, no sockets or clocks.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "ntp/sntp.h"

namespace hr::sntp {

inline constexpr std::size_t PACKET_SIZE = 48;
inline constexpr std::size_t RECEIVE_SIZE = 128;
// Seconds from 1900-01-01 to 1970-01-01.
inline constexpr std::int64_t NTP_TO_UNIX_S = 2'208'988'800;

// System time (ns since 1970; earlier reads count as 0) to an NTP timestamp.
std::uint64_t unix_ns_to_ntp(std::int64_t unix_ns);

// NTP timestamp to ns since 1970, in the era that puts it within about 68
// years of t1_ns. Saturates at the int64 range.
std::int64_t ntp_to_unix_ns(std::uint64_t ntp, std::int64_t t1_ns);

// Client-mode version-4 request carrying t1 in its transmit timestamp.
std::array<std::uint8_t, PACKET_SIZE> build_request(std::uint64_t t1_ntp);

// What the client knows about its side of one exchange.
struct Exchange {
    std::int64_t t1_ns = 0;       // system time just before sending
    std::uint64_t t1_ntp = 0;     // the transmit timestamp exactly as sent
    std::int64_t rtt_ns = 0;      // monotonic round trip, never negative
    std::int64_t received_at = 0; // monotonic reading after the reply
};

// Checks the received bytes in order and computes the sample, or gives the
// first failing check's text.
NtpResult evaluate_reply(const std::uint8_t* data, std::size_t received, const Exchange& ex);

// Bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(const std::uint8_t* data, std::size_t size);

// The reference identifier as shown: for stratum 1 (and kiss codes) its
// text, NULs at the ends left out, when that is printable ASCII; dotted
// decimal otherwise. Nothing a server sends reaches a terminal or the screen
// as a control character or a bidirectional override.
std::string reference_text(std::uint8_t stratum, const std::uint8_t* id4);

// Offset ((t2 - t1) + (t3 - t4)) / 2 truncated toward zero, with t4 = t1 + rtt.
std::int64_t compute_offset(std::int64_t t1, std::int64_t t2, std::int64_t t3, std::int64_t rtt);
// Delay rtt - (t3 - t2), 0 when not positive.
std::int64_t compute_delay(std::int64_t t2, std::int64_t t3, std::int64_t rtt);

}  // namespace hr::sntp
