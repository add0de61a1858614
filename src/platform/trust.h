#pragma once
// Root certificates the system trusts, for verifying TLS servers.
#include <string>
#include <vector>

namespace hr::platform {

// The system store's root certificates as DER blobs. Empty where the TLS
// library finds the system's roots by itself (its default paths on POSIX).
std::vector<std::string> system_root_certificates();

}  // namespace hr::platform
