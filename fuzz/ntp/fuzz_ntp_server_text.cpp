// Any server text: the address plan ends in an address, a name to resolve or
// an error text (always an error for "nts://" texts), and never reads
// outside the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ntp/server_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace hr::sntp;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const AddressPlan p = plan_addresses(text);
    const std::string_view trimmed = trim_unicode_space(text);
    if (p.trimmed != trimmed) std::abort();
    // An "nts://" text is never asked in plain NTP.
    if (is_nts_text(text) && p.kind != AddressPlan::Kind::Fail) std::abort();
    switch (p.kind) {
        case AddressPlan::Kind::Fail:
            if (p.error.empty()) std::abort();
            break;
        case AddressPlan::Kind::Resolve:
            if (p.host.empty() || trimmed.find(p.host) != 0) std::abort();
            break;
        case AddressPlan::Kind::Literal:
            break;
    }
    return 0;
}
