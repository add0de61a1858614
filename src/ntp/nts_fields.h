#pragma once
// NTP extension fields for NTS (RFC 8915 section 5, RFC 7822 layout): the
// authenticated client request and the check of the server's reply. Pure
// code on byte buffers; random bytes (Unique Identifier, nonce) come from
// the caller so that tests are deterministic.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ntp/nts_aead.h"

namespace hr::nts {

// Extension field types.
namespace ext_field {
inline constexpr std::uint16_t UNIQUE_IDENTIFIER = 0x0104;
inline constexpr std::uint16_t NTS_COOKIE = 0x0204;
inline constexpr std::uint16_t COOKIE_PLACEHOLDER = 0x0304;
inline constexpr std::uint16_t AUTHENTICATOR = 0x0404;
}  // namespace ext_field

inline constexpr std::size_t EXT_FIELD_HEADER_SIZE = 4;
inline constexpr std::size_t MIN_EXT_FIELD_SIZE = 16;  // RFC 7822
inline constexpr std::size_t UNIQUE_ID_SIZE = 32;      // the least the request may carry
inline constexpr std::size_t NTS_NONCE_SIZE = 16;
// Room for the largest reply the client accepts (header, UID, eight large cookies).
inline constexpr std::size_t NTS_RECEIVE_SIZE = 6144;

// What goes into one request. The header is packet.cpp's build_request.
struct NtsRequestParts {
    std::array<std::uint8_t, 48> header{};
    ByteSpan unique_id;        // at least UNIQUE_ID_SIZE random bytes
    ByteSpan cookie;           // one cookie, used once
    std::size_t placeholders = 0;  // Cookie Placeholders to add, each the cookie's size
    ByteSpan nonce;            // NTS_NONCE_SIZE random bytes
};

// Header, Unique Identifier, Cookie, then the Authenticator and Encrypted
// Extension Fields sealed with the client-to-server key; associated data is
// everything before the authenticator. The placeholders go in the encrypted
// part, at least one (OpenSSL 3.0's AES-SIV cannot seal an empty plaintext).
// Empty when a part has a bad size (placeholders above 7 included) or the
// cipher fails.
std::vector<std::uint8_t> build_nts_request(const NtsRequestParts& parts, SivCipher& c2s);

// The outcome of checking a reply's NTS fields.
enum class NtsReplyStatus : std::uint8_t {
    Ok,               // authenticated; cookies holds the new cookies
    Malformed,        // a field length is wrong, or a field runs past the end
    OtherUniqueId,    // no Unique Identifier, or not the one sent
    NoAuthenticator,  // the Unique Identifier matches but nothing authenticates the reply
    Failed,           // the authenticator does not verify, or what it protects is malformed
    NtsNak,           // kiss code "NTSN" with the right Unique Identifier (never authenticated)
};

struct NtsReplyCheck {
    NtsReplyStatus status = NtsReplyStatus::Malformed;
    std::vector<std::vector<std::uint8_t>> cookies;  // Ok: New Cookie fields from the encrypted part
};

// Walks the fields after the 48-byte header, every length checked. A reply
// is authentic only with the same Unique Identifier and a valid authenticator
// over everything before it under the server-to-client key; fields after the
// authenticator are ignored. Cookies are kept only from the encrypted part.
NtsReplyCheck check_nts_reply(const std::uint8_t* data, std::size_t size, ByteSpan unique_id, SivCipher& s2c);

// The one-line failure text for a status other than Ok: "reply failed
// authentication" (Failed, Malformed), "reply does not match the request"
// (OtherUniqueId), "reply is not authenticated" (NoAuthenticator) and
// "server refused NTS (NTSN)" (NtsNak).
std::string nts_reply_text(NtsReplyStatus status);

// True when the header (at least 48 bytes) is a kiss-o'-death with code "NTSN":
// server mode, stratum 0, reference "NTSN".
bool is_ntsn_kiss(const std::uint8_t* data, std::size_t size);

// Appends one extension field: type, length, body, zero padding to a multiple
// of 4 and at least min_size bytes in all. False, with out unchanged, when it
// would exceed 65535 bytes.
bool add_ext_field(std::vector<std::uint8_t>& out, std::uint16_t type, ByteSpan body,
                   std::size_t min_size = MIN_EXT_FIELD_SIZE);

}  // namespace hr::nts
