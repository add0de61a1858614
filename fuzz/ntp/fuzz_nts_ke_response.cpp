// Any bytes as a key-exchange response: the stream check and the record
// check agree, a failure carries a text and nothing else, an accepted
// response keeps the promised limits and reads the same once rewritten.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ntp/nts_records.h"

namespace {

using namespace hr::nts;

void check_limits(const KeResponse& r) {
    if (!r.ok()) {
        if (!r.cookies.empty() || r.server || r.port) std::abort();
        return;
    }
    if (r.cookies.empty() || r.cookies.size() > MAX_KE_COOKIES) std::abort();
    for (const auto& c : r.cookies)
        if (c.empty() || c.size() > MAX_COOKIE_SIZE) std::abort();
    if (r.server && !valid_ke_server_text(*r.server)) std::abort();
    if (r.port && *r.port == 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const KeResponse r = parse_ke_response(data, size);
    check_limits(r);

    const KeMessageProgress p = check_ke_message(data, size);
    if (p.state == KeMessageProgress::State::Complete) {
        if (p.length == 0 || p.length > size) std::abort();
        check_limits(parse_ke_response(data, p.length));
    }
    // A response that passes is one whole message.
    if (r.ok() && (p.state != KeMessageProgress::State::Complete || p.length != size)) std::abort();

    if (r.ok()) {
        std::vector<std::uint8_t> again;
        const std::uint8_t proto[] = {0, 0}, aead[] = {0, std::uint8_t(AEAD_AES_SIV_CMAC_256)};
        add_ke_record(again, true, ke_record::NEXT_PROTOCOL, proto, 2);
        add_ke_record(again, true, ke_record::AEAD_ALGORITHM, aead, 2);
        for (const auto& c : r.cookies) add_ke_record(again, false, ke_record::NEW_COOKIE, c.data(), c.size());
        if (r.server)
            add_ke_record(again, false, ke_record::NTPV4_SERVER, reinterpret_cast<const std::uint8_t*>(r.server->data()),
                          r.server->size());
        if (r.port) {
            const std::uint8_t port[] = {std::uint8_t(*r.port >> 8), std::uint8_t(*r.port)};
            add_ke_record(again, false, ke_record::NTPV4_PORT, port, 2);
        }
        add_ke_record(again, true, ke_record::END_OF_MESSAGE, nullptr, 0);
        const KeResponse s = parse_ke_response(again.data(), again.size());
        if (!s.ok() || s.cookies != r.cookies || s.server != r.server || s.port != r.port) std::abort();
    }
    return 0;
}
