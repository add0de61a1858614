// Any bytes as a reply: the check ends in a sample or an error text, never a
// crash, and a sample always keeps the promised ranges. Whatever it shows is
// printable ASCII: nothing from the network may act on a terminal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ntp/packet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace hr::sntp;
    // The first 16 bytes choose the client's side: T1 and the round trip. The
    // rest is the datagram. The origin is taken from the datagram half the time
    // so that the checks after it are reached.
    if (size < 16) return 0;
    std::int64_t t1 = 0, rtt = 0;
    std::memcpy(&t1, data, 8);
    std::memcpy(&rtt, data + 8, 8);
    data += 16;
    size -= 16;
    t1 &= (std::int64_t(1) << 62) - 1;  // the system clock's range, never negative
    rtt &= (std::int64_t(1) << 40) - 1;  // up to about 18 minutes

    std::uint8_t buf[RECEIVE_SIZE] = {};
    const std::size_t n = size < RECEIVE_SIZE ? size : RECEIVE_SIZE;
    std::memcpy(buf, data, n);

    Exchange ex;
    ex.t1_ns = t1;
    ex.t1_ntp = unix_ns_to_ntp(t1);
    if ((t1 & 1) && n >= 32) {
        ex.t1_ntp = 0;
        for (int i = 0; i < 8; ++i) ex.t1_ntp = (ex.t1_ntp << 8) | buf[24 + i];
    }
    ex.rtt_ns = rtt;
    ex.received_at = rtt;

    const hr::NtpResult r = evaluate_reply(buf, n, ex);
    const auto printable = [](const std::string& t) {
        for (char c : t)
            if (c < 0x20 || c > 0x7E) return false;
        return true;
    };
    if (!printable(r.error) || (r.ok() && !printable(r.sample->reference))) std::abort();
    if (r.ok()) {
        const hr::NtpSample& s = *r.sample;
        if (s.stratum < 1 || s.stratum > 15 || s.delay_ns < 0 || !r.error.empty()) std::abort();
        if (s.received_at != ex.received_at) std::abort();
    } else if (r.error.empty()) {
        std::abort();
    }
    return 0;
}
