/*
 * Builds the NTS extension fields of a client request and checks those of a reply, working only on
 * byte buffers. build_nts_request appends the Unique Identifier and Cookie fields to the header,
 * seals the Cookie Placeholders with the client-to-server cipher and ends with an Authenticator
 * over everything before it. check_nts_reply walks the reply's fields, matches the identifier,
 * spots an NTSN kiss, then opens the authenticator with the server-to-client cipher and keeps the
 * Cookie fields inside.
 */
#include "ntp/nts_fields.h"

#include <algorithm>
#include <optional>

#include "ntp/nts_records.h"

namespace hr::nts {

namespace {

constexpr std::size_t HEADER_SIZE = 48;
constexpr std::size_t MAX_UNIQUE_ID_SIZE = 256;
constexpr std::size_t MAX_NONCE_SIZE = 64;
// One fewer than MAX_KE_COOKIES; a request asking for more placeholders gets an empty result.
constexpr std::size_t MAX_PLACEHOLDERS = MAX_KE_COOKIES - 1;

std::uint16_t read_u16(const std::uint8_t* p) { return std::uint16_t((p[0] << 8) | p[1]); }

void put_u16(std::vector<std::uint8_t>& out, std::size_t v) {
    out.push_back(std::uint8_t(v >> 8));
    out.push_back(std::uint8_t(v));
}

std::size_t padded4(std::size_t n) { return (n + 3) & ~std::size_t(3); }

struct Field {
    std::uint16_t type = 0;
    std::size_t offset = 0;  // of the field header
    std::size_t length = 0;  // whole field
    ByteSpan body;
};

// The field at offset: at least MIN_EXT_FIELD_SIZE bytes, a multiple of 4,
// inside size.
bool read_field(const std::uint8_t* data, std::size_t size, std::size_t offset, Field& f) {
    if (offset > size || size - offset < EXT_FIELD_HEADER_SIZE) return false;
    const std::size_t len = read_u16(data + offset + 2);
    // A field must be at least MIN_EXT_FIELD_SIZE bytes, a multiple of 4 and end inside the
    // buffer; any other length stops the walk.
    if (len < MIN_EXT_FIELD_SIZE || len % 4 != 0 || len > size - offset) return false;
    f.type = read_u16(data + offset);
    f.offset = offset;
    f.length = len;
    f.body = ByteSpan(data + offset + EXT_FIELD_HEADER_SIZE, len - EXT_FIELD_HEADER_SIZE);
    return true;
}

// The body is the identifier followed only by zero padding.
bool same_unique_id(ByteSpan body, ByteSpan id) {
    // The padding after the identifier is under 4 bytes, so a 32-byte identifier matches bodies of
    // 32 to 35 bytes; an empty identifier never matches.
    if (body.size() < id.size() || body.size() - id.size() >= 4 || id.empty()) return false;
    if (!std::equal(id.begin(), id.end(), body.begin())) return false;
    return std::all_of(body.begin() + std::ptrdiff_t(id.size()), body.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace

bool add_ext_field(std::vector<std::uint8_t>& out, std::uint16_t type, ByteSpan body, std::size_t min_size) {
    // Example: a 32-byte body gives 4 + 32 = 36 bytes, while an empty body is padded up to
    // min_size, 16 by default.
    const std::size_t len = std::max(padded4(EXT_FIELD_HEADER_SIZE + body.size()), padded4(min_size));
    // Checked before anything is appended, so a field too long for the 16-bit length leaves out
    // untouched.
    if (len > 0xFFFF) return false;
    put_u16(out, type);
    put_u16(out, len);
    out.insert(out.end(), body.begin(), body.end());
    out.resize(out.size() + len - EXT_FIELD_HEADER_SIZE - body.size(), 0);
    return true;
}

std::vector<std::uint8_t> build_nts_request(const NtsRequestParts& parts, SivCipher& c2s) {
    if (parts.unique_id.size() < UNIQUE_ID_SIZE || parts.unique_id.size() > MAX_UNIQUE_ID_SIZE) return {};
    if (parts.cookie.empty() || parts.cookie.size() > MAX_COOKIE_SIZE) return {};
    if (parts.nonce.size() < NTS_NONCE_SIZE || parts.nonce.size() > MAX_NONCE_SIZE) return {};
    if (parts.placeholders > MAX_PLACEHOLDERS) return {};

    std::vector<std::uint8_t> p(parts.header.begin(), parts.header.end());
    add_ext_field(p, ext_field::UNIQUE_IDENTIFIER, parts.unique_id);
    add_ext_field(p, ext_field::NTS_COOKIE, parts.cookie);

    // The placeholders travel encrypted; there is always at least one, since
    // OpenSSL 3.0's AES-SIV cannot seal an empty plaintext.
    std::vector<std::uint8_t> plain;
    // Every placeholder body is a run of zeros as long as the cookie sent; with placeholders 0 the
    // loop still writes one.
    const std::vector<std::uint8_t> zeros(parts.cookie.size(), 0);
    for (std::size_t i = 0; i < std::max<std::size_t>(1, parts.placeholders); ++i)
        add_ext_field(plain, ext_field::COOKIE_PLACEHOLDER, zeros);

    const ByteSpan ad(p.data(), p.size());
    const ByteSpan associated[] = {ad, parts.nonce};
    std::vector<std::uint8_t> sealed;
    if (!c2s.encrypt(associated, plain, sealed)) return {};

    std::vector<std::uint8_t> body;
    // Authenticator body: nonce length, ciphertext length, the nonce padded to 4 bytes, then the
    // ciphertext padded likewise; check_nts_reply reads the same layout.
    put_u16(body, parts.nonce.size());
    put_u16(body, sealed.size());
    body.insert(body.end(), parts.nonce.begin(), parts.nonce.end());
    body.resize(padded4(body.size()), 0);
    body.insert(body.end(), sealed.begin(), sealed.end());
    body.resize(padded4(body.size()), 0);
    if (!add_ext_field(p, ext_field::AUTHENTICATOR, body)) return {};
    return p;
}

NtsReplyCheck check_nts_reply(const std::uint8_t* data, std::size_t size, ByteSpan unique_id, SivCipher& s2c) {
    NtsReplyCheck r;
    if (data == nullptr || size < HEADER_SIZE) return r;  // Malformed

    bool uid_seen = false, uid_ok = false;
    std::optional<Field> auth;
    // Any field that read_field rejects returns r while its status is still Malformed.
    for (std::size_t offset = HEADER_SIZE; offset < size;) {
        Field f;
        if (!read_field(data, size, offset, f)) return r;
        if (auth) {
            // Fields after the authenticator must be well formed, but are not used.
        } else if (f.type == ext_field::UNIQUE_IDENTIFIER) {
            // A second Unique Identifier makes the whole reply Malformed.
            if (uid_seen) return r;
            uid_seen = true;
            uid_ok = same_unique_id(f.body, unique_id);
        } else if (f.type == ext_field::AUTHENTICATOR) {
            auth = f;
        }
        offset += f.length;
    }

    // The identifier is checked before the kiss code, so an NTSN counts only when it echoes this
    // request's identifier.
    if (!uid_ok) {
        r.status = NtsReplyStatus::OtherUniqueId;
        return r;
    }
    if (is_ntsn_kiss(data, size)) {
        r.status = NtsReplyStatus::NtsNak;
        return r;
    }
    if (!auth) {
        r.status = NtsReplyStatus::NoAuthenticator;
        return r;
    }

    // From here on every early return reports Failed.
    r.status = NtsReplyStatus::Failed;
    const ByteSpan body = auth->body;
    if (body.size() < 4) return r;
    const std::size_t nonce_len = read_u16(body.data()), sealed_len = read_u16(body.data() + 2);
    if (nonce_len == 0 || sealed_len < SIV_TAG_SIZE) return r;
    // Both padded parts must fit after the 4-byte length prefix: a 16-byte nonce and 40-byte
    // ciphertext need a body of at least 60 bytes.
    if (padded4(nonce_len) + padded4(sealed_len) > body.size() - 4) return r;
    const ByteSpan nonce = body.subspan(4, nonce_len);
    const ByteSpan sealed = body.subspan(4 + padded4(nonce_len), sealed_len);
    // The associated data is every byte before the authenticator's header, plus the nonce, as on
    // the request side.
    const ByteSpan associated[] = {ByteSpan(data, auth->offset), nonce};
    std::vector<std::uint8_t> plain;
    if (!s2c.decrypt(associated, sealed, plain)) return r;

    std::vector<std::vector<std::uint8_t>> cookies;
    // A malformed field inside the decrypted part fails the reply; only Cookie fields within
    // MAX_COOKIE_SIZE are kept, and at most MAX_KE_COOKIES of them.
    for (std::size_t offset = 0; offset < plain.size();) {
        Field f;
        if (!read_field(plain.data(), plain.size(), offset, f)) return r;
        if (f.type == ext_field::NTS_COOKIE && f.body.size() <= MAX_COOKIE_SIZE && cookies.size() < MAX_KE_COOKIES)
            cookies.emplace_back(f.body.begin(), f.body.end());
        offset += f.length;
    }
    r.status = NtsReplyStatus::Ok;
    r.cookies = std::move(cookies);
    return r;
}

std::string nts_reply_text(NtsReplyStatus status) {
    switch (status) {
        case NtsReplyStatus::Ok: return {};
        case NtsReplyStatus::Malformed:
        case NtsReplyStatus::Failed: return "reply failed authentication";
        case NtsReplyStatus::OtherUniqueId: return "reply does not match the request";
        case NtsReplyStatus::NoAuthenticator: return "reply is not authenticated";
        case NtsReplyStatus::NtsNak: return "server refused NTS (NTSN)";
    }
    return "reply failed authentication";
}

bool is_ntsn_kiss(const std::uint8_t* data, std::size_t size) {
    if (data == nullptr || size < HEADER_SIZE) return false;
    // The low three bits of the first byte are the mode, byte 1 the stratum and bytes 12 to 15 the
    // kiss code.
    return (data[0] & 0x07) == 4 && data[1] == 0 && data[12] == 'N' && data[13] == 'T' && data[14] == 'S' &&
           data[15] == 'N';
}

}  // namespace hr::nts
