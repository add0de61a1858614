// From the typed server text to the addresses to ask, without sending or
// resolving anything. Documentation addresses here are only ever parsed.
#include <gtest/gtest.h>

#include "ntp/server_text.h"

namespace hr::sntp {
namespace {

using Kind = AddressPlan::Kind;

// Wraps platform::ipv4_address so the table rows stay short.
platform::SocketAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint16_t port) {
    return platform::ipv4_address(a, b, c, d, port);
}

// Sets only the v6 flag, the bytes and the port; any other field keeps its default, so equality
// with parsed addresses depends on the parser leaving those fields at their defaults too.
platform::SocketAddress v6(std::array<std::uint8_t, 16> ip, std::uint16_t port) {
    platform::SocketAddress s;
    s.v6 = true;
    s.ip = ip;
    s.port = port;
    return s;
}

// DOC6 is what "2001:db8::1" parses to and LOOP6 is what "::1" parses to, as the rows below and
// the Ipv6Forms test show.
const std::array<std::uint8_t, 16> DOC6{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
const std::array<std::uint8_t, 16> LOOP6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// Each row fills only the fields its kind uses. Text without a port gets 123. Ports 0 to 65535 are
// accepted, and a bad port fails with "cannot find" plus the trimmed text. Brackets around an IPv4
// literal are stripped only when no port follows; with a port the bracketed text is handed to the
// resolver as a name.
TEST(SntpServerText, AddressPlan) {
    struct Case {
        std::string text;
        Kind kind;
        platform::SocketAddress address;  // Literal
        std::string host;                 // Resolve
        std::uint16_t port;               // Resolve
        std::string error;                // Fail
    } cases[] = {
        {"192.0.2.10", Kind::Literal, v4(192, 0, 2, 10, 123), {}, 0, {}},
        {"  192.0.2.10\t\n", Kind::Literal, v4(192, 0, 2, 10, 123), {}, 0, {}},
        {"[192.0.2.10]", Kind::Literal, v4(192, 0, 2, 10, 123), {}, 0, {}},
        {"[[192.0.2.10]]", Kind::Literal, v4(192, 0, 2, 10, 123), {}, 0, {}},
        {"\xC2\xA0" "192.0.2.10\xE3\x80\x80", Kind::Literal, v4(192, 0, 2, 10, 123), {}, 0, {}},  // NBSP, ideographic space
        {"\xE2\x80\x83" "192.0.2.10\xE2\x80\xA8", Kind::Literal, v4(192, 0, 2, 10, 123), {}, 0, {}},  // em space, line sep.
        {"2001:db8::1", Kind::Literal, v6(DOC6, 123), {}, 0, {}},
        {" [2001:db8::1] ", Kind::Literal, v6(DOC6, 123), {}, 0, {}},
        {"::1", Kind::Literal, v6(LOOP6, 123), {}, 0, {}},
        {"192.0.2.10:5123", Kind::Literal, v4(192, 0, 2, 10, 5123), {}, 0, {}},
        {"[2001:db8::1]:5123", Kind::Literal, v6(DOC6, 5123), {}, 0, {}},
        {"[::1]:0", Kind::Literal, v6(LOOP6, 0), {}, 0, {}},
        {"192.0.2.10:65535", Kind::Literal, v4(192, 0, 2, 10, 65535), {}, 0, {}},
        {"localhost", Kind::Resolve, {}, "localhost", 123, {}},
        {"localhost:123", Kind::Resolve, {}, "localhost", 123, {}},
        {" localhost:4123 ", Kind::Resolve, {}, "localhost", 4123, {}},
        {"ntp.example.invalid", Kind::Resolve, {}, "ntp.example.invalid", 123, {}},
        {"[localhost]", Kind::Resolve, {}, "[localhost]", 123, {}},
        // Leading zeros, out-of-range parts and short forms are not literal addresses.
        {"192.0.2.010", Kind::Resolve, {}, "192.0.2.010", 123, {}},
        {"01.2.3.4", Kind::Resolve, {}, "01.2.3.4", 123, {}},
        {"256.1.1.1", Kind::Resolve, {}, "256.1.1.1", 123, {}},
        {"192.0.2", Kind::Resolve, {}, "192.0.2", 123, {}},
        {"192.0.2.010:123", Kind::Resolve, {}, "192.0.2.010", 123, {}},
        {"[192.0.2.10]:5123", Kind::Resolve, {}, "[192.0.2.10]", 5123, {}},  // brackets are for IPv6 only
        {"", Kind::Fail, {}, {}, 0, "no server set"},
        {" \t\r\n", Kind::Fail, {}, {}, 0, "no server set"},
        {"\xE2\x80\x83\xC2\x85", Kind::Fail, {}, {}, 0, "no server set"},
        {"localhost:ntp", Kind::Fail, {}, {}, 0, "cannot find localhost:ntp"},
        {"  localhost:65536 ", Kind::Fail, {}, {}, 0, "cannot find localhost:65536"},
        {"localhost:", Kind::Fail, {}, {}, 0, "cannot find localhost:"},
        {"localhost:-1", Kind::Fail, {}, {}, 0, "cannot find localhost:-1"},
        {":123", Kind::Fail, {}, {}, 0, "cannot find :123"},
        {"[::1]:abc", Kind::Fail, {}, {}, 0, "cannot find [::1]:abc"},
        {"192.0.2.10:99999", Kind::Fail, {}, {}, 0, "cannot find 192.0.2.10:99999"},
    };
    for (const Case& c : cases) {
        const AddressPlan p = plan_addresses(c.text);
        // ASSERT returns from the whole test, so a wrong kind skips every later row. Casting to
        // int lets gtest print both kinds, and the message adds the text and the plan's error.
        ASSERT_EQ(int(p.kind), int(c.kind)) << "'" << c.text << "' " << p.error;
        // Only the fields that belong to the expected kind are compared; the others may hold
        // anything.
        switch (c.kind) {
            case Kind::Literal: EXPECT_EQ(p.address, c.address) << c.text; break;
            case Kind::Resolve:
                EXPECT_EQ(p.host, c.host) << c.text;
                EXPECT_EQ(p.port, c.port) << c.text;
                break;
            case Kind::Fail: EXPECT_EQ(p.error, c.error) << c.text; break;
        }
    }
}

TEST(SntpServerText, Trim) {
    // Both ASCII white space and multi-byte UTF-8 spaces are stripped from each end, while the
    // space inside the text stays.
    EXPECT_EQ(trim_unicode_space("\t a b \n"), "a b");
    EXPECT_EQ(trim_unicode_space("\xE3\x80\x80x\xE2\x80\x8A"), "x");
    // Zero-width space is not white space; broken UTF-8 is not either.
    EXPECT_EQ(trim_unicode_space("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");
    EXPECT_EQ(trim_unicode_space(" \xFF "), "\xFF");
    // In UTF-8 the NBSP is the two bytes C2 A0, so a lone A0 byte is left in place.
    EXPECT_EQ(trim_unicode_space(" \xA0"), "\xA0") << "a lone continuation byte is no NBSP";
    EXPECT_EQ(trim_unicode_space("   "), "");
}

// Valid forms include "::" compression at either end and a dotted IPv4 tail that takes the last 32
// bits. Invalid are groups of more than four hex digits, two "::", too few or too many groups,
// leading zeros in the IPv4 part, and a "%" zone suffix.
TEST(SntpServerText, Ipv6Forms) {
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"::", true},
        {"::1", true},
        {"1::", true},
        {"1:2:3:4:5:6:7:8", true},
        {"1:2:3:4:5:6:7::", true},
        {"::2:3:4:5:6:7:8", true},
        {"FE80::abcd:1", true},
        {"::ffff:192.0.2.1", true},
        {"1:2:3:4:5:6:192.0.2.1", true},
        {"", false},
        {":", false},
        {":::", false},
        {"1:2:3:4:5:6:7", false},
        {"1:2:3:4:5:6:7:8:9", false},
        {"1:2:3:4:5:6:7:8::", false},
        {"12345::", false},
        {"1::2::3", false},
        {"1:", false},
        {":1", false},
        {"g::1", false},
        {"::192.0.2.01", false},
        {"1:2:3:4:5:6:7:192.0.2.1", false},
        {"::1.2.3.4:1", false},
        {"fe80::1%1", false},
    };
    // Only acceptance is checked here; the byte values are checked below.
    for (const Case& c : cases) EXPECT_EQ(parse_ipv6(c.text).has_value(), c.valid) << c.text;

    const auto mapped = parse_ipv6("::ffff:192.0.2.1");
    ASSERT_TRUE(mapped);
    const std::array<std::uint8_t, 16> want{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 1};
    EXPECT_EQ(*mapped, want);
    // Hex digits are read regardless of case, and an explicit zero group parses the same as an
    // omitted one.
    EXPECT_EQ(*parse_ipv6("2001:DB8:0::1"), DOC6);
}

// The scheme is matched without regard to case and after trimming. Without a port the key-exchange
// port is 4460. IPv6 hosts lose their brackets in host. The literal field is set only when the
// host is itself a literal address; otherwise it stays empty and the host is kept as a name.
TEST(SntpServerText, NtsServers) {
    struct Case {
        std::string text;
        std::string host;
        std::uint16_t port;
        std::optional<platform::SocketAddress> literal;
    } cases[] = {
        {"nts://localhost", "localhost", 4460, std::nullopt},
        {"  nts://localhost:4461\t", "localhost", 4461, std::nullopt},
        {"NTS://time.example.net", "time.example.net", 4460, std::nullopt},
        {"nts://192.0.2.10", "192.0.2.10", 4460, v4(192, 0, 2, 10, 4460)},
        {"nts://192.0.2.10:1", "192.0.2.10", 1, v4(192, 0, 2, 10, 1)},
        {"nts://[2001:db8::1]", "2001:db8::1", 4460, v6(DOC6, 4460)},
        {"nts://[::1]:65535", "::1", 65535, v6(LOOP6, 65535)},
        {"nts://192.0.2.010", "192.0.2.010", 4460, std::nullopt},  // not a literal: a name, as today
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(is_nts_text(c.text)) << c.text;
        const auto n = parse_nts_server(c.text);
        ASSERT_TRUE(n) << c.text;
        EXPECT_EQ(n->host, c.host) << c.text;
        EXPECT_EQ(n->ke_port, c.port) << c.text;
        EXPECT_EQ(n->literal, c.literal) << c.text;
    }
    // Each of these still counts as NTS text, yet parsing fails. Port 0 is rejected here, unlike
    // the plain plan. An unbracketed IPv6 host is rejected, and so are a bracketed IPv4 host and a
    // path, user part, space, leading hyphen or non-ASCII letter in the host.
    for (const char* bad : {"nts://", "nts://:4460", "nts://host:", "nts://host:0", "nts://host:65536",
                            "nts://host:x", "nts://[::1", "nts://[::1]x", "nts://[192.0.2.1]", "nts://::1",
                            "nts://2001:db8::1", "nts://host/path", "nts://user@host", "nts://ho st",
                            "nts://-host", "nts://h\xC3\xA9"}) {
        EXPECT_TRUE(is_nts_text(bad)) << bad;
        EXPECT_FALSE(parse_nts_server(bad)) << bad;
    }
    // Other texts are not NTS and keep their plain meaning.
    for (const char* plain : {"localhost", "nts:/localhost", "nts:localhost", "ntp://localhost", " nts:", ""}) {
        EXPECT_FALSE(is_nts_text(plain)) << plain;
        EXPECT_FALSE(parse_nts_server(plain)) << plain;
    }
    // The plain plan never asks for an "nts://" text, well-formed or not.
    const std::pair<const char*, const char*> never_plain[] = {
        {"nts://localhost", "NTS is not available here"},
        {" NTS://localhost:4461 ", "NTS is not available here"},
        {"nts://localhost:4460:123", "malformed NTS server (nts://HOST or nts://HOST:PORT)"},
        {"nts://user@localhost:123", "malformed NTS server (nts://HOST or nts://HOST:PORT)"},
    };
    // The error depends on whether parse_nts_server accepts the text: a well-formed one gets "not
    // available", a malformed one gets the format hint.
    for (const auto& [text, error] : never_plain) {
        const AddressPlan p = plan_addresses(text);
        EXPECT_EQ(p.kind, Kind::Fail) << text;
        EXPECT_EQ(p.error, error) << text;
    }
}

}  // namespace
}  // namespace hr::sntp
