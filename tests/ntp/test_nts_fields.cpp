// NTS extension fields: the request's layout and authenticator, and the
// reply checks (Unique Identifier, authenticator, cookies) with replies
// built here the way a server builds them.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "ntp/nts_fields.h"
#include "ntp/packet.h"

namespace hr::nts {
namespace {

using Bytes = std::vector<std::uint8_t>;

// C2S and S2C are two 32-byte keys of fixed filler. Requests are sealed with C2S and replies with
// S2C, so the "other key" case, which seals a reply with C2S, must fail authentication.
const Bytes C2S(32, 0xC2), S2C(32, 0x5C);

// Reads a big-endian 16-bit value at offset at. For example, bytes 0x01 0x04 give 0x0104. There is
// no bounds check, so callers pass offsets that lie inside b.
std::uint16_t u16(const Bytes& b, std::size_t at) { return std::uint16_t((b[at] << 8) | b[at + 1]); }

// n bytes counting up from first in uint8 arithmetic, so the count wraps. For example, seq(3,
// 0xFE) is FE FF 00.
Bytes seq(std::size_t n, std::uint8_t first) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = std::uint8_t(first + i);
    return b;
}

// Returns whatever SivCipher::create returned, keyed only when it is non-null. Callers dereference
// the result.
std::unique_ptr<SivCipher> cipher(const Bytes& key) {
    auto c = SivCipher::create();
    if (c) c->set_key(key);
    return c;
}

// A server's reply: header, then the fields given, then (unless left out) an
// authenticator over all of it sealing the cookies as New Cookie fields.
struct ReplyPlan {
    Bytes unique_id;
    std::vector<Bytes> cookies;
    // When false, the reply ends right after the Unique Identifier field. The "no authenticator"
    // and kiss cases rely on this.
    bool authenticator = true;
    Bytes key = S2C;
    Bytes nonce = seq(16, 0x40);
    std::uint8_t stratum = 2;
    // Exactly four bytes are copied into header bytes 12..15. The kiss tests swap in "NTSN" and
    // "RATE".
    const char* refid = "\x7f\x00\x00\x01";
};

Bytes build_reply(const ReplyPlan& plan) {
    Bytes p(48, 0);
    // Byte 0 is 0x24: leap indicator 0, version 4, mode 4 (server).
    p[0] = 0x24;  // version 4, server
    p[1] = plan.stratum;
    for (int i = 0; i < 4; ++i) p[12 + i] = std::uint8_t(plan.refid[i]);
    // Bytes 24..47 hold the timestamps. Each byte is set to its own index, so a flip at 47 or 45
    // changes the transmit time.
    for (int i = 24; i < 48; ++i) p[std::size_t(i)] = std::uint8_t(i);
    add_ext_field(p, ext_field::UNIQUE_IDENTIFIER, plan.unique_id);
    if (!plan.authenticator) return p;
    Bytes plain;
    // The cookies travel only inside the plaintext, as NTS Cookie fields. The checker can recover
    // them only by decrypting.
    for (const Bytes& c : plan.cookies) add_ext_field(plain, ext_field::NTS_COOKIE, c);
    auto siv = cipher(plan.key);
    // The associated data is the whole packet so far (header plus Unique Identifier field), then
    // the nonce. The order must match what check_nts_reply feeds the cipher, or every reply fails.
    const ByteSpan ad[] = {p, plan.nonce};
    Bytes sealed;
    EXPECT_TRUE(siv->encrypt(ad, plain, sealed));
    // Nonce length and ciphertext length, each as 16 bits big-endian. The nonce length's high byte
    // is written as zero, so nonces here stay under 256 bytes.
    Bytes body{0, std::uint8_t(plan.nonce.size()), std::uint8_t(sealed.size() >> 8), std::uint8_t(sealed.size())};
    body.insert(body.end(), plan.nonce.begin(), plan.nonce.end());
    // Rounds up to a multiple of 4 with (x + 3) & ~3. With a 16-byte nonce, 4 + 16 = 20 stays 20.
    // A 17-byte nonce would give 21, which becomes 24.
    body.resize((body.size() + 3) & ~std::size_t(3));
    body.insert(body.end(), sealed.begin(), sealed.end());
    // The ciphertext is padded the same way. With 100-byte cookies, each field is 104 bytes, so 16
    // + 104k is already aligned and nothing is added.
    body.resize((body.size() + 3) & ~std::size_t(3));
    add_ext_field(p, ext_field::AUTHENTICATOR, body);
    return p;
}

// One extension field: its type, the offset of its first header byte in the packet, and its body
// without the 4-byte type/length header.
struct Field {
    std::uint16_t type;
    std::size_t at;
    Bytes body;
};

// The fields after the header, read plainly (lengths trusted: our own output).
std::vector<Field> fields_of(const Bytes& p, std::size_t from = 48) {
    std::vector<Field> out;
    // The walk stops once fewer than 4 bytes remain. len counts the 4-byte header, so the body is
    // bytes at+4 up to at+len.
    for (std::size_t at = from; at + 4 <= p.size();) {
        const std::size_t len = u16(p, at + 2);
        out.push_back({u16(p, at), at, Bytes(p.begin() + std::ptrdiff_t(at + 4), p.begin() + std::ptrdiff_t(at + len))});
        // A zero length would leave at unchanged and loop forever, so the walk ends after
        // recording that field.
        if (len == 0) break;
        at += len;
    }
    return out;
}

TEST(NtsFields, RequestLayoutAndAuthenticator) {
    const Bytes uid = seq(32, 0x10), cookie = seq(100, 0x80), nonce = seq(16, 0xE0);
    auto c2s = cipher(C2S);
    ASSERT_TRUE(c2s);
    // Zero placeholders still produces one encrypted placeholder, as n below shows. One and seven
    // check the count passes through unchanged.
    for (std::size_t placeholders : {0u, 1u, 7u}) {
        SCOPED_TRACE(placeholders);
        NtsRequestParts parts;
        parts.header = sntp::build_request(0x0102030405060708ull);
        parts.unique_id = uid;
        parts.cookie = cookie;
        parts.placeholders = placeholders;
        parts.nonce = nonce;
        const Bytes req = build_nts_request(parts, *c2s);
        ASSERT_FALSE(req.empty());
        EXPECT_TRUE(std::equal(parts.header.begin(), parts.header.end(), req.begin()));

        const auto f = fields_of(req);
        ASSERT_EQ(f.size(), 3u);
        EXPECT_EQ(f[0].type, 0x0104);
        EXPECT_EQ(f[0].at, 48u);
        EXPECT_EQ(f[0].body, uid);
        EXPECT_EQ(f[1].type, 0x0204);
        EXPECT_EQ(f[1].body, cookie);
        EXPECT_EQ(f[2].type, 0x0404);
        EXPECT_EQ(f[2].at + 4 + f[2].body.size(), req.size()) << "the authenticator is last";

        // Authenticator body: nonce length 16, ciphertext length, nonce, tag || ciphertext.
        const Bytes& a = f[2].body;
        // Worked example with the 100-byte cookie. For placeholders 0 or 1, n = 1 and sealed_len =
        // 16 + 104 = 120. For placeholders 7, sealed_len = 16 + 7 × 104 = 744. The 16 is the tag.
        const std::size_t n = std::max<std::size_t>(1, placeholders);
        const std::size_t sealed_len = 16 + n * (4 + cookie.size());
        EXPECT_EQ(u16(a, 0), 16);
        EXPECT_EQ(u16(a, 2), sealed_len);
        EXPECT_EQ(Bytes(a.begin() + 4, a.begin() + 20), nonce);
        EXPECT_EQ(a.size(), 4 + 16 + sealed_len);
        // 48 header bytes, 36 for the Unique Identifier field (4 + 32), 104 for the cookie field
        // (4 + 100), then the authenticator's 4-byte header and body. For n = 1 the body is 140
        // bytes, so the request is 332 bytes.
        EXPECT_EQ(req.size(), 48 + 36 + 104 + 4 + a.size());

        // The server opens it with the client-to-server key, over all that precedes it,
        // and finds the placeholders, each the cookie's size.
        auto server = cipher(C2S);
        // The server's view of the associated data: every request byte before the authenticator
        // field, then the nonce. This is the same order build_reply uses.
        const ByteSpan ad[] = {ByteSpan(req.data(), f[2].at), nonce};
        Bytes plain;
        // The sealed part starts at body offset 20: 4 length bytes plus the 16-byte nonce. A
        // 16-byte nonce needs no padding.
        ASSERT_TRUE(server->decrypt(ad, ByteSpan(a.data() + 20, sealed_len), plain));
        const auto inner = fields_of(plain, 0);
        ASSERT_EQ(inner.size(), n);
        for (const Field& g : inner) {
            EXPECT_EQ(g.type, 0x0304);
            EXPECT_EQ(g.body, Bytes(cookie.size(), 0));
        }
        // A changed header byte no longer verifies.
        Bytes changed = req;
        // Byte 45 lies in the request's transmit timestamp, which is covered by the associated
        // data.
        changed[45] ^= 1;
        const ByteSpan bad_ad[] = {ByteSpan(changed.data(), f[2].at), nonce};
        EXPECT_FALSE(server->decrypt(bad_ad, ByteSpan(a.data() + 20, sealed_len), plain));
    }
}

// The sizes are chosen so every field needs padding. The 33-byte uid pads to 36. The 5-byte cookie
// pads to 8, then to the 12-byte minimum body a 16-byte field needs. The 17-byte nonce pads to 20.
TEST(NtsFields, RequestPaddingOfOddSizes) {
    const Bytes uid = seq(33, 1), cookie = seq(5, 2), nonce = seq(17, 3);
    auto c2s = cipher(C2S);
    NtsRequestParts parts;
    parts.unique_id = uid;
    parts.cookie = cookie;
    parts.placeholders = 2;
    parts.nonce = nonce;
    const Bytes req = build_nts_request(parts, *c2s);
    ASSERT_FALSE(req.empty());
    const auto f = fields_of(req);
    ASSERT_EQ(f.size(), 3u);
    // Every field is a multiple of 4 and at least 16 bytes; bodies are zero-padded.
    EXPECT_EQ(f[0].body.size(), 36u);
    EXPECT_EQ(f[1].body.size(), 12u);
    EXPECT_EQ(Bytes(f[1].body.begin() + 5, f[1].body.end()), Bytes(7, 0));
    const Bytes& a = f[2].body;
    EXPECT_EQ(u16(a, 0), 17);
    // The nonce ends at body offset 4 + 17 = 21, so bytes 21..23 are the zero padding.
    EXPECT_EQ(Bytes(a.begin() + 4 + 17, a.begin() + 24), Bytes(3, 0)) << "nonce padded to 4";
    // Each field's total length, body plus its 4-byte header, is a multiple of 4.
    for (const Field& g : f) EXPECT_EQ((g.body.size() + 4) % 4, 0u);
}

TEST(NtsFields, RequestRefusesBadParts) {
    auto c2s = cipher(C2S);
    const Bytes uid = seq(32, 1), cookie = seq(64, 2), nonce = seq(16, 3);
    auto parts = [&] {
        NtsRequestParts p;
        p.unique_id = uid;
        p.cookie = cookie;
        p.placeholders = 1;
        p.nonce = nonce;
        return p;
    };
    // The refused sizes sit next to the accepted base parts: a 31-byte uid against 32, a 15-byte
    // nonce against 16, and a 513-byte cookie against 64. A placeholder count of 8 is refused
    // where 1 passes.
    const Bytes short_uid(31, 1), short_nonce(15, 1), huge_cookie(513, 1);
    NtsRequestParts p = parts();
    p.unique_id = short_uid;
    EXPECT_TRUE(build_nts_request(p, *c2s).empty());
    p = parts();
    p.nonce = short_nonce;
    EXPECT_TRUE(build_nts_request(p, *c2s).empty());
    p = parts();
    p.cookie = {};
    EXPECT_TRUE(build_nts_request(p, *c2s).empty());
    p = parts();
    p.cookie = huge_cookie;
    EXPECT_TRUE(build_nts_request(p, *c2s).empty());
    p = parts();
    p.placeholders = 8;
    EXPECT_TRUE(build_nts_request(p, *c2s).empty());
    // A cipher that was created but never given a key must also make the build return empty.
    auto keyless = SivCipher::create();
    EXPECT_TRUE(build_nts_request(parts(), *keyless).empty());
    // The untouched parts still build, so each refusal above comes from its single edit.
    EXPECT_FALSE(build_nts_request(parts(), *c2s).empty());
}

// For 1, 3 and 8 cookies, the cookies sealed by build_reply come back in the same order.
TEST(NtsFields, ReplyBuildThenCheck) {
    const Bytes uid = seq(32, 0x10);
    auto s2c = cipher(S2C);
    for (std::size_t count : {1u, 3u, 8u}) {
        ReplyPlan plan;
        plan.unique_id = uid;
        for (std::size_t i = 0; i < count; ++i) plan.cookies.push_back(Bytes(100, std::uint8_t(i + 1)));
        const Bytes reply = build_reply(plan);
        const NtsReplyCheck r = check_nts_reply(reply.data(), reply.size(), uid, *s2c);
        ASSERT_EQ(r.status, NtsReplyStatus::Ok) << count;
        EXPECT_EQ(r.cookies, plan.cookies);
    }
    // Cookies beyond eight are not kept; fields after the authenticator are ignored.
    ReplyPlan plan;
    plan.unique_id = uid;
    // Ten 12-byte cookies, numbered 0..9. Only the first eight are kept, so the last one returned
    // is cookie 7. The 0xEE cookie added after the authenticator must not appear.
    for (int i = 0; i < 10; ++i) plan.cookies.push_back(Bytes(12, std::uint8_t(i)));
    Bytes reply = build_reply(plan);
    add_ext_field(reply, ext_field::NTS_COOKIE, Bytes(12, 0xEE));
    const NtsReplyCheck r = check_nts_reply(reply.data(), reply.size(), uid, *s2c);
    ASSERT_EQ(r.status, NtsReplyStatus::Ok);
    ASSERT_EQ(r.cookies.size(), 8u);
    EXPECT_EQ(r.cookies.back(), Bytes(12, 7));
}

TEST(NtsFields, ReplyRefusals) {
    const Bytes uid = seq(32, 0x10), other = seq(32, 0x11);
    auto s2c = cipher(S2C);
    ReplyPlan base;
    base.unique_id = uid;
    base.cookies = {Bytes(100, 7)};
    const Bytes good = build_reply(base);
    // The authenticator field starts after the 48-byte header and the 36-byte Unique Identifier
    // field.
    const std::size_t auth_at = 48 + 36;

    auto changed = [&](std::size_t at) {
        Bytes b = good;
        b[at] ^= 0x01;
        return b;
    };
    auto with = [&](auto edit) {
        ReplyPlan p = base;
        edit(p);
        return build_reply(p);
    };
    // Offsets used below: auth_at + 8 is the first nonce byte (4-byte field header plus 4 length
    // bytes), and auth_at + 24 is the first tag byte. 48 + 4 + 31 is the uid's last byte.
    // b[48+2]/b[48+3] are the uid field's length: 37 is unaligned, 12 is under 16, and 0x4024 runs
    // past the end. b[auth_at+4] = 0x10 makes the nonce length 0x1010. The last case has two
    // Unique Identifier fields and no authenticator, and is Malformed rather than NoAuthenticator.
    struct Case {
        const char* why;
        Bytes reply;
        NtsReplyStatus status;
    } cases[] = {
        {"transmit time changed", changed(47), NtsReplyStatus::Failed},
        {"stratum changed", changed(1), NtsReplyStatus::Failed},
        {"nonce changed", changed(auth_at + 8), NtsReplyStatus::Failed},
        {"tag changed", changed(auth_at + 4 + 4 + 16), NtsReplyStatus::Failed},
        {"ciphertext changed", changed(good.size() - 1), NtsReplyStatus::Failed},
        {"other key", with([](ReplyPlan& p) { p.key = C2S; }), NtsReplyStatus::Failed},
        {"other unique id", with([&](ReplyPlan& p) { p.unique_id = other; }), NtsReplyStatus::OtherUniqueId},
        {"unique id cut short", with([&](ReplyPlan& p) { p.unique_id = seq(28, 0x10); }),
         NtsReplyStatus::OtherUniqueId},
        {"unique id changed", changed(48 + 4 + 31), NtsReplyStatus::OtherUniqueId},
        {"no authenticator", with([](ReplyPlan& p) { p.authenticator = false; }), NtsReplyStatus::NoAuthenticator},
        {"header only", Bytes(good.begin(), good.begin() + 48), NtsReplyStatus::OtherUniqueId},
        {"short header", Bytes(good.begin(), good.begin() + 47), NtsReplyStatus::Malformed},
        {"cut in the authenticator", Bytes(good.begin(), good.end() - 4), NtsReplyStatus::Malformed},
        {"trailing bytes", [&] { Bytes b = good; b.insert(b.end(), {0, 0, 0}); return b; }(),
         NtsReplyStatus::Malformed},
        {"field length not a multiple of 4", [&] { Bytes b = good; b[48 + 3] = 37; return b; }(),
         NtsReplyStatus::Malformed},
        {"field length below 16", [&] { Bytes b = good; b[48 + 2] = 0; b[48 + 3] = 12; return b; }(),
         NtsReplyStatus::Malformed},
        {"field length past the end", [&] { Bytes b = good; b[48 + 2] = 0x40; return b; }(),
         NtsReplyStatus::Malformed},
        {"nonce length past the body", [&] { Bytes b = good; b[auth_at + 4] = 0x10; return b; }(),
         NtsReplyStatus::Failed},
        {"ciphertext shorter than a tag", [&] { Bytes b = good; b[auth_at + 6] = 0; b[auth_at + 7] = 15; return b; }(),
         NtsReplyStatus::Failed},
        {"two unique ids", [&] { Bytes b(good.begin(), good.begin() + auth_at);
                                 add_ext_field(b, ext_field::UNIQUE_IDENTIFIER, uid); return b; }(),
         NtsReplyStatus::Malformed},
    };
    // Every refusal must also hand back no cookies.
    for (const Case& c : cases) {
        const NtsReplyCheck r = check_nts_reply(c.reply.data(), c.reply.size(), uid, *s2c);
        EXPECT_EQ(int(r.status), int(c.status)) << c.why;
        EXPECT_TRUE(r.cookies.empty()) << c.why;
    }
    // The unedited reply passes, so each case fails only through its own change.
    EXPECT_EQ(int(check_nts_reply(good.data(), good.size(), uid, *s2c).status), int(NtsReplyStatus::Ok));
}

// A stratum-0 reply with refid "NTSN" and no authenticator reads as a NAK only when its Unique
// Identifier matches. With another uid the status is OtherUniqueId. Another kiss code, "RATE", is
// simply unauthenticated.
TEST(NtsFields, KissNtsn) {
    const Bytes uid = seq(32, 0x10);
    auto s2c = cipher(S2C);
    ReplyPlan nak;
    nak.unique_id = uid;
    nak.authenticator = false;
    nak.stratum = 0;
    nak.refid = "NTSN";
    const Bytes reply = build_reply(nak);
    EXPECT_TRUE(is_ntsn_kiss(reply.data(), reply.size()));
    EXPECT_EQ(int(check_nts_reply(reply.data(), reply.size(), uid, *s2c).status), int(NtsReplyStatus::NtsNak));
    // A NAK for another request is not ours to act on.
    EXPECT_EQ(int(check_nts_reply(reply.data(), reply.size(), seq(32, 0x11), *s2c).status),
              int(NtsReplyStatus::OtherUniqueId));
    ReplyPlan rate = nak;
    rate.refid = "RATE";
    const Bytes other_kiss = build_reply(rate);
    EXPECT_FALSE(is_ntsn_kiss(other_kiss.data(), other_kiss.size()));
    EXPECT_EQ(int(check_nts_reply(other_kiss.data(), other_kiss.size(), uid, *s2c).status),
              int(NtsReplyStatus::NoAuthenticator));
    ReplyPlan stratum2 = nak;
    stratum2.stratum = 2;
    const Bytes not_kiss = build_reply(stratum2);
    EXPECT_FALSE(is_ntsn_kiss(not_kiss.data(), not_kiss.size()));
    // A 47-byte prefix, shorter than a header, is never a kiss.
    EXPECT_FALSE(is_ntsn_kiss(reply.data(), 47));
}

TEST(NtsFields, FailureTexts) {
    // Failed and Malformed share one text.
    EXPECT_EQ(nts_reply_text(NtsReplyStatus::Failed), "reply failed authentication");
    EXPECT_EQ(nts_reply_text(NtsReplyStatus::Malformed), "reply failed authentication");
    EXPECT_EQ(nts_reply_text(NtsReplyStatus::OtherUniqueId), "reply does not match the request");
    EXPECT_EQ(nts_reply_text(NtsReplyStatus::NoAuthenticator), "reply is not authenticated");
    EXPECT_EQ(nts_reply_text(NtsReplyStatus::NtsNak), "server refused NTS (NTSN)");
}

}  // namespace
}  // namespace hr::nts
