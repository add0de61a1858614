#pragma once
// The system's own verdict on a TLS server's certificates, where the system
// keeps trust settings that a TLS library cannot see (Windows: its stores,
// disabled and purpose-restricted roots, the Disallowed store, roots it
// fetches on demand). Elsewhere the TLS library's default paths decide.
#include <cstdint>
#include <string>
#include <vector>

namespace hr::platform {

#ifdef _WIN32
enum class ServerTrust : std::uint8_t {
    Trusted,
    Untrusted,     // no trusted root, distrusted, expired, not for servers …
    NameMismatch,  // a good chain, but for another name
};

struct ServerVerdict {
    ServerTrust trust = ServerTrust::Untrusted;
    std::string reason;  // short, for logs and tests; empty when trusted
};

// Asks the system whether it trusts a TLS server. chain holds the DER
// certificates the server sent, its own first; host is the DNS name it must
// carry, or empty to leave names to the caller (an address). fetch_limit_ms
// bounds each download of what the system lacks (a missing intermediate, a
// root fetched on demand); 0 keeps the check offline.
ServerVerdict verify_server_chain(const std::vector<std::string>& chain, const std::string& host,
                                  std::uint32_t fetch_limit_ms);
#endif

}  // namespace hr::platform
