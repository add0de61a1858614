#pragma once
// Certificates the system trusts for TLS.
#include <string>
#include <vector>

namespace hr::platform {

// The system's trusted root certificates, each DER-encoded. Empty where the
// TLS library finds them on its own (its default paths on POSIX systems).
std::vector<std::string> system_root_certificates();

}  // namespace hr::platform
