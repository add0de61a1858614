#pragma once
// NTS key exchange records (RFC 8915, section 4): the client request, the
// check for a complete message in a byte stream, and the check of the
// server's response. Pure code on byte buffers, no TLS or sockets.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ntp/nts_aead.h"

namespace hr::nts {

// The TLS ALPN protocol name of the key exchange (its default port is
// NTS_KE_DEFAULT_PORT in server_text.h).
inline constexpr char NTS_KE_ALPN[] = "ntske/1";

// TLS exporter label and contexts for the two NTP keys: protocol id 0
// (NTPv4), AEAD 15, then 0x00 for client-to-server or 0x01 for server-to-client.
inline constexpr char NTS_EXPORTER_LABEL[] = "EXPORTER-network-time-security";
inline constexpr std::array<std::uint8_t, 5> NTS_C2S_CONTEXT = {0x00, 0x00, 0x00, 0x0F, 0x00};
inline constexpr std::array<std::uint8_t, 5> NTS_S2C_CONTEXT = {0x00, 0x00, 0x00, 0x0F, 0x01};

// Record types and the critical bit (the top bit of the type field).
namespace ke_record {
inline constexpr std::uint16_t END_OF_MESSAGE = 0;
inline constexpr std::uint16_t NEXT_PROTOCOL = 1;
inline constexpr std::uint16_t ERROR = 2;
inline constexpr std::uint16_t WARNING = 3;
inline constexpr std::uint16_t AEAD_ALGORITHM = 4;
inline constexpr std::uint16_t NEW_COOKIE = 5;
inline constexpr std::uint16_t NTPV4_SERVER = 6;
inline constexpr std::uint16_t NTPV4_PORT = 7;
}  // namespace ke_record
inline constexpr std::uint16_t KE_CRITICAL_BIT = 0x8000;
inline constexpr std::uint16_t NTS_PROTOCOL_NTPV4 = 0;

inline constexpr std::size_t KE_RECORD_HEADER_SIZE = 4;
// Limits on what the client accepts: a whole response message, one cookie,
// and the number of cookies kept from a response.
inline constexpr std::size_t MAX_KE_MESSAGE_SIZE = 16384;
inline constexpr std::size_t MAX_COOKIE_SIZE = 512;
inline constexpr std::size_t MAX_KE_COOKIES = 8;

// Appends one record (type with the critical bit when asked, 16-bit body
// length, body). False, with out unchanged, when the body exceeds 65535 bytes
// or the type uses the critical bit itself.
bool add_ke_record(std::vector<std::uint8_t>& out, bool critical, std::uint16_t type,
                   const std::uint8_t* body, std::size_t size);

// The client's request: Next Protocol Negotiation offering NTPv4, AEAD
// Algorithm Negotiation offering 15, End of Message, each critical.
std::vector<std::uint8_t> build_ke_request();

// How far the bytes received so far go: still incomplete, one complete
// message of `length` bytes ending in End of Message, or malformed (a record
// runs past MAX_KE_MESSAGE_SIZE, or End of Message has a body).
struct KeMessageProgress {
    enum class State : std::uint8_t { Incomplete, Complete, Malformed };
    State state = State::Incomplete;
    std::size_t length = 0;  // Complete: bytes of the message, End of Message included
};
KeMessageProgress check_ke_message(const std::uint8_t* data, std::size_t size);

// The checked server response.
struct KeResponse {
    std::vector<std::vector<std::uint8_t>> cookies;  // at most MAX_KE_COOKIES, each 1..MAX_COOKIE_SIZE bytes
    std::optional<std::string> server;               // NTPv4 Server Negotiation: a host name or address text
    std::optional<std::uint16_t> port;               // NTPv4 Port Negotiation
    std::string error;  // set on failure: the text that follows "NTS key exchange failed: "

    bool ok() const { return error.empty(); }
};

// Checks one whole response message (exactly `size` bytes, the last record
// End of Message): record lengths, critical bits, Error and Warning records,
// NTPv4 as the next protocol, AEAD 15, at least one cookie, the server text
// and the port. Unknown records are ignored unless critical.
KeResponse parse_ke_response(const std::uint8_t* data, std::size_t size);

// A host text as Server Negotiation may carry it: an IPv4 or IPv6 address
// (no brackets) or a DNS name of letters, digits, '-' and '.', at most 255 bytes.
bool valid_ke_server_text(const std::string& host);

}  // namespace hr::nts
