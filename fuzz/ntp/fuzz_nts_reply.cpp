// Any bytes as the NTS part of a reply, under a fixed key: the check never
// reads outside the reply and keeps its limits. The input also seeds a reply
// built as a server would: it must pass with its cookies, and any one changed
// byte must make it fail.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "ntp/nts_fields.h"
#include "ntp/nts_records.h"

namespace {

using namespace hr::nts;
using Bytes = std::vector<std::uint8_t>;

const Bytes UNIQUE_ID(32, 0x5A);

SivCipher& s2c() {
    static std::unique_ptr<SivCipher> c = [] {
        auto siv = SivCipher::create();
        if (!siv || !siv->set_key(Bytes(32, 0x33))) std::abort();
        return siv;
    }();
    return *c;
}

Bytes server_reply(const Bytes& header, const std::vector<Bytes>& cookies) {
    Bytes p = header;
    add_ext_field(p, ext_field::UNIQUE_IDENTIFIER, UNIQUE_ID);
    Bytes plain;
    for (const Bytes& c : cookies) add_ext_field(plain, ext_field::NTS_COOKIE, c);
    const Bytes nonce(16, 0x77);
    const ByteSpan ad[] = {p, nonce};
    Bytes sealed;
    if (!s2c().encrypt(ad, plain, sealed)) std::abort();
    Bytes body{0, 16, std::uint8_t(sealed.size() >> 8), std::uint8_t(sealed.size())};
    body.insert(body.end(), nonce.begin(), nonce.end());
    body.insert(body.end(), sealed.begin(), sealed.end());
    body.resize((body.size() + 3) & ~std::size_t(3));
    add_ext_field(p, ext_field::AUTHENTICATOR, body);
    return p;
}

void check_limits(const NtsReplyCheck& r) {
    if (r.status != NtsReplyStatus::Ok && !r.cookies.empty()) std::abort();
    if (r.cookies.size() > MAX_KE_COOKIES) std::abort();
    for (const auto& c : r.cookies)
        if (c.size() > MAX_COOKIE_SIZE) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // As a datagram.
    const Bytes raw(data, data + size);
    check_limits(check_nts_reply(raw.data(), raw.size(), UNIQUE_ID, s2c()));

    // As the makings of a reply: a 48-byte header, then cookies whose sizes
    // come from the input.
    if (size < 50) return 0;
    Bytes header(data, data + 48);
    header[1] = 2;  // not a kiss code
    std::vector<Bytes> cookies;
    for (std::size_t at = 50; at < size && cookies.size() < MAX_KE_COOKIES;) {
        const std::size_t len = 12 + 4 * (data[at] % 62);  // smaller ones come back padded
        if (size - at - 1 < len) break;
        cookies.emplace_back(data + at + 1, data + at + 1 + len);
        at += 1 + len;
    }
    if (cookies.empty()) return 0;
    const Bytes reply = server_reply(header, cookies);
    const NtsReplyCheck ok = check_nts_reply(reply.data(), reply.size(), UNIQUE_ID, s2c());
    if (ok.status != NtsReplyStatus::Ok || ok.cookies != cookies) std::abort();

    Bytes bad = reply;
    const std::size_t at = ((std::size_t(data[48]) << 8) | data[49]) % bad.size();
    bad[at] ^= std::uint8_t(1 + data[at % size] % 255);
    if (check_nts_reply(bad.data(), bad.size(), UNIQUE_ID, s2c()).status == NtsReplyStatus::Ok) std::abort();
    return 0;
}
