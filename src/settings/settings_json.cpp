#include "settings/settings_json.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <utility>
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
    Frame(Slot s, std::size_t start, Slot first = Slot::Ignored) : slot(s), member(first), at(start) {}
    Slot slot;                 // what this container is
    Slot member;               // slot of the next value (objects: set by the key)
    std::size_t at;            // where its bracket is in the text
    std::set<std::string> keys;   // keys seen so far (objects only)
    unsigned seen = 0;            // required members seen
    int components = 0;           // elements of "colour" so far
};

bool is_number_char(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

constexpr const char* COLOUR_RULE = "\"colour\" must be three numbers from 0 to 255";
constexpr const char* WHOLE_NUMBER = " must be a whole number, 0 or more";

// Builds the record straight from the parser's events, rejecting at the first
// event that breaks a rule. Nesting is tracked in a vector, never by recursion.
// The parser does not say where an event comes from, so each event works out
// where its token starts from how many bytes the parser has taken so far.
class Reader final : public nlohmann::json_sax<nlohmann::json> {
public:
    Reader(std::string_view text, const std::size_t& taken) : text_(text), taken_(taken) {}

    Settings result;
    std::string why;        // the broken rule, once an event has returned false
    std::size_t where = 0;  // where in the text it was broken

    bool null() override {
        token();
        switch (next()) {
            case Slot::Backup: result.backup.reset(); return note(0);
            case Slot::Ignored: return true;
            default: return wrong_value();
        }
    }

    bool boolean(bool v) override {
        token();
        switch (next()) {
            case Slot::Hour24: clock_.hour24 = v; return note(HAS_HOUR24);
            case Slot::Ignored: return true;
            default: return wrong_value();
        }
    }

    // Negative numbers: never a valid id, count or component.
    bool number_integer(number_integer_t) override {
        token(true);
        return next() == Slot::Ignored || wrong_value();
    }

    bool number_unsigned(number_unsigned_t v) override {
        token(true);
        switch (next()) {
            case Slot::NextId: result.next_id = v; return note(HAS_NEXT_ID);
            case Slot::Id: clock_.id = v; return note(HAS_ID);
            case Slot::Component: return component(v);
            case Slot::Ignored: return true;
            default: return wrong_value();
        }
    }

    // Fractions, exponents and whole numbers too large for 64 bits.
    bool number_float(number_float_t, const string_t&) override {
        token(true);
        return next() == Slot::Ignored || wrong_value();
    }

    bool string(string_t& v) override {
        token();
        switch (next()) {
            case Slot::Server: result.server = std::move(v); return note(HAS_SERVER);
            case Slot::Backup: result.backup = std::move(v); return note(0);
            case Slot::Zone: clock_.zone = std::move(v); return note(HAS_ZONE);
            case Slot::Label: clock_.label = std::move(v); return note(0);
            case Slot::Style: {
                auto s = style_from_name(v);
                if (!s) return wrong_value();
                clock_.style = *s;
                return note(HAS_STYLE);
            }
            case Slot::Ignored: return true;
            default: return wrong_value();
        }
    }

    bool binary(binary_t&) override { return fail("binary data"); }

    bool start_object(std::size_t) override {
        token();
        Slot s = next();
        if (s != Slot::Top && s != Slot::Clock && s != Slot::Ignored) return wrong_value();
        if (s == Slot::Clock) clock_ = ClockCfg{};
        stack_.emplace_back(s, token_);
        return true;
    }

    bool key(string_t& k) override {
        token();
        Frame& f = stack_.back();
        if (!f.keys.insert(k).second) return fail(quoted(k) + " is given twice");
        f.member = member_slot(f.slot, k);
        return true;
    }

    bool end_object() override {
        token();
        Frame f = std::move(stack_.back());
        stack_.pop_back();
        if (f.slot == Slot::Top) return has_all(f, TOP_REQUIRED);
        if (f.slot == Slot::Clock) {
            if (!has_all(f, CLOCK_REQUIRED)) return false;
            result.clocks.push_back(std::move(clock_));
            return note(0);
        }
        return true;
    }

    bool start_array(std::size_t) override {
        token();
        Slot s = next();
        if (s == Slot::Clocks) {
            stack_.emplace_back(s, token_, Slot::Clock);
        } else if (s == Slot::Colour) {
            stack_.emplace_back(s, token_, Slot::Component);
        } else if (s == Slot::Ignored) {
            stack_.emplace_back(s, token_, Slot::Ignored);
        } else {
            return wrong_value();
        }
        return true;
    }

    bool end_array() override {
        token();
        Frame f = std::move(stack_.back());
        stack_.pop_back();
        if (f.slot == Slot::Clocks) return note(HAS_CLOCKS);
        if (f.slot == Slot::Colour) return f.components == 3 ? note(HAS_COLOUR) : fail_at(f.at, COLOUR_RULE);
        return true;
    }

    bool parse_error(std::size_t position, const std::string& last_token,
                     const nlohmann::detail::exception& e) override {
        // The parser counts the byte it stopped at, from 1.
        where = position > 0 ? position - 1 : 0;
        why = short_parse_error(e.what(), last_token);
        return false;
    }

private:
    std::string_view text_;
    const std::size_t& taken_;
    std::size_t token_ = 0;      // start of the token of the event now running
    std::size_t token_end_ = 0;  // end of the previous event's token
    std::vector<Frame> stack_;
    ClockCfg clock_;  // the clock object being read (clocks do not nest)

    // Between two tokens lie only blanks, commas and colons. The parser sees a
    // number's end only by taking the byte after it.
    void token(bool number = false) {
        std::size_t end = std::min(taken_, text_.size());
        if (number && end > 0 && !is_number_char(text_[end - 1])) --end;
        std::size_t i = token_end_;
        while (i < end && (is_blank(text_[i]) || text_[i] == ',' || text_[i] == ':')) ++i;
        token_ = i;
        token_end_ = end;
    }

    // The slot of the value now arriving.
    Slot next() const { return stack_.empty() ? Slot::Top : stack_.back().member; }

    // Records that the value for the current member arrived.
    bool note(unsigned bit) {
        if (!stack_.empty()) stack_.back().seen |= bit;
        return true;
    }

    bool fail_at(std::size_t at, std::string text) {
        where = at;
        why = std::move(text);
        return false;
    }

    bool fail(std::string text) { return fail_at(token_, std::move(text)); }

    // A value its slot does not take.
    bool wrong_value() {
        switch (next()) {
            case Slot::Top: return fail("the settings are not a JSON object");
            case Slot::Server: return fail("\"server\" must be a text");
            case Slot::Backup: return fail("\"backup\" must be a text or null");
            case Slot::NextId: return fail(std::string("\"next_id\"") + WHOLE_NUMBER);
            case Slot::Clocks: return fail("\"clocks\" must be a list");
            case Slot::Clock: return fail("each clock must be an object");
            case Slot::Id: return fail(std::string("\"id\"") + WHOLE_NUMBER);
            case Slot::Zone: return fail("\"zone\" must be a text");
            case Slot::Label: return fail("\"label\" must be a text");
            case Slot::Style: return fail(style_rule());
            case Slot::Colour:
            case Slot::Component: return fail(COLOUR_RULE);
            case Slot::Hour24: return fail("\"hour24\" must be true or false");
            case Slot::Ignored: break;
        }
        return fail("unexpected value");
    }

    static std::string style_rule() {
        std::string out = "\"style\" must be one of ";
        for (int i = 0; i < STYLE_COUNT; ++i) {
            if (i) out += ", ";
            out += style_name(static_cast<Style>(i));
        }
        return out;
    }

    // A missing member is named at the bracket of its object.
    bool has_all(const Frame& f, unsigned required) {
        static constexpr std::pair<unsigned, const char*> NAMES[] = {
            {HAS_SERVER, "server"}, {HAS_NEXT_ID, "next_id"}, {HAS_CLOCKS, "clocks"},
            {HAS_ID, "id"},         {HAS_ZONE, "zone"},       {HAS_STYLE, "style"},
            {HAS_COLOUR, "colour"}, {HAS_HOUR24, "hour24"},
        };
        for (const auto& [bit, name] : NAMES) {
            if (!(required & bit) || (f.seen & bit)) continue;
            const std::string member = std::string("\"") + name + "\"";
            return fail_at(f.at, f.slot == Slot::Clock ? "a clock has no " + member : member + " is missing");
        }
        return true;
    }

    bool component(std::uint64_t v) {
        Frame& f = stack_.back();
        if (v > 255 || f.components >= 3) return fail(COLOUR_RULE);
        std::uint8_t c = static_cast<std::uint8_t>(v);
        if (f.components == 0) clock_.colour.r = c;
        if (f.components == 1) clock_.colour.g = c;
        if (f.components == 2) clock_.colour.b = c;
        ++f.components;
        return true;
    }

    // A key as a reason shows it: quoted, on one line, not too long.
    static std::string quoted(const std::string& k) {
        constexpr std::size_t MAX = 40;
        std::string out = "\"";
        for (std::size_t i = 0; i < k.size(); ++i) {
            if (i >= MAX && (static_cast<unsigned char>(k[i]) & 0xC0) != 0x80) {
                out += "...";
                break;
            }
            out += static_cast<unsigned char>(k[i]) < 0x20 ? '?' : k[i];
        }
        return out + "\"";
    }

    // The parser's message without its prefix ("[json.exception.parse_error.101]
    // parse error at line 1, column 2: syntax error while parsing value - ") and
    // the raw bytes it read last: the place is given apart, in characters.
    static std::string short_parse_error(std::string text, const std::string& last_token) {
        if (const std::size_t dash = text.find(" - "); dash != std::string::npos) {
            text.erase(0, dash + 3);
        } else if (const std::size_t bracket = text.find("] "); bracket != std::string::npos) {
            text.erase(0, bracket + 2);
        }
        const std::string read = "; last read: '" + last_token + "'";
        if (const std::size_t at = text.find(read); at != std::string::npos) text.erase(at, read.size());
        return text;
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

// Hands the parser the text and counts the bytes it takes.
class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator(const char* p, std::size_t* taken) : p_(p), taken_(taken) {}
    reference operator*() const { return *p_; }
    CountingIterator& operator++() {
        ++p_;
        ++*taken_;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    friend bool operator==(const CountingIterator& a, const CountingIterator& b) { return a.p_ == b.p_; }

private:
    const char* p_;
    std::size_t* taken_;
};

// "line L, column C" of the byte at `at` (the end of the text included), both
// from 1; columns count characters, as editors show them.
std::string place(std::string_view text, std::size_t at) {
    at = std::min(at, text.size());
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < at; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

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
// replaced by a fraction of the same length (such a number has at least five
// characters), which no known member accepts either. Returns the text
// unchanged when it has none.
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
                // Blanks keep the length, so places in the text stay true.
                out.append(text.substr(copied, i - copied)).append("0.5").append(token.size() - 3, ' ');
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
    std::string why;
    return read_settings_json(text, why);
}

std::optional<Settings> read_settings_json(std::string_view text, std::string& why) {
    why.clear();
    // Some Windows editors start the file with a byte-order mark, which JSON
    // allows a reader to skip (RFC 8259 8.1). One only: the parser would
    // quietly skip another. Places are counted after it, as editors show them.
    constexpr std::string_view BOM = "\xEF\xBB\xBF";
    if (text.substr(0, 3) == BOM) text.remove_prefix(3);
    if (text.substr(0, 3) == BOM) {
        why = place(text, 0) + ": a second byte-order mark";
        return std::nullopt;
    }
    // The parser takes a NUL byte for the end of the text, so whatever follows
    // one would go unread; JSON has no place for the byte at all.
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
        why = place(text, nul) + ": a NUL byte";
        return std::nullopt;
    }
    const std::string tamed = tame_huge_numbers(text);
    std::size_t taken = 0;
    Reader r(tamed, taken);
    const CountingIterator begin(tamed.data(), &taken);
    const CountingIterator end(tamed.data() + tamed.size(), &taken);
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(begin, end, &r, nlohmann::json::input_format_t::json,
                                       /*strict=*/true, /*ignore_comments=*/false);
    } catch (...) {
        // The parser reports some errors by throwing.
        r.why = "not readable as JSON";
        r.where = taken;
        ok = false;
    }
    if (!ok) {
        why = place(text, r.where) + ": " + (r.why.empty() ? "not readable as JSON" : r.why);
        return std::nullopt;
    }
    return std::move(r.result);
}

}  // namespace hr
