#include "settings/settings_json.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

namespace hr {

// ---------------------------------------------------------------- writer

namespace {

// Length of the well-formed UTF-8 sequence at s[i], or 0 when the bytes there
// are not one (overlong forms, surrogates and values past U+10FFFF included).
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    auto cont = [&](std::size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
        return k < s.size() && at(k) >= lo && at(k) <= hi;
    };
    unsigned c = at(i);
    if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
    if (c == 0xE0) return cont(i + 1, 0xA0) && cont(i + 2) ? 3 : 0;
    if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(i + 1) && cont(i + 2) ? 3 : 0;
    if (c == 0xED) return cont(i + 1, 0x80, 0x9F) && cont(i + 2) ? 3 : 0;
    if (c == 0xF0) return cont(i + 1, 0x90) && cont(i + 2) && cont(i + 3) ? 4 : 0;
    if (c >= 0xF1 && c <= 0xF3) return cont(i + 1) && cont(i + 2) && cont(i + 3) ? 4 : 0;
    if (c == 0xF4) return cont(i + 1, 0x80, 0x8F) && cont(i + 2) && cont(i + 3) ? 4 : 0;
    return 0;
}

void put_string(std::string& out, std::string_view s) {
    static constexpr char HEX[] = "0123456789abcdef";
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            std::size_t n = utf8_sequence(s, i);
            if (n == 0) {
                // A byte that is not UTF-8 would make the whole file unreadable
                // next time; U+FFFD keeps the rest of the settings loadable.
                out += "\xEF\xBF\xBD";
                ++i;
            } else {
                out.append(s, i, n);
                i += n;
            }
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += HEX[c >> 4];
                    out += HEX[c & 0xF];
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    out += '"';
}

void put_indent(std::string& out, int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); }

// Starts a member: the line break and indentation, the key, ": ".
void put_key(std::string& out, int level, std::string_view key, bool first) {
    if (!first) out += ',';
    out += '\n';
    put_indent(out, level);
    put_string(out, key);
    out += ": ";
}

void put_clock(std::string& out, const ClockCfg& c, int level) {
    out += '{';
    put_key(out, level + 1, "id", true);
    out += std::to_string(c.id);
    put_key(out, level + 1, "zone", false);
    put_string(out, c.zone);
    put_key(out, level + 1, "label", false);
    put_string(out, c.label);
    put_key(out, level + 1, "style", false);
    put_string(out, style_name(c.style));
    put_key(out, level + 1, "colour", false);
    out += '[';
    const unsigned parts[3] = {c.colour.r, c.colour.g, c.colour.b};
    for (int k = 0; k < 3; ++k) {
        if (k) out += ',';
        out += '\n';
        put_indent(out, level + 2);
        out += std::to_string(parts[k]);
    }
    out += '\n';
    put_indent(out, level + 1);
    out += ']';
    put_key(out, level + 1, "hour24", false);
    out += c.hour24 ? "true" : "false";
    out += '\n';
    put_indent(out, level);
    out += '}';
}

}  // namespace

std::string write_settings_json(const Settings& s) {
    std::string out;
    out.reserve(256 + s.clocks.size() * 192);
    out += '{';
    put_key(out, 1, "server", true);
    put_string(out, s.server);
    put_key(out, 1, "backup", false);
    if (s.backup)
        put_string(out, *s.backup);
    else
        out += "null";
    put_key(out, 1, "next_id", false);
    out += std::to_string(s.next_id);
    put_key(out, 1, "clocks", false);
    if (s.clocks.empty()) {
        out += "[]";
    } else {
        out += '[';
        for (std::size_t i = 0; i < s.clocks.size(); ++i) {
            if (i) out += ',';
            out += '\n';
            put_indent(out, 2);
            put_clock(out, s.clocks[i], 2);
        }
        out += '\n';
        put_indent(out, 1);
        out += ']';
    }
    out += "\n}";
    return out;
}

// ---------------------------------------------------------------- reader

namespace {

// What a value stands for, decided by where it sits.
enum class Slot {
    Top,       // the document itself: must be an object
    Server,
    Backup,
    NextId,
    Clocks,    // the array of clock objects
    Clock,     // one element of "clocks"
    Id,
    Zone,
    Label,
    Style,
    Colour,    // the array of three components
    Component, // one element of "colour"
    Hour24,
    Ignored,   // an unknown member or anything inside one
};

// Required members, one bit each, so a missing one is a single mask test.
enum : unsigned {
    HAS_SERVER = 1u << 0,
    HAS_NEXT_ID = 1u << 1,
    HAS_CLOCKS = 1u << 2,
    HAS_ID = 1u << 3,
    HAS_ZONE = 1u << 4,
    HAS_STYLE = 1u << 5,
    HAS_COLOUR = 1u << 6,
    HAS_HOUR24 = 1u << 7,
};
constexpr unsigned TOP_REQUIRED = HAS_SERVER | HAS_NEXT_ID | HAS_CLOCKS;
constexpr unsigned CLOCK_REQUIRED = HAS_ID | HAS_ZONE | HAS_STYLE | HAS_COLOUR | HAS_HOUR24;

// One open object or array.
struct Frame {
    explicit Frame(Slot s, Slot first = Slot::Ignored) : slot(s), member(first) {}
    Slot slot;                 // what this container is
    Slot member;               // slot of the next value (objects: set by the key)
    std::set<std::string> keys;   // keys seen so far (objects only)
    unsigned seen = 0;            // required members seen
    int components = 0;           // elements of "colour" so far
};

// Builds the record straight from the parser's events, rejecting at the first
// event that breaks a rule. Nesting is tracked in a vector, never by recursion.
class Reader final : public nlohmann::json_sax<nlohmann::json> {
public:
    Settings result;

    bool null() override {
        switch (next()) {
            case Slot::Backup: result.backup.reset(); return note(0);
            case Slot::Ignored: return true;
            default: return false;
        }
    }

    bool boolean(bool v) override {
        switch (next()) {
            case Slot::Hour24: clock_.hour24 = v; return note(HAS_HOUR24);
            case Slot::Ignored: return true;
            default: return false;
        }
    }

    // Negative numbers: never a valid id, count or component.
    bool number_integer(number_integer_t) override { return next() == Slot::Ignored; }

    bool number_unsigned(number_unsigned_t v) override {
        switch (next()) {
            case Slot::NextId: result.next_id = v; return note(HAS_NEXT_ID);
            case Slot::Id: clock_.id = v; return note(HAS_ID);
            case Slot::Component: return component(v);
            case Slot::Ignored: return true;
            default: return false;
        }
    }

    // Fractions, exponents and whole numbers too large for 64 bits.
    bool number_float(number_float_t, const string_t&) override { return next() == Slot::Ignored; }

    bool string(string_t& v) override {
        switch (next()) {
            case Slot::Server: result.server = std::move(v); return note(HAS_SERVER);
            case Slot::Backup: result.backup = std::move(v); return note(0);
            case Slot::Zone: clock_.zone = std::move(v); return note(HAS_ZONE);
            case Slot::Label: clock_.label = std::move(v); return note(0);
            case Slot::Style: {
                auto s = style_from_name(v);
                if (!s) return false;
                clock_.style = *s;
                return note(HAS_STYLE);
            }
            case Slot::Ignored: return true;
            default: return false;
        }
    }

    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override {
        Slot s = next();
        if (s != Slot::Top && s != Slot::Clock && s != Slot::Ignored) return false;
        if (s == Slot::Clock) clock_ = ClockCfg{};
        stack_.emplace_back(s);
        return true;
    }

    bool key(string_t& k) override {
        Frame& f = stack_.back();
        if (!f.keys.insert(k).second) return false;  // the same key twice
        f.member = member_slot(f.slot, k);
        return true;
    }

    bool end_object() override {
        Frame f = std::move(stack_.back());
        stack_.pop_back();
        if (f.slot == Slot::Top) return (f.seen & TOP_REQUIRED) == TOP_REQUIRED;
        if (f.slot == Slot::Clock) {
            if ((f.seen & CLOCK_REQUIRED) != CLOCK_REQUIRED) return false;
            result.clocks.push_back(std::move(clock_));
            return note(0);
        }
        return true;
    }

    bool start_array(std::size_t) override {
        Slot s = next();
        if (s == Slot::Clocks) {
            stack_.emplace_back(s, Slot::Clock);
        } else if (s == Slot::Colour) {
            stack_.emplace_back(s, Slot::Component);
        } else if (s == Slot::Ignored) {
            stack_.emplace_back(s, Slot::Ignored);
        } else {
            return false;
        }
        return true;
    }

    bool end_array() override {
        Frame f = std::move(stack_.back());
        stack_.pop_back();
        if (f.slot == Slot::Clocks) return note(HAS_CLOCKS);
        if (f.slot == Slot::Colour) return f.components == 3 && note(HAS_COLOUR);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    std::vector<Frame> stack_;
    ClockCfg clock_;  // the clock object being read (clocks do not nest)

    // The slot of the value now arriving.
    Slot next() const { return stack_.empty() ? Slot::Top : stack_.back().member; }

    // Records that the value for the current member arrived.
    bool note(unsigned bit) {
        if (!stack_.empty()) stack_.back().seen |= bit;
        return true;
    }

    bool component(std::uint64_t v) {
        Frame& f = stack_.back();
        if (v > 255 || f.components >= 3) return false;
        std::uint8_t c = static_cast<std::uint8_t>(v);
        if (f.components == 0) clock_.colour.r = c;
        if (f.components == 1) clock_.colour.g = c;
        if (f.components == 2) clock_.colour.b = c;
        ++f.components;
        return true;
    }

    static Slot member_slot(Slot parent, const std::string& k) {
        if (parent == Slot::Top) {
            if (k == "server") return Slot::Server;
            if (k == "backup") return Slot::Backup;
            if (k == "next_id") return Slot::NextId;
            if (k == "clocks") return Slot::Clocks;
        } else if (parent == Slot::Clock) {
            if (k == "id") return Slot::Id;
            if (k == "zone") return Slot::Zone;
            if (k == "label") return Slot::Label;
            if (k == "style") return Slot::Style;
            if (k == "colour") return Slot::Colour;
            if (k == "hour24") return Slot::Hour24;
        }
        return Slot::Ignored;
    }
};

bool is_number_char(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(std::string_view t) {
    std::size_t i = 0;
    auto digits = [&] {
        const std::size_t from = i;
        while (i < t.size() && is_digit(t[i])) ++i;
        return i > from;
    };
    if (i < t.size() && t[i] == '-') ++i;
    if (i < t.size() && t[i] == '0') {
        ++i;
    } else if (!digits()) {
        return false;
    }
    if (i < t.size() && t[i] == '.') {
        ++i;
        if (!digits()) return false;
    }
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        if (!digits()) return false;
    }
    return i == t.size();
}

bool beyond_double_range(std::string_view t) {
    return std::isinf(std::strtod(std::string(t).c_str(), nullptr));
}

// The parser gives up at a number beyond double range, yet such a number is
// well-formed and an unknown member holding one must only be skipped. Each is
// replaced by a fraction, which no known member accepts either. Returns the
// text unchanged when it has none.
std::string tame_huge_numbers(std::string_view text) {
    std::string out;
    std::size_t copied = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\') ++i;
            }
            ++i;
        } else if (text[i] == '-' || is_digit(text[i])) {
            std::size_t j = i;
            while (j < text.size() && is_number_char(text[j])) ++j;
            const std::string_view token = text.substr(i, j - i);
            if (is_json_number(token) && beyond_double_range(token)) {
                out.append(text.substr(copied, i - copied)).append("0.5");
                copied = j;
            }
            i = j;
        } else {
            ++i;
        }
    }
    if (copied == 0) return std::string(text);
    return out.append(text.substr(copied));
}

}  // namespace

std::optional<Settings> read_settings_json(std::string_view text) {
    // Some Windows editors start the file with a byte-order mark, which JSON
    // allows a reader to skip (RFC 8259 8.1). One only: the parser would
    // quietly skip another.
    constexpr std::string_view BOM = "\xEF\xBB\xBF";
    if (text.substr(0, 3) == BOM) text.remove_prefix(3);
    if (text.substr(0, 3) == BOM) return std::nullopt;
    // The parser takes a NUL byte for the end of the text, so whatever follows
    // one would go unread; JSON has no place for the byte at all.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    const std::string tamed = tame_huge_numbers(text);
    Reader r;
    const char* begin = tamed.data();
    const char* end = begin + tamed.size();
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(begin, end, &r, nlohmann::json::input_format_t::json,
                                       /*strict=*/true, /*ignore_comments=*/false);
    } catch (...) {
        ok = false;  // the parser reports some errors by throwing
    }
    if (!ok) return std::nullopt;
    return std::move(r.result);
}

}  // namespace hr
