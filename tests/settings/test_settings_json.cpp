/*
 * Tests the conversion between Settings and JSON text. write_settings_json must produce one fixed
 * layout, indented by two spaces. read_settings_json accepts only strict JSON whose members have
 * the expected types and ranges, and otherwise returns an empty optional. Most tests either write
 * a record and compare bytes, or read a text and compare the record field by field. Rejections are
 * also checked through the two-argument read, which fills a reason naming line and column. The
 * helpers top, with_clock and clock_on_line_2 build documents so that only the part under test
 * changes.
 */
#include <gtest/gtest.h>

#include <limits>

#include "settings/settings_json.h"

namespace hr {
namespace {

using namespace std::string_literals;

// A record equal to the defaults with both server texts empty.
constexpr std::string_view EXAMPLE = R"({
  "server": "",
  "backup": "",
  "next_id": 2,
  "clocks": [
    {
      "id": 1,
      "zone": "Local",
      "label": "",
      "style": "Led",
      "colour": [
        255,
        38,
        28
      ],
      "hour24": true
    }
  ]
})";

// Starts from default_settings and blanks both server texts so the record matches EXAMPLE. Setting
// backup to an empty string keeps it present, which is written as "" rather than null.
Settings example_record() {
    Settings s = default_settings();
    s.server = "";
    s.backup = "";
    return s;
}

// Checks both directions: the writer's exact layout, including spaces, newlines and no newline
// after the last brace, and the reader giving back an equal record.
TEST(settings_json, writes_the_example_byte_for_byte) {
    EXPECT_EQ(write_settings_json(example_record()), EXAMPLE);
    EXPECT_EQ(read_settings_json(EXAMPLE), example_record());
}

// A default-constructed Settings has no backup and no clocks, as the expected text shows. The
// largest 64-bit value for next_id must appear in full digits, not rounded as a floating-point
// number would be.
TEST(settings_json, writes_absent_backup_as_null_and_empty_list_as_brackets) {
    Settings s;
    s.server = "x";
    s.next_id = 18446744073709551615u;
    EXPECT_EQ(write_settings_json(s),
              "{\n  \"server\": \"x\",\n  \"backup\": null,\n  \"next_id\": 18446744073709551615,\n"
              "  \"clocks\": []\n}");
}

// The text written for a label, between the quotation marks.
std::string written_label(const std::string& label) {
    Settings s = example_record();
    s.clocks[0].label = label;
    std::string text = write_settings_json(s);
    const std::string key = "\"label\": \"";
    // Finds the label's opening quote by its key. An escaped quote inside the label is followed by
    // another quote, not by a comma and newline, so the end search below stops only at the real
    // closing quote.
    auto from = text.find(key) + key.size();
    auto to = text.find("\",\n", from);
    return text.substr(from, to - from);
}

TEST(settings_json, escapes_texts) {
    struct Case {
        std::string in, out;
    };
    // In the invalid cases, one stray byte gives one replacement character, and a cut sequence
    // gives one as well. The three-byte encoded surrogate gives three, one for each of its bytes.
    const Case cases[] = {
        {"plain", "plain"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"C:\\clocks", "C:\\\\clocks"},
        {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
        {std::string("\0\x01\x0b\x1f", 4), "\\u0000\\u0001\\u000b\\u001f"},
        {"a/b\x7f", "a/b\x7f"},
        {"Z\xC3\xBCrich \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x95\x90", "Z\xC3\xBCrich \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x95\x90"},
        // Bytes that are not UTF-8 would make the file unreadable: written as U+FFFD.
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xC3", "\xEF\xBF\xBD"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    // The input is streamed after a failure so the failing case can be picked out.
    for (const Case& c : cases) EXPECT_EQ(written_label(c.in), c.out) << c.in;
}

// Every record must survive a write followed by a read unchanged. Writing the read-back record
// must then give the same text again, so the writer's output reads back into itself.
TEST(settings_json, round_trips) {
    Settings many;
    many.server = "ntp.example:1123";
    many.backup = std::nullopt;
    many.next_id = std::numeric_limits<std::uint64_t>::max();
    // One clock per style value from 0 to STYLE_COUNT - 1, so every style name is written and read
    // back. The first clock takes the largest id and the others take multiples of 1000.
    for (int i = 0; i < STYLE_COUNT; ++i) {
        ClockCfg c;
        c.id = i == 0 ? std::numeric_limits<std::uint64_t>::max() : std::uint64_t(i) * 1000;
        c.zone = i % 2 ? "America/Argentina/Buenos_Aires" : "UTC";
        c.style = static_cast<Style>(i);
        c.colour = Rgb{std::uint8_t(i * 40), 0, 255};
        c.hour24 = i % 2 == 0;
        many.clocks.push_back(c);
    }
    Settings escaped = default_settings();
    // The s suffix makes a std::string that keeps the final NUL, which a plain literal would cut
    // off. The label mixes a quote, a backslash, a tab, multi-byte text and control bytes, all of
    // which must be escaped and decoded back.
    escaped.clocks[0].label = "\"Q\" \\ tab\there, \xC3\xA9t\xC3\xA9 \x01 end\0"s;

    Settings empty = default_settings();
    empty.clocks.clear();

    for (const Settings& s : {default_settings(), example_record(), many, escaped, empty}) {
        std::string text = write_settings_json(s);
        auto back = read_settings_json(text);
        ASSERT_TRUE(back.has_value()) << text;
        EXPECT_EQ(*back, s) << text;
        EXPECT_EQ(write_settings_json(*back), text);
    }
}

// A byte-order mark, as some Windows editors write one, is read past; what
// is written again has none.
TEST(settings_json, reads_past_one_byte_order_mark) {
    const std::string text = write_settings_json(example_record());
    // The writer must not emit a mark of its own. Otherwise the mark-prefixed text below would
    // carry two marks, which the reader rejects.
    ASSERT_NE(text.substr(0, 3), "\xEF\xBB\xBF");
    const auto back = read_settings_json("\xEF\xBB\xBF" + text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, example_record());
    // Writing the read record again gives the unmarked text, so the mark is not carried into the
    // record.
    EXPECT_EQ(write_settings_json(*back), text);
}

// A document with the given top-level members, and one with a clock of the
// given members.
std::string top(const std::string& members) { return "{" + members + "}"; }
// Valid top-level members that end in a comma and a space, so a clocks member can follow directly.
const std::string SERVERS = R"("server": "a", "backup": "b", "next_id": 2, )";
// Wraps the given members in the single clock of an otherwise valid document.
std::string with_clock(const std::string& members) { return top(SERVERS + R"("clocks": [{)" + members + "}]"); }
// Every member of a valid clock. Cases append to it, or write their own member list instead.
const std::string CLOCK = R"("id": 1, "zone": "UTC", "label": "L", "style": "Vfd", "colour": [1, 2, 3], "hour24": false)";

// Every case must fail both read forms. The reason must begin with a line position and fit on one
// line.
TEST(settings_json, rejects_unusable_texts) {
    struct Case {
        const char* what;
        std::string text;
    };
    // The base document must be accepted first, so each failure below comes from the one change
    // its case makes.
    const std::string good = with_clock(CLOCK);
    ASSERT_TRUE(read_settings_json(good).has_value());
    // Members the reader does not know are still parsed in full, so a duplicate key or malformed
    // syntax inside them fails the document. A label may be missing but not null, and backup may
    // be null but not a number. A minus sign is refused even on zero. Numbers that overflow a
    // double, such as 1e400, are refused in an id or a colour, although the acceptance test lets
    // them stand in unknown members.
    const Case cases[] = {
        {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF" + good},
        {"byte-order mark after white space", " \xEF\xBB\xBF" + good},
        {"empty text", ""},
        {"only white space", " \n"},
        {"not an object", "[" + good + "]"},
        {"a string", R"("server")"},
        {"null", "null"},
        {"trailing content", good + " x"},
        {"second object", good + "{}"},
        {"trailing comma", good.substr(0, good.size() - 1) + ",}"},
        {"line comment", "// note\n" + good},
        {"block comment", with_clock("/* c */ " + CLOCK)},
        {"form feed as white space", "\f" + good},
        {"duplicate top-level key", top(SERVERS + R"("server": "c", "clocks": [])")},
        {"duplicate key in a clock", with_clock(CLOCK + R"(, "zone": "UTC")")},
        {"duplicate key spelt with an escape", with_clock(CLOCK + R"(, "\u007a\u006fne": "UTC")")},
        {"duplicate key inside an unknown member",
         top(SERVERS + R"("clocks": [], "extra": {"k": 1, "deep": {"k": 1, "k": 2}})")},
        {"duplicate key inside an unknown array", with_clock(CLOCK + R"(, "x": [{"a": 1, "a": 1}])")},
        {"malformed unknown member", top(SERVERS + R"("clocks": [], "extra": [1,])")},
        {"missing server", top(R"("next_id": 2, "clocks": [])")},
        {"missing next_id", top(R"("server": "a", "clocks": [])")},
        {"missing clocks", top(R"("server": "a", "next_id": 2)")},
        {"missing id", with_clock(R"("zone": "UTC", "style": "Vfd", "colour": [1, 2, 3], "hour24": false)")},
        {"missing zone", with_clock(R"("id": 1, "style": "Vfd", "colour": [1, 2, 3], "hour24": false)")},
        {"missing style", with_clock(R"("id": 1, "zone": "UTC", "colour": [1, 2, 3], "hour24": false)")},
        {"missing colour", with_clock(R"("id": 1, "zone": "UTC", "style": "Vfd", "hour24": false)")},
        {"missing hour24", with_clock(R"("id": 1, "zone": "UTC", "style": "Vfd", "colour": [1, 2, 3])")},
        {"null server", top(R"("server": null, "next_id": 2, "clocks": [])")},
        {"numeric backup", top(R"("server": "a", "backup": 5, "next_id": 2, "clocks": [])")},
        {"null label", with_clock(CLOCK + R"(, "label": null)")},
        {"numeric zone", with_clock(R"("id": 1, "zone": 0, "style": "Vfd", "colour": [1, 2, 3], "hour24": false)")},
        {"style in lower case", with_clock(R"("id": 1, "zone": "UTC", "style": "vfd", "colour": [1, 2, 3], "hour24": false)")},
        {"style as menu text", with_clock(R"("id": 1, "zone": "UTC", "style": "Dot matrix", "colour": [1, 2, 3], "hour24": false)")},
        {"style as number", with_clock(R"("id": 1, "zone": "UTC", "style": 0, "colour": [1, 2, 3], "hour24": false)")},
        {"colour with two numbers", with_clock(R"("id": 1, "zone": "UTC", "style": "Led", "colour": [1, 2], "hour24": true)")},
        {"colour with four numbers", with_clock(R"("id": 1, "zone": "UTC", "style": "Led", "colour": [1, 2, 3, 4], "hour24": true)")},
        {"colour component 256", with_clock(R"("id": 1, "zone": "UTC", "style": "Led", "colour": [1, 256, 3], "hour24": true)")},
        {"negative colour component", with_clock(R"("id": 1, "zone": "UTC", "style": "Led", "colour": [1, -2, 3], "hour24": true)")},
        {"colour component with fraction", with_clock(R"("id": 1, "zone": "UTC", "style": "Led", "colour": [1, 2.0, 3], "hour24": true)")},
        {"colour as object", with_clock(R"("id": 1, "zone": "UTC", "style": "Led", "colour": {"r": 1}, "hour24": true)")},
        {"colour as text", with_clock(R"("id": 1, "zone": "UTC", "style": "Led", "colour": "#ff0000", "hour24": true)")},
        {"nested colour array", with_clock(R"("id": 1, "zone": "UTC", "style": "Led", "colour": [[1], 2, 3], "hour24": true)")},
        {"negative id", with_clock(R"("id": -1, "zone": "UTC", "style": "Led", "colour": [1, 2, 3], "hour24": true)")},
        {"minus zero id", with_clock(R"("id": -0, "zone": "UTC", "style": "Led", "colour": [1, 2, 3], "hour24": true)")},
        {"id with fraction", with_clock(R"("id": 1.0, "zone": "UTC", "style": "Led", "colour": [1, 2, 3], "hour24": true)")},
        {"id with exponent", with_clock(R"("id": 1e3, "zone": "UTC", "style": "Led", "colour": [1, 2, 3], "hour24": true)")},
        {"id past 64 bits", with_clock(R"("id": 18446744073709551616, "zone": "UTC", "style": "Led", "colour": [1, 2, 3], "hour24": true)")},
        {"id as text", with_clock(R"("id": "1", "zone": "UTC", "style": "Led", "colour": [1, 2, 3], "hour24": true)")},
        {"id with leading zero", with_clock(R"("id": 01, "zone": "UTC", "style": "Led", "colour": [1, 2, 3], "hour24": true)")},
        {"next_id with fraction", top(R"("server": "a", "next_id": 2.5, "clocks": [])")},
        {"negative next_id", top(R"("server": "a", "next_id": -2, "clocks": [])")},
        {"hour24 as number", with_clock(R"("id": 1, "zone": "UTC", "style": "Led", "colour": [1, 2, 3], "hour24": 1)")},
        {"hour24 as text", with_clock(R"("id": 1, "zone": "UTC", "style": "Led", "colour": [1, 2, 3], "hour24": "true")")},
        {"clocks as object", top(R"("server": "a", "next_id": 2, "clocks": {})")},
        {"clock that is not an object", top(R"("server": "a", "next_id": 2, "clocks": [1])")},
        {"invalid UTF-8 in a label", with_clock(CLOCK + ", \"label\": \"\xC3\x28\"")},
        {"invalid UTF-8 in an unknown member", top(SERVERS + "\"clocks\": [], \"x\": \"\xFF\"")},
        {"encoded surrogate in a text", top("\"server\": \"\xED\xA0\x80\", \"next_id\": 2, \"clocks\": []")},
        {"lone escaped surrogate", top(R"("server": "\ud800", "next_id": 2, "clocks": [])")},
        {"raw control character in a text", top("\"server\": \"a\tb\", \"next_id\": 2, \"clocks\": []")},
        {"single quotes", top(R"('server': 'a', "next_id": 2, "clocks": [])")},
        {"truncated", good.substr(0, good.size() - 3)},
        {"NUL after the object", good + "\0"s},
        {"NUL and more bytes after the object", good + "\0{} x"s},
        {"zero-filled tail", good + std::string(64, '\0')},
        {"NUL in the white space before the object", " \0"s + good},
        {"id beyond double range", with_clock(R"("id": 1e400, "zone": "UTC", "style": "Led", "colour": [1, 2, 3], "hour24": true)")},
        {"colour component beyond double range", with_clock(R"("id": 1, "zone": "UTC", "style": "Led", "colour": [1, -1e400, 3], "hour24": true)")},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(read_settings_json(c.text).has_value()) << c.what << "\n" << c.text;
        // Every rejection says where, on one line.
        std::string why;
        // The two-argument form fills why with the reason. Its result is ignored here because the
        // first read already checked it.
        read_settings_json(c.text, why);
        EXPECT_TRUE(why.starts_with("line ")) << c.what << ": " << why;
        EXPECT_EQ(why.find('\n'), std::string::npos) << c.what << ": " << why;
    }
}

// A document whose one clock, on line 2 after two blanks, has these members.
std::string clock_on_line_2(const std::string& members) {
    return "{\"server\": \"a\", \"next_id\": 2, \"clocks\": [\n  {" + members + "}\n]}";
}

// Checks the exact reason, and that it is empty exactly when the read succeeds.
TEST(settings_json, says_why_a_text_is_unusable) {
    struct Case {
        const char* what;
        std::string text;
        std::string why;  // empty: the text is usable
    };
    const Case cases[] = {
        {"usable", clock_on_line_2(R"("id": 1, "zone": "UTC", "style": "Vfd", "colour": [1, 2, 3], "hour24": true)"), ""},
        {"cut short", "{\n  \"server\": \"a\",\n  \"next_id\": ",
         "line 3, column 14: unexpected end of input; expected '[', '{', or a literal"},
        {"empty text", "", "line 1, column 1: unexpected end of input; expected '[', '{', or a literal"},
        {"raw tab in a text", "{\"server\": \"a\tb\"}",
         "line 1, column 14: invalid string: control character U+0009 (HT) must be escaped to \\u0009 or \\t"},
        {"not an object", "[1]", "line 1, column 1: the settings are not a JSON object"},
        {"style not a style name",
         clock_on_line_2(R"("id": 1, "zone": "UTC", "style": "led", "colour": [1, 2, 3], "hour24": true)"),
         "line 2, column 37: \"style\" must be one of Led, Lcd, LcdNegative, Vfd, Nixie, DotMatrix, Flip"},
        {"colour component 256",
         clock_on_line_2(R"("id": 1, "zone": "UTC", "style": "Vfd", "colour": [1, 256, 3], "hour24": true)"),
         "line 2, column 58: \"colour\" must be three numbers from 0 to 255"},
        {"colour of two numbers, at its bracket",
         clock_on_line_2(R"("id": 1, "zone": "UTC", "style": "Vfd", "colour": [1, 2], "hour24": true)"),
         "line 2, column 54: \"colour\" must be three numbers from 0 to 255"},
        {"colour of four numbers, at the fourth",
         clock_on_line_2(R"("id": 1, "zone": "UTC", "style": "Vfd", "colour": [1, 2, 3, 4], "hour24": true)"),
         "line 2, column 64: \"colour\" must be three numbers from 0 to 255"},
        {"hour24 as a number",
         clock_on_line_2(R"("id": 1, "zone": "UTC", "style": "Vfd", "colour": [1, 2, 3], "hour24": 1)"),
         "line 2, column 75: \"hour24\" must be true or false"},
        {"id beyond double range, at the number as written",
         clock_on_line_2(R"("id": 1e400, "zone": "UTC", "style": "Vfd", "colour": [1, 2, 3], "hour24": true)"),
         "line 2, column 10: \"id\" must be a whole number, 0 or more"},
        {"clock without a zone, at its brace",
         clock_on_line_2(R"("id": 1, "style": "Vfd", "colour": [1, 2, 3], "hour24": true)"),
         "line 2, column 3: a clock has no \"zone\""},
        {"clock that is not an object", "{\"server\": \"a\", \"next_id\": 2, \"clocks\": [\n  1\n]}",
         "line 2, column 3: each clock must be an object"},
        {"the same key twice, at the second",
         clock_on_line_2(R"("id": 1, "zone": "UTC", "style": "Vfd", "colour": [1, 2, 3], "hour24": true, "zone": "UTC")"),
         "line 2, column 81: \"zone\" is given twice"},
        {"missing server", R"({"next_id": 2, "clocks": []})", "line 1, column 1: \"server\" is missing"},
        {"next_id as text", R"({"server": "a", "next_id": "2", "clocks": []})",
         "line 1, column 28: \"next_id\" must be a whole number, 0 or more"},
        {"columns count characters", "{\"x\": \"Z\xC3\xBCrich\", \"server\": 5}",
         "line 1, column 27: \"server\" must be a text"},
        {"columns start after a byte-order mark", "\xEF\xBB\xBF[1]", "line 1, column 1: the settings are not a JSON object"},
        {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF{}", "line 1, column 1: a second byte-order mark"},
        {"NUL byte", "{\"server\": \"a\",\0 \"next_id\": 2}"s, "line 1, column 16: a NUL byte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // why starts out non-empty, so a successful read must clear it rather than leave it as it
        // was.
        std::string why = "left over";
        const auto s = read_settings_json(c.text, why);
        EXPECT_EQ(why, c.why) << c.text;
        EXPECT_EQ(s.has_value(), c.why.empty());
    }
}

TEST(settings_json, accepts_what_the_rules_allow) {
    // Equal to the clock that CLOCK describes, so a document built by with_clock(CLOCK) reads back
    // as utc.
    ClockCfg utc{1, "UTC", "L", Style::Vfd, {1, 2, 3}, false};
    struct Case {
        const char* what;
        std::string text;
        std::optional<std::string> backup;
        ClockCfg clock;
    };
    // Unknown members may hold any valid JSON and are skipped. That includes numbers beyond double
    // range and a key repeated across different objects. A missing label reads as empty, and a
    // null or missing backup both read as no backup.
    const Case cases[] = {
        {"members in another order",
         R"({"clocks": [{"hour24": false, "colour": [1, 2, 3], "style": "Vfd", "label": "L", "zone": "UTC", "id": 1}],
             "next_id": 2, "backup": "b", "server": "a"})",
         "b", utc},
        {"white space around everything", " \t\r\n" + with_clock(CLOCK) + " \r\n\t ", "b", utc},
        {"no white space at all",
         R"({"server":"a","backup":"b","next_id":2,"clocks":[{"id":1,"zone":"UTC","label":"L","style":"Vfd","colour":[1,2,3],"hour24":false}]})",
         "b", utc},
        {"unknown members at both levels",
         R"({"comment": "x", "server": "a", "backup": "b", "next_id": 2, "extra": {"a": [1, -2.5e3, null, true, {"b": {}}]},
             "clocks": [{"note": [], "id": 1, "zone": "UTC", "label": "L", "style": "Vfd", "colour": [1, 2, 3],
             "hour24": false, "x": -0.5, "y": 18446744073709551616, "z": null}]})",
         "b", utc},
        {"unknown members with numbers beyond double range",
         R"({"big": 1e400, "server": "a", "backup": "b", "next_id": 2, "list": [-1E+999, {"tiny": 1e-400}],
             "clocks": [{"id": 1, "zone": "UTC", "label": "L", "style": "Vfd", "colour": [1, 2, 3],
             "hour24": false, "huge": 123456789e999}]})",
         "b", utc},
        {"the same unknown key in different objects",
         top(SERVERS + R"("clocks": [{)" + CLOCK + R"(, "k": {"k": 1}}], "k": [{"k": 2}, {"k": 3}])"), "b", utc},
        {"missing label", R"({"server": "a", "backup": "b", "next_id": 2, "clocks": [{"id": 1, "zone": "UTC", "style": "Vfd", "colour": [1, 2, 3], "hour24": false}]})",
         "b", ClockCfg{1, "UTC", "", Style::Vfd, {1, 2, 3}, false}},
        {"null backup", top(R"("server": "a", "backup": null, "next_id": 2, "clocks": [{)" + CLOCK + "}]"), std::nullopt, utc},
        {"missing backup", top(R"("server": "a", "next_id": 2, "clocks": [{)" + CLOCK + "}]"), std::nullopt, utc},
        {"escapes decoded", top(SERVERS + R"("clocks": [{"id": 1, "zone": "UTC", "label": "\u00e9\/\"\\\t\ud83d\udd50", "style": "Vfd", "colour": [1, 2, 3], "hour24": false}])"),
         "b", ClockCfg{1, "UTC", "\xC3\xA9/\"\\\t\xF0\x9F\x95\x90", Style::Vfd, {1, 2, 3}, false}},
        {"extreme numbers", top(SERVERS + R"("clocks": [{"id": 18446744073709551615, "zone": "UTC", "label": "L", "style": "Flip", "colour": [0, 255, 0], "hour24": true}])"),
         "b", ClockCfg{18446744073709551615u, "UTC", "L", Style::Flip, {0, 255, 0}, true}},
    };
    // Every case shares server a, next_id 2 and one clock, so only backup and that clock are
    // compared against the case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = read_settings_json(c.text);
        ASSERT_TRUE(s.has_value()) << c.text;
        EXPECT_EQ(s->server, "a");
        EXPECT_EQ(s->backup, c.backup);
        EXPECT_EQ(s->next_id, 2u);
        ASSERT_EQ(s->clocks.size(), 1u);
        EXPECT_EQ(s->clocks[0], c.clock);
    }
}

TEST(settings_json, reads_an_empty_clock_list) {
    auto s = read_settings_json(R"({"server": "a", "next_id": 9, "clocks": []})");
    ASSERT_TRUE(s.has_value());
    EXPECT_TRUE(s->clocks.empty());
    EXPECT_EQ(s->next_id, 9u);
}

// Unknown members are skipped on read and have nowhere to live in Settings. Writing the read
// record therefore gives EXAMPLE with them gone.
TEST(settings_json, unknown_members_are_gone_after_the_next_write) {
    std::string text = R"({"server": "", "#": "top note", "backup": "", "next_id": 2, "clocks": [
        {"id": 1, "zone": "Local", "label": "", "style": "Led", "colour": [255, 38, 28], "hour24": true,
         "comment": {"why": ["red"]}}], "zzz": 1})";
    auto s = read_settings_json(text);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(write_settings_json(*s), EXAMPLE);
}

// Clocks come back in file order. The ids 5, 2, 9 and zones B, A, C would change places under a
// sort by either field.
TEST(settings_json, keeps_clock_order) {
    auto s = read_settings_json(top(SERVERS + R"("clocks": [
        {"id": 5, "zone": "B", "style": "Led", "colour": [0, 0, 0], "hour24": true},
        {"id": 2, "zone": "A", "style": "Nixie", "colour": [0, 0, 0], "hour24": true},
        {"id": 9, "zone": "C", "style": "DotMatrix", "colour": [0, 0, 0], "hour24": true}])"));
    ASSERT_TRUE(s.has_value());
    ASSERT_EQ(s->clocks.size(), 3u);
    EXPECT_EQ(s->clocks[0].zone, "B");
    EXPECT_EQ(s->clocks[1].style, Style::Nixie);
    EXPECT_EQ(s->clocks[2].id, 9u);
}

}  // namespace
}  // namespace hr
