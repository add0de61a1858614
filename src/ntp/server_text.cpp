#include "ntp/server_text.h"

namespace hr::sntp {

namespace {

// The code points of Unicode's White_Space property.
bool is_unicode_space(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

// Decodes the well-formed code point of exactly s; nullopt otherwise.
std::optional<std::uint32_t> decode_one(std::string_view s) {
    if (s.empty() || s.size() > 4) return std::nullopt;
    const auto b0 = std::uint8_t(s[0]);
    // The lead byte fixes the length. Bytes 0x80..0xC1 and 0xF5..0xFF give 0, which never matches
    // s.
    std::size_t len = b0 < 0x80 ? 1 : b0 >= 0xC2 && b0 <= 0xDF ? 2 : b0 >= 0xE0 && b0 <= 0xEF ? 3
                    : b0 >= 0xF0 && b0 <= 0xF4 ? 4 : 0;
    if (len != s.size()) return std::nullopt;
    std::uint32_t cp = len == 1 ? b0 : b0 & (0xFF >> (len + 1));
    for (std::size_t i = 1; i < len; ++i) {
        const auto c = std::uint8_t(s[i]);
        if ((c & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (c & 0x3F);
    }
    // The per-length minimum rejects overlong forms, and surrogates and values past 0x10FFFF fail
    // too. Example: C2 A0 decodes to 0xA0, a space.
    static constexpr std::uint32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    return cp;
}

std::size_t leading_space(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        bool found = false;
        // Only the length that matches the lead byte can decode, so at most one try succeeds. An
        // invalid sequence ends the trim and stays in the text.
        for (std::size_t len = 1; len <= 4 && i + len <= s.size(); ++len) {
            auto cp = decode_one(s.substr(i, len));
            if (cp) {
                if (!is_unicode_space(*cp)) return i;
                i += len;
                found = true;
                break;
            }
        }
        if (!found) return i;
    }
    return i;
}

std::size_t trailing_space(std::string_view s) {
    std::size_t end = s.size();
    while (end > 0) {
        bool found = false;
        // Suffixes that start with a continuation byte fail. A trailing E3 80 80 (U+3000) is
        // therefore found at length 3 and removed.
        for (std::size_t len = 1; len <= 4 && len <= end; ++len) {
            auto cp = decode_one(s.substr(end - len, len));
            if (cp) {
                if (!is_unicode_space(*cp)) return s.size() - end;
                end -= len;
                found = true;
                break;
            }
        }
        if (!found) return s.size() - end;
    }
    return s.size();
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view s) {
    const std::size_t lead = leading_space(s);
    s.remove_prefix(lead);
    // Measured on the already shortened view, so an all-space text is not removed twice.
    s.remove_suffix(trailing_space(s));
    return s;
}

std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view s) {
    std::array<std::uint8_t, 4> out{};
    std::size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= s.size() || s[i] != '.') return std::nullopt;
            ++i;
        }
        const std::size_t start = i;
        unsigned v = 0;
        while (i < s.size() && is_digit(s[i]) && i - start < 3) v = v * 10 + unsigned(s[i++] - '0');
        const std::size_t n = i - start;
        if (n == 0 || v > 255 || (n > 1 && s[start] == '0')) return std::nullopt;
        if (i < s.size() && is_digit(s[i])) return std::nullopt;
        out[std::size_t(part)] = std::uint8_t(v);
    }
    if (i != s.size()) return std::nullopt;
    return out;
}

std::optional<std::array<std::uint8_t, 16>> parse_ipv6(std::string_view s) {
    // Groups before and after "::"; a dotted-quad tail counts as two groups.
    std::uint16_t head[8], tail[8];
    int nh = 0, nt = 0;
    bool gap = false;
    std::size_t i = 0;
    // Only a leading "::" may start the text, and "::" alone gives all zeros.
    if (s.substr(0, 2) == "::") {
        gap = true;
        i = 2;
    } else if (!s.empty() && s[0] == ':') {
        return std::nullopt;
    }
    while (i < s.size()) {
        // Chosen on each pass, because a "::" met mid-text sends the later groups to tail.
        std::uint16_t* groups = gap ? tail : head;
        int& n = gap ? nt : nh;
        // Checked before each group, so a ninth group is refused.
        if (nh + nt >= 8) return std::nullopt;
        // A dotted quad may only end the text.
        const std::size_t next_colon = s.find(':', i);
        const std::string_view piece = s.substr(i, next_colon == std::string_view::npos ? std::string_view::npos
                                                                                    : next_colon - i);
        if (piece.find('.') != std::string_view::npos) {
            // The quad must end the text and needs room for its two groups, so at most six groups
            // may precede it.
            if (next_colon != std::string_view::npos || nh + nt > 6) return std::nullopt;
            auto v4 = parse_ipv4(piece);
            if (!v4) return std::nullopt;
            groups[n++] = std::uint16_t(((*v4)[0] << 8) | (*v4)[1]);
            groups[n++] = std::uint16_t(((*v4)[2] << 8) | (*v4)[3]);
            i = s.size();
            break;
        }
        if (piece.empty() || piece.size() > 4) return std::nullopt;
        unsigned v = 0;
        for (char c : piece) {
            int h = hex_value(c);
            if (h < 0) return std::nullopt;
            v = v * 16 + unsigned(h);
        }
        groups[n++] = std::uint16_t(v);
        i += piece.size();
        if (i == s.size()) break;
        // At a colon: "::" opens the gap, a single colon separates groups.
        if (s.substr(i, 2) == "::") {
            if (gap) return std::nullopt;
            gap = true;
            i += 2;
        } else {
            ++i;
            if (i == s.size()) return std::nullopt;  // trailing single colon
        }
    }
    const int total = nh + nt;
    // "::" must stand for at least one zero group, so with it seven groups are the most. Without
    // it exactly eight are needed.
    if (gap ? total > 7 : total != 8) return std::nullopt;
    std::array<std::uint8_t, 16> out{};
    for (int k = 0; k < nh; ++k) {
        out[std::size_t(2 * k)] = std::uint8_t(head[k] >> 8);
        out[std::size_t(2 * k + 1)] = std::uint8_t(head[k]);
    }
    for (int k = 0; k < nt; ++k) {
        // Tail groups are right-aligned and the gap stays zero: "fe80::1" puts fe80 in group 0 and
        // 1 in group 7.
        const int at = 8 - nt + k;
        out[std::size_t(2 * at)] = std::uint8_t(tail[k] >> 8);
        out[std::size_t(2 * at + 1)] = std::uint8_t(tail[k]);
    }
    return out;
}

std::optional<std::uint16_t> parse_port(std::string_view s) {
    // Leading zeros pass ("00123" is 123), and so does 0. parse_nts_server refuses 0 itself.
    if (s.empty() || s.size() > 5) return std::nullopt;
    unsigned v = 0;
    for (char c : s) {
        if (!is_digit(c)) return std::nullopt;
        v = v * 10 + unsigned(c - '0');
    }
    if (v > 65535) return std::nullopt;
    return std::uint16_t(v);
}

std::optional<platform::SocketAddress> parse_socket_address(std::string_view s) {
    // The last colon splits off the port, so colons inside a bracketed IPv6 host stay with the
    // host. An unbracketed host must be IPv4.
    const std::size_t colon = s.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto port = parse_port(s.substr(colon + 1));
    if (!port) return std::nullopt;
    const std::string_view host = s.substr(0, colon);
    platform::SocketAddress a;
    a.port = *port;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        auto v6 = parse_ipv6(host.substr(1, host.size() - 2));
        if (!v6) return std::nullopt;
        a.v6 = true;
        a.ip = *v6;
        return a;
    }
    auto v4 = parse_ipv4(host);
    if (!v4) return std::nullopt;
    for (std::size_t k = 0; k < 4; ++k) a.ip[k] = (*v4)[k];
    return a;
}

namespace {

constexpr std::string_view NTS_SCHEME = "nts://";

// Unlike valid_ke_server_text, underscores pass here and labels are not checked.
bool is_host_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '-' || c == '.' || c == '_';
}

}  // namespace

bool is_nts_text(std::string_view server_text) {
    const std::string_view t = trim_unicode_space(server_text);
    if (t.size() < NTS_SCHEME.size()) return false;
    for (std::size_t i = 0; i < NTS_SCHEME.size(); ++i) {
        char c = t[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != NTS_SCHEME[i]) return false;
    }
    return true;
}

std::optional<NtsServerText> parse_nts_server(std::string_view server_text) {
    if (!is_nts_text(server_text)) return std::nullopt;
    std::string_view rest = trim_unicode_space(server_text).substr(NTS_SCHEME.size());
    NtsServerText out;
    std::string_view host;
    // A bracketed host must be an IPv6 literal, followed by ":PORT" or nothing.
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = rest.substr(1, close - 1);
        auto v6 = parse_ipv6(host);
        if (!v6) return std::nullopt;
        platform::SocketAddress a;
        a.v6 = true;
        a.ip = *v6;
        out.literal = a;
        rest.remove_prefix(close + 1);
        if (!rest.empty() && rest.front() != ':') return std::nullopt;
    } else {
        // Without brackets the host ends at the first colon, so any rest starts with ':' and is
        // read as the port.
        const std::size_t colon = rest.find(':');
        host = rest.substr(0, colon);
        rest.remove_prefix(host.size());
        if (host.empty() || host.size() > 253) return std::nullopt;
        for (char c : host)
            if (!is_host_name_char(c)) return std::nullopt;
        if (host.front() == '.' || host.front() == '-') return std::nullopt;
        // Only a dotted-quad host becomes a literal; other hosts get none.
        if (auto v4 = parse_ipv4(host)) {
            platform::SocketAddress a;
            for (std::size_t k = 0; k < 4; ++k) a.ip[k] = (*v4)[k];
            out.literal = a;
        }
    }
    if (!rest.empty()) {
        // ":PORT"; a bare ':' or port 0 is no port.
        auto port = parse_port(rest.substr(1));
        if (!port || *port == 0) return std::nullopt;
        out.ke_port = *port;
    }
    out.host = std::string(host);
    // The literal was built before the port was parsed, so it takes ke_port only now, whether
    // parsed or default.
    if (out.literal) out.literal->port = out.ke_port;
    return out;
}

std::string cannot_find(std::string_view trimmed) { return "cannot find " + std::string(trimmed); }

std::string cannot_find_in_time(std::string_view trimmed) { return cannot_find(trimmed) + " (name lookup timed out)"; }

AddressPlan plan_addresses(std::string_view server_text) {
    AddressPlan plan;
    const std::string_view trimmed = trim_unicode_space(server_text);
    plan.trimmed = std::string(trimmed);
    if (trimmed.empty()) {
        plan.error = "no server set";
        return plan;
    }
    // Never plain: an answer would pass for an authenticated one.
    if (is_nts_text(trimmed)) {
        plan.error = parse_nts_server(trimmed) ? NTS_NOT_AVAILABLE : NTS_TEXT_MALFORMED;
        return plan;
    }

    std::string_view bare = trimmed;
    while (!bare.empty() && (bare.front() == '[' || bare.front() == ']')) bare.remove_prefix(1);
    while (!bare.empty() && (bare.back() == '[' || bare.back() == ']')) bare.remove_suffix(1);
    if (auto v4 = parse_ipv4(bare)) {
        plan.kind = AddressPlan::Kind::Literal;
        for (std::size_t k = 0; k < 4; ++k) plan.address.ip[k] = (*v4)[k];
        plan.address.port = NTP_PORT;
        return plan;
    }
    // An unbracketed IPv6 literal is taken whole before any port split, so "::123" is an address,
    // not port 123.
    if (auto v6 = parse_ipv6(bare)) {
        plan.kind = AddressPlan::Kind::Literal;
        plan.address.v6 = true;
        plan.address.ip = *v6;
        plan.address.port = NTP_PORT;
        return plan;
    }

    // A colon left at this point means HOST:PORT. An address pair such as "[::1]:123" is used as
    // it is; otherwise the text before the last colon is resolved on that port.
    if (trimmed.find(':') != std::string_view::npos) {
        if (auto sa = parse_socket_address(trimmed)) {
            plan.kind = AddressPlan::Kind::Literal;
            plan.address = *sa;
            return plan;
        }
        const std::size_t colon = trimmed.rfind(':');
        const auto port = parse_port(trimmed.substr(colon + 1));
        const std::string_view host = trimmed.substr(0, colon);
        // Examples: "host:" has no port and ":123" has no host, and both are reported as names
        // that cannot be found.
        if (!port || host.empty()) {
            plan.error = cannot_find(trimmed);
            return plan;
        }
        plan.kind = AddressPlan::Kind::Resolve;
        plan.host = std::string(host);
        plan.port = *port;
        return plan;
    }

    // Without a colon, the whole trimmed text is the name, on NTP_PORT.
    plan.kind = AddressPlan::Kind::Resolve;
    plan.host = plan.trimmed;
    plan.port = NTP_PORT;
    return plan;
}

}  // namespace hr::sntp
