#include "platform/trust.h"

namespace hr::platform {

// Until the system certificate store is read, only SSL_CERT_FILE is trusted.
std::vector<std::string> system_root_certificates() { return {}; }

}  // namespace hr::platform
