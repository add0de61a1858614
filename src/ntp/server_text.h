#pragma once
// Turning the server text a user typed into the addresses to ask: pure text
// rules, no name resolution.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/net.h"

namespace hr::sntp {

inline constexpr std::uint16_t NTP_PORT = 123;

// Removes Unicode white space from both ends (invalid UTF-8 is not white space).
std::string_view trim_unicode_space(std::string_view s);

// Dotted quad: four decimal numbers 0..255, no leading zeros, nothing else.
std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view s);
// IPv6 text form, with "::" and an optional dotted-quad tail; no zone index.
std::optional<std::array<std::uint8_t, 16>> parse_ipv6(std::string_view s);
// Decimal 0..65535.
std::optional<std::uint16_t> parse_port(std::string_view s);
// "a.b.c.d:port" or "[ipv6]:port".
std::optional<platform::SocketAddress> parse_socket_address(std::string_view s);

struct AddressPlan {
    enum class Kind : std::uint8_t { Fail, Literal, Resolve };
    Kind kind = Kind::Fail;
    std::string error;                 // Fail
    platform::SocketAddress address;   // Literal
    std::string host;                  // Resolve
    std::uint16_t port = NTP_PORT;     // Resolve
    std::string trimmed;               // the text after trimming
};

AddressPlan plan_addresses(std::string_view server_text);

// The error for a name that resolves to nothing.
std::string cannot_find(std::string_view trimmed);
// The error for a name whose lookup was given up at the query's deadline.
std::string cannot_find_in_time(std::string_view trimmed);

// Key-exchange port when an "nts://" text names none.
inline constexpr std::uint16_t NTS_KE_DEFAULT_PORT = 4460;

// An NTS server text: "nts://HOST" or "nts://HOST:PORT", HOST a name, a
// dotted quad or an IPv6 address in brackets, PORT the key-exchange port.
struct NtsServerText {
    std::string host;       // as typed, brackets removed
    std::uint16_t ke_port = NTS_KE_DEFAULT_PORT;
    std::optional<platform::SocketAddress> literal;  // HOST as an address (port ke_port)
};

// True when the trimmed text starts with the scheme "nts://" (any case).
bool is_nts_text(std::string_view server_text);
// The error for an "nts://" text that does not parse: such a text is never
// asked in plain NTP, which would show it as authenticated.
inline constexpr char NTS_TEXT_MALFORMED[] = "malformed NTS server (nts://HOST or nts://HOST:PORT)";
// The error when an "nts://" text reaches the plain query (a build or a
// caller without NTS).
inline constexpr char NTS_NOT_AVAILABLE[] = "NTS is not available here";
// The parts of a well-formed NTS text (trimmed first); nothing for any other
// text, malformed "nts://" texts included (see NTS_TEXT_MALFORMED).
std::optional<NtsServerText> parse_nts_server(std::string_view server_text);

}  // namespace hr::sntp
