/*
 * Builds the client's key-exchange request, finds where one whole message ends in the bytes
 * received so far, and checks a complete server response. Each record is a 16-bit type whose top
 * bit marks it critical, then a 16-bit body length, then the body. The length that
 * check_ke_message reports as Complete is the size parse_ke_response needs, because
 * parse_ke_response fails on any record after End of Message.
 */
#include "ntp/nts_records.h"

#include "ntp/server_text.h"

namespace hr::nts {

namespace {

std::uint16_t read_u16(const std::uint8_t* p) { return std::uint16_t((p[0] << 8) | p[1]); }

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(std::uint8_t(v >> 8));
    out.push_back(std::uint8_t(v));
}

// A record as read: the type without the critical bit, and a body that points into the caller's
// buffer.
struct Record {
    bool critical = false;
    std::uint16_t type = 0;
    const std::uint8_t* body = nullptr;
    std::size_t size = 0;
};

// The record at offset, or nothing when its header or body runs past size.
bool read_record(const std::uint8_t* data, std::size_t size, std::size_t offset, Record& r) {
    // Checking offset > size first keeps size - offset from wrapping. The body check below also
    // subtracts, so no sum can overflow.
    if (offset > size || size - offset < KE_RECORD_HEADER_SIZE) return false;
    const std::uint16_t t = read_u16(data + offset);
    const std::size_t len = read_u16(data + offset + 2);
    if (size - offset - KE_RECORD_HEADER_SIZE < len) return false;
    r.critical = (t & KE_CRITICAL_BIT) != 0;
    r.type = std::uint16_t(t & ~KE_CRITICAL_BIT);
    r.body = data + offset + KE_RECORD_HEADER_SIZE;
    r.size = len;
    return true;
}

std::string numbered(const char* what, unsigned n) { return std::string(what) + " " + std::to_string(n); }

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

bool add_ke_record(std::vector<std::uint8_t>& out, bool critical, std::uint16_t type, const std::uint8_t* body,
                   std::size_t size) {
    // Every check comes before the first append, so a false return leaves out unchanged. A null
    // body is accepted only for an empty record such as End of Message.
    if (size > 0xFFFF || (type & KE_CRITICAL_BIT) != 0 || (size > 0 && body == nullptr)) return false;
    put_u16(out, std::uint16_t(type | (critical ? KE_CRITICAL_BIT : 0)));
    put_u16(out, std::uint16_t(size));
    if (size > 0) out.insert(out.end(), body, body + size);
    return true;
}

std::vector<std::uint8_t> build_ke_request() {
    std::vector<std::uint8_t> out;
    const std::uint8_t protocol[2] = {0, NTS_PROTOCOL_NTPV4};
    const std::uint8_t aead[2] = {0, std::uint8_t(AEAD_AES_SIV_CMAC_256)};
    // The results are not checked: each body is 2 or 0 bytes and no type has the top bit set, so
    // every call succeeds.
    add_ke_record(out, true, ke_record::NEXT_PROTOCOL, protocol, sizeof protocol);
    add_ke_record(out, true, ke_record::AEAD_ALGORITHM, aead, sizeof aead);
    add_ke_record(out, true, ke_record::END_OF_MESSAGE, nullptr, 0);
    return out;
}

// Walks the headers again from the start on each call and needs only their lengths. A body still
// in transit keeps the state Incomplete.
KeMessageProgress check_ke_message(const std::uint8_t* data, std::size_t size) {
    KeMessageProgress p;
    std::size_t offset = 0;
    for (;;) {
        // Records that fill the whole limit without an End of Message mark the stream malformed,
        // so a peer that never ends its message is cut off.
        if (offset >= MAX_KE_MESSAGE_SIZE) {
            p.state = KeMessageProgress::State::Malformed;
            return p;
        }
        if (size - offset < KE_RECORD_HEADER_SIZE) return p;  // header not here yet
        const std::size_t len = read_u16(data + offset + 2);
        const std::size_t end = offset + KE_RECORD_HEADER_SIZE + len;
        if (end > MAX_KE_MESSAGE_SIZE) {
            p.state = KeMessageProgress::State::Malformed;
            return p;
        }
        const auto type = std::uint16_t(read_u16(data + offset) & ~KE_CRITICAL_BIT);
        // End of Message is recognised from its header alone, critical or not, and the message is
        // complete once those 4 bytes arrive. Example: a Next Protocol record (4 + 2 bytes)
        // followed by End of Message gives length 10.
        if (type == ke_record::END_OF_MESSAGE) {
            if (len != 0) {
                p.state = KeMessageProgress::State::Malformed;
                return p;
            }
            p.state = KeMessageProgress::State::Complete;
            p.length = end;
            return p;
        }
        if (end > size) return p;  // body not here yet
        offset = end;
    }
}

bool valid_ke_server_text(const std::string& host) {
    if (host.empty() || host.size() > 255) return false;
    if (sntp::parse_ipv4(host) || sntp::parse_ipv6(host)) return true;
    // A DNS name: dot-separated labels of 1..63 letters, digits and hyphens,
    // no label starting or ending with a hyphen; one final dot allowed.
    std::string_view s = host;
    if (s.back() == '.') s.remove_suffix(1);
    if (s.empty()) return false;
    std::size_t start = 0;
    // The loop makes one pass per label, and after the last one start is s.size() + 1. A leading
    // dot, or two dots in a row, gives an empty label and fails.
    while (start <= s.size()) {
        std::size_t dot = s.find('.', start);
        if (dot == std::string_view::npos) dot = s.size();
        const std::string_view label = s.substr(start, dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (char c : label)
            if (!is_name_char(c)) return false;
        start = dot + 1;
    }
    // An all-numeric last label would read as a mangled address.
    const std::size_t last = s.rfind('.');
    const std::string_view tld = last == std::string_view::npos ? s : s.substr(last + 1);
    // Example: "host.123" and "123" are refused, while "host.12a" passes.
    for (char c : tld)
        if (!(c >= '0' && c <= '9')) return true;
    return false;
}

// Framing faults, Error and Warning records, and unknown critical records fail at once. Other
// faults go through problem, which keeps only the first, and are reported only once the whole
// message has framed. The negotiation checks come at the end, so when there are several faults the
// text names the earliest in that order.
KeResponse parse_ke_response(const std::uint8_t* data, std::size_t size) {
    KeResponse r;
    auto fail = [](std::string e) {
        KeResponse f;
        f.error = std::move(e);
        return f;
    };
    if (size > MAX_KE_MESSAGE_SIZE) return fail("response too large");

    bool end_seen = false, have_protocol = false, have_aead = false;
    std::optional<std::uint16_t> protocol, aead;
    std::optional<std::string> first_problem;  // reported unless an Error or Warning explains more
    auto problem = [&first_problem](std::string e) {
        if (!first_problem) first_problem = std::move(e);
    };

    std::size_t offset = 0;
    while (offset < size) {
        Record rec;
        if (!read_record(data, size, offset, rec)) return fail("malformed record");
        // The offset moves on before the End of Message check. A well-formed record after End of
        // Message therefore fails here, while too few trailing bytes fail as a malformed record.
        offset += KE_RECORD_HEADER_SIZE + rec.size;
        if (end_seen) return fail("data after End of Message");
        switch (rec.type) {
            case ke_record::END_OF_MESSAGE:
                if (rec.size != 0) return fail("malformed record");
                if (!rec.critical) problem("End of Message is not critical");
                end_seen = true;
                break;
            // Returns even over problems noted earlier. The 16-bit code goes into the text, so
            // code 1 gives "server sent error 1".
            case ke_record::ERROR:
                if (rec.size != 2) return fail("malformed Error record");
                return fail(numbered("server sent error", read_u16(rec.body)));
            case ke_record::WARNING:
                if (rec.size != 2) return fail("malformed Warning record");
                return fail(numbered("server sent warning", read_u16(rec.body)));
            case ke_record::NEXT_PROTOCOL:
                if (have_protocol) problem("repeated Next Protocol record");
                have_protocol = true;
                if (!rec.critical) problem("Next Protocol record is not critical");
                // An empty body leaves protocol unset, which later reads as "no common protocol".
                // More than one offered value counts as malformed.
                if (rec.size % 2 != 0 || rec.size > 2) problem("malformed Next Protocol record");
                else if (rec.size == 2) protocol = read_u16(rec.body);
                break;
            case ke_record::AEAD_ALGORITHM:
                if (have_aead) problem("repeated AEAD record");
                have_aead = true;
                if (rec.size % 2 != 0 || rec.size > 2) problem("malformed AEAD record");
                else if (rec.size == 2) aead = read_u16(rec.body);
                break;
            case ke_record::NEW_COOKIE:
                if (rec.critical) problem("New Cookie record is critical");
                // Cookies beyond MAX_KE_COOKIES are dropped without recording a problem.
                if (rec.size == 0 || rec.size > MAX_COOKIE_SIZE) problem("cookie of unusable size");
                else if (r.cookies.size() < MAX_KE_COOKIES) r.cookies.emplace_back(rec.body, rec.body + rec.size);
                break;
            case ke_record::NTPV4_SERVER: {
                if (r.server) problem("repeated server record");
                std::string host(reinterpret_cast<const char*>(rec.body), rec.size);
                if (!valid_ke_server_text(host)) problem("bad server name");
                else r.server = std::move(host);
                break;
            }
            case ke_record::NTPV4_PORT:
                if (r.port) problem("repeated port record");
                if (rec.size != 2) problem("malformed port record");
                else r.port = read_u16(rec.body);
                break;
            default:
                if (rec.critical) return fail(numbered("unknown critical record", rec.type));
                break;
        }
    }
    if (!end_seen) return fail("response ends without End of Message");
    if (first_problem) return fail(*first_problem);
    if (!have_protocol || protocol != NTS_PROTOCOL_NTPV4) return fail("no common protocol");
    if (!have_aead || aead != AEAD_AES_SIV_CMAC_256) return fail("no common AEAD algorithm");
    if (r.cookies.empty()) return fail("no cookies");
    // Port 0 has a well-formed 2-byte body, so it is refused only here.
    if (r.port && *r.port == 0) return fail("malformed port record");
    return r;
}

}  // namespace hr::nts
