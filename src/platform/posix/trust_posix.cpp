#include "platform/trust.h"

namespace hr::platform {

// OpenSSL's default verify paths already are the system store here.
std::vector<std::string> system_root_certificates() { return {}; }

}  // namespace hr::platform
