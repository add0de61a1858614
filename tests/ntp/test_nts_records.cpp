// NTS key-exchange records: the request bytes, finding the end of a message
// in a stream, and the checks on a server's response.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ntp/nts_records.h"

namespace hr::nts {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One record written out by hand: type (with the critical bit), length, body.
Bytes rec(std::uint16_t type_with_bit, Bytes body) {
    // The four header bytes are big-endian: the type with bit 15 as the critical flag, then the
    // body length. For example, rec(0x8004, {0, 15}) gives 80 04 00 02 00 0F. The body follows
    // unchanged.
    Bytes out{std::uint8_t(type_with_bit >> 8), std::uint8_t(type_with_bit), std::uint8_t(body.size() >> 8),
              std::uint8_t(body.size())};
    for (std::uint8_t b : body) out.push_back(b);
    return out;
}

// Joins the parts in the order given, so a whole message can be written as a list of the named
// records below.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Takes the characters without a terminating NUL, so the record length is exactly the text length.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Reusable records: a critical Next Protocol with protocol 0 and a critical AEAD with algorithm
// 15. Then two non-critical New Cookie records of 5 and 100 bytes, and a critical End of Message
// with an empty body.
const Bytes NPN = rec(0x8001, {0, 0});
const Bytes AEAD = rec(0x8004, {0, 15});
const Bytes COOKIE_A = rec(0x0005, {0xA1, 0xA2, 0xA3, 0xA4, 0xA5});
const Bytes COOKIE_B = rec(0x0005, Bytes(100, 0xB0));
const Bytes EOM = rec(0x8000, {});

// The request must be exactly these 16 bytes. check_ke_message must also call them one complete
// message of all 16 bytes, so the builder and the stream scanner agree on the framing.
TEST(NtsRecords, RequestBytes) {
    const Bytes expected{0x80, 0x01, 0x00, 0x02, 0x00, 0x00,   // Next Protocol: NTPv4
                         0x80, 0x04, 0x00, 0x02, 0x00, 0x0F,   // AEAD: 15
                         0x80, 0x00, 0x00, 0x00};              // End of Message
    EXPECT_EQ(build_ke_request(), expected);
    const KeMessageProgress p = check_ke_message(expected.data(), expected.size());
    EXPECT_EQ(p.state, KeMessageProgress::State::Complete);
    EXPECT_EQ(p.length, expected.size());
}

// The two five-byte contexts differ only in the last byte: 0 for client-to-server keys and 1 for
// server-to-client keys.
TEST(NtsRecords, ExporterContexts) {
    EXPECT_STREQ(NTS_EXPORTER_LABEL, "EXPORTER-network-time-security");
    EXPECT_EQ(NTS_C2S_CONTEXT, (std::array<std::uint8_t, 5>{0, 0, 0, 15, 0}));
    EXPECT_EQ(NTS_S2C_CONTEXT, (std::array<std::uint8_t, 5>{0, 0, 0, 15, 1}));
}

// The message is built through add_ke_record, not rec, so the critical bit and the lengths come
// from the code under test. The parser must keep the two cookies in order of arrival, even though
// other records stand between them.
TEST(NtsRecords, BuildThenParse) {
    Bytes msg;
    const std::uint8_t proto[] = {0, 0}, aead[] = {0, 15}, port[] = {0x12, 0x34};
    const std::string host = "ntp2.example.net";
    const Bytes cookie1(64, 0x11), cookie2(72, 0x22);
    ASSERT_TRUE(add_ke_record(msg, true, ke_record::NEXT_PROTOCOL, proto, 2));
    ASSERT_TRUE(add_ke_record(msg, false, ke_record::AEAD_ALGORITHM, aead, 2));
    ASSERT_TRUE(add_ke_record(msg, false, ke_record::NEW_COOKIE, cookie1.data(), cookie1.size()));
    ASSERT_TRUE(add_ke_record(msg, true, ke_record::NTPV4_SERVER, reinterpret_cast<const std::uint8_t*>(host.data()),
                              host.size()));
    ASSERT_TRUE(add_ke_record(msg, false, ke_record::NTPV4_PORT, port, 2));
    ASSERT_TRUE(add_ke_record(msg, false, 0x1234, cookie1.data(), 3));  // unknown, not critical: ignored
    ASSERT_TRUE(add_ke_record(msg, false, ke_record::NEW_COOKIE, cookie2.data(), cookie2.size()));
    ASSERT_TRUE(add_ke_record(msg, true, ke_record::END_OF_MESSAGE, nullptr, 0));

    // The port bytes 12 34 are read big-endian, which gives 0x1234. The server name is returned as
    // the text of its record body.
    const KeResponse r = parse_ke_response(msg.data(), msg.size());
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.cookies, (std::vector<Bytes>{cookie1, cookie2}));
    EXPECT_EQ(r.server, host);
    EXPECT_EQ(r.port, 0x1234);

    // Without the optional records there is no server and no port.
    const Bytes bare = cat({NPN, AEAD, COOKIE_A, EOM});
    const KeResponse b = parse_ke_response(bare.data(), bare.size());
    ASSERT_TRUE(b.ok()) << b.error;
    EXPECT_EQ(b.cookies, (std::vector<Bytes>{{0xA1, 0xA2, 0xA3, 0xA4, 0xA5}}));
    // Server and port are optional results: they stay empty when their records are absent, not
    // zero or an empty string.
    EXPECT_FALSE(b.server);
    EXPECT_FALSE(b.port);
}

// Both calls fail. A 65536-byte body does not fit the 16-bit length field. 0x8005 already has bit
// 15 set in the type, where criticality is meant to come from the separate flag. Each failed call
// leaves the buffer as it was ({9}). 65535 is the largest body accepted, so the size is 1 existing
// byte + 4 header bytes + 65535.
TEST(NtsRecords, AddRecordRefusesWhatCannotBeWritten) {
    Bytes out{9};
    const Bytes big(65536, 0);
    EXPECT_FALSE(add_ke_record(out, false, ke_record::NEW_COOKIE, big.data(), big.size()));
    EXPECT_FALSE(add_ke_record(out, false, 0x8005, big.data(), 1));
    EXPECT_EQ(out, Bytes{9});
    EXPECT_TRUE(add_ke_record(out, false, ke_record::NEW_COOKIE, big.data(), 65535));
    EXPECT_EQ(out.size(), 1u + 4 + 65535);
}

TEST(NtsRecords, ResponseFailures) {
    // Each case must be refused with exactly this text. An Error record fails the response even
    // after valid records. Error and warning codes are read big-endian, so 01 00 is 256. Unknown
    // critical types are named without the critical bit, so 0x8009 is "9". An AEAD body with two
    // ids is malformed rather than matched. An End of Message with a body, or a header cut short,
    // is reported as a plain malformed record.
    struct Case {
        const char* why;
        Bytes msg;
        std::string error;
    } cases[] = {
        {"error record", cat({rec(0x8002, {0, 1}), EOM}), "server sent error 1"},
        {"error after the rest", cat({NPN, AEAD, COOKIE_A, rec(0x8002, {0, 2}), EOM}), "server sent error 2"},
        {"warning record", cat({NPN, AEAD, COOKIE_A, rec(0x8003, {0x01, 0x00}), EOM}), "server sent warning 256"},
        {"error of bad size", cat({rec(0x8002, {0}), EOM}), "malformed Error record"},
        {"no AEAD record", cat({NPN, COOKIE_A, EOM}), "no common AEAD algorithm"},
        {"empty AEAD record", cat({NPN, rec(0x8004, {}), COOKIE_A, EOM}), "no common AEAD algorithm"},
        {"other AEAD", cat({NPN, rec(0x8004, {0, 16}), COOKIE_A, EOM}), "no common AEAD algorithm"},
        {"two AEADs", cat({NPN, rec(0x8004, {0, 15, 0, 16}), COOKIE_A, EOM}), "malformed AEAD record"},
        {"repeated AEAD", cat({NPN, AEAD, AEAD, COOKIE_A, EOM}), "repeated AEAD record"},
        {"no protocol record", cat({AEAD, COOKIE_A, EOM}), "no common protocol"},
        {"empty protocol record", cat({rec(0x8001, {}), AEAD, COOKIE_A, EOM}), "no common protocol"},
        {"other protocol", cat({rec(0x8001, {0x80, 0}), AEAD, COOKIE_A, EOM}), "no common protocol"},
        {"protocol not critical", cat({rec(0x0001, {0, 0}), AEAD, COOKIE_A, EOM}),
         "Next Protocol record is not critical"},
        {"repeated protocol", cat({NPN, NPN, AEAD, COOKIE_A, EOM}), "repeated Next Protocol record"},
        {"no cookie", cat({NPN, AEAD, EOM}), "no cookies"},
        {"empty cookie", cat({NPN, AEAD, rec(0x0005, {}), EOM}), "cookie of unusable size"},
        {"huge cookie", cat({NPN, AEAD, rec(0x0005, Bytes(MAX_COOKIE_SIZE + 1, 1)), EOM}), "cookie of unusable size"},
        {"critical cookie", cat({NPN, AEAD, rec(0x8005, {1, 2, 3, 4}), EOM}), "New Cookie record is critical"},
        {"unknown critical", cat({NPN, AEAD, COOKIE_A, rec(0x8009, {}), EOM}), "unknown critical record 9"},
        {"end not critical", cat({NPN, AEAD, COOKIE_A, rec(0x0000, {})}), "End of Message is not critical"},
        {"no end", cat({NPN, AEAD, COOKIE_A}), "response ends without End of Message"},
        {"empty", {}, "response ends without End of Message"},
        {"after end", cat({NPN, AEAD, COOKIE_A, EOM, EOM}), "data after End of Message"},
        {"end with body", cat({NPN, AEAD, COOKIE_A, rec(0x8000, {0})}), "malformed record"},
        {"record past the end", cat({NPN, AEAD, COOKIE_A, Bytes{0x00, 0x05, 0x00, 0x09, 1, 2}}), "malformed record"},
        {"half a header", cat({NPN, AEAD, COOKIE_A, Bytes{0x80}}), "malformed record"},
        {"port of bad size", cat({NPN, AEAD, COOKIE_A, rec(0x0007, {0, 1, 2}), EOM}), "malformed port record"},
        {"port zero", cat({NPN, AEAD, COOKIE_A, rec(0x0007, {0, 0}), EOM}), "malformed port record"},
        {"repeated port", cat({NPN, AEAD, COOKIE_A, rec(7, {0, 1}), rec(7, {0, 2}), EOM}), "repeated port record"},
        {"server with space", cat({NPN, AEAD, COOKIE_A, rec(6, text("ntp .example")), EOM}), "bad server name"},
        {"server with NUL", cat({NPN, AEAD, COOKIE_A, rec(6, Bytes{'a', 0, 'b'}), EOM}), "bad server name"},
        {"server in brackets", cat({NPN, AEAD, COOKIE_A, rec(6, text("[::1]")), EOM}), "bad server name"},
        {"empty server", cat({NPN, AEAD, COOKIE_A, rec(6, {}), EOM}), "bad server name"},
        {"repeated server", cat({NPN, AEAD, COOKIE_A, rec(6, text("a.example")), rec(6, text("b.example")), EOM}),
         "repeated server record"},
    };
    // Besides the error text, every failing parse must return no cookies, server or port. This
    // holds even when cookies or other records were read before the fault.
    for (const Case& c : cases) {
        const KeResponse r = parse_ke_response(c.msg.data(), c.msg.size());
        EXPECT_EQ(r.error, c.error) << c.why;
        EXPECT_TRUE(r.cookies.empty() && !r.server && !r.port) << c.why << ": a failure carries nothing";
    }
}

// Ten 8-byte cookies, each filled with its own index, are sent. The response is still accepted,
// but only the first eight (indexes 0 to 7) are kept. The extra two are dropped rather than
// treated as an error.
TEST(NtsRecords, CookiesAreCappedAtEight) {
    Bytes msg = cat({NPN, AEAD});
    for (int i = 0; i < 10; ++i) {
        const Bytes c = rec(0x0005, Bytes(8, std::uint8_t(i)));
        msg.insert(msg.end(), c.begin(), c.end());
    }
    msg.insert(msg.end(), EOM.begin(), EOM.end());
    const KeResponse r = parse_ke_response(msg.data(), msg.size());
    ASSERT_TRUE(r.ok()) << r.error;
    ASSERT_EQ(r.cookies.size(), 8u);
    EXPECT_EQ(r.cookies.front(), Bytes(8, 0));
    EXPECT_EQ(r.cookies.back(), Bytes(8, 7));
}

// Host names pass, with hyphens only inside labels and an optional final dot, and so do bare IPv4
// and IPv6 literals. Empty labels, underscores, ports, brackets, spaces, non-ASCII bytes and bad
// dotted quads fail.
TEST(NtsRecords, ServerTexts) {
    for (const char* good : {"localhost", "ntp.example.net", "ntp.example.net.", "a-b.c", "127.0.0.2", "::1",
                             "2001:db8::1", "x1.y2"})
        EXPECT_TRUE(valid_ke_server_text(good)) << good;
    for (const char* bad : {"", ".", "a..b", "-a.b", "a-.b", "a_b", "host:123", "[::1]", "192.0.2.1.5", "192.0.2.256",
                            "a b", "\xC3\xA9t\xC3\xA9"})
        EXPECT_FALSE(valid_ke_server_text(bad)) << bad;
    // Labels are limited to 63 bytes: 63 'a's pass, 64 fail.
    EXPECT_TRUE(valid_ke_server_text(std::string(63, 'a') + ".b"));
    EXPECT_FALSE(valid_ke_server_text(std::string(64, 'a') + ".b"));
    // "abcdefg." is repeated 32 times to make exactly 256 characters. Adding "x" gives 257. Every
    // label is short, so only the total length can cause the refusal.
    std::string long_name;
    while (long_name.size() < 256) long_name += "abcdefg.";
    EXPECT_FALSE(valid_ke_server_text(long_name.substr(0, 256) + "x"));
}

// COOKIE_B makes the message long enough that some prefixes end inside a record body, and others
// inside a header.
TEST(NtsRecords, MessageCompletenessInAStream) {
    const Bytes msg = cat({NPN, AEAD, COOKIE_B, EOM});
    // Every prefix is incomplete, whatever record boundary it cuts.
    for (std::size_t n = 0; n < msg.size(); ++n)
        EXPECT_EQ(check_ke_message(msg.data(), n).state, KeMessageProgress::State::Incomplete) << n;
    // The whole message, alone or followed by more bytes, ends at its End of Message.
    Bytes more = msg;
    // These three bytes begin another record. The reported length must still stop at the first End
    // of Message, so a caller can split the stream at p.length.
    more.insert(more.end(), {0x80, 0x01, 0x00});
    for (const Bytes* b : std::initializer_list<const Bytes*>{&msg, &more}) {
        const KeMessageProgress p = check_ke_message(b->data(), b->size());
        EXPECT_EQ(p.state, KeMessageProgress::State::Complete);
        EXPECT_EQ(p.length, msg.size());
    }
    // End of Message with a body, and a stream that never ends, are malformed.
    const Bytes end_body = cat({NPN, rec(0x8000, {1})});
    EXPECT_EQ(check_ke_message(end_body.data(), end_body.size()).state, KeMessageProgress::State::Malformed);
    Bytes endless;
    // 1004-byte cookie records are added until the buffer passes MAX_KE_MESSAGE_SIZE without any
    // End of Message. The scanner must then report Malformed instead of waiting for more bytes.
    while (endless.size() <= MAX_KE_MESSAGE_SIZE) {
        const Bytes c = rec(0x0005, Bytes(1000, 1));
        endless.insert(endless.end(), c.begin(), c.end());
    }
    EXPECT_EQ(check_ke_message(endless.data(), endless.size()).state, KeMessageProgress::State::Malformed);
    // A record whose announced length would pass the limit is refused before it arrives.
    Bytes big = rec(0x0005, {});
    big[2] = 0xFF;
    big[3] = 0xFF;
    EXPECT_EQ(check_ke_message(big.data(), big.size()).state, KeMessageProgress::State::Malformed);
}

}  // namespace
}  // namespace hr::nts
