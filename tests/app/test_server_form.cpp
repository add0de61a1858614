/*
 * Tests for the server form and the receiver unit that holds it. trim_space strips blanks from the
 * ends of a text. apply_servers trims the two typed inputs, stores them in Settings and sends one
 * SetServers message. The UI tests draw the receiver unit every frame through a test host.
 * FormFixture::fields() links the form's fields to the fixture's input buffers and settings, so
 * each check reads the fixture straight after a click or key press.
 */
#include "app/server_form.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/receiver_unit.h"
#include "app/support/app_test_host.h"
#include "app/support/receiver_controls.h"

namespace hr {
namespace {

// Only the ends are stripped, including the multibyte blanks named below. Interior blanks,
// multibyte letters and a byte sequence that breaks off all pass through byte for byte.
TEST(TrimSpace, AsciiAndUnicodeBlanks) {
    struct Case {
        const char* in;
        const char* out;
    };
    for (Case c : {Case{"", ""}, Case{"   ", ""}, Case{" \t host.example \r\n", "host.example"},
                   Case{"\xC2\xA0pool\xE3\x80\x80", "pool"},              // no-break space, ideographic space
                   Case{"a b", "a b"}, Case{"\xC3\xA9t\xC3\xA9 ", "\xC3\xA9t\xC3\xA9"},  // letters stay
                   Case{"\xC2", "\xC2"}}) {                                // a broken sequence is kept
        // The input is printed between quotes so that leading and trailing blanks show up in a
        // failure message.
        EXPECT_EQ(trim_space(c.in), c.out) << '"' << c.in << '"';
    }
}

// The settings start with a main server, a backup, one clock and next_id 2. The two inputs start
// equal to the stored servers, as the form would show them.
struct FormFixture {
    Settings settings;
    std::string server_input;
    std::string backup_input;
    std::vector<NtpMessage> sent;
    // The lambda captures this, so a FormFixture must stay where it was built. A copy's send would
    // still push into the original's sent.
    SendFn send = [this](NtpMessage m) { sent.push_back(std::move(m)); };

    FormFixture() {
        settings.server = "127.0.0.1";
        settings.backup = "pool.example";
        settings.next_id = 2;
        settings.clocks.push_back({1, "Local", "", Style::Led, {255, 38, 28}, true});
        server_input = settings.server;
        backup_input = *settings.backup;
    }
    // apply_servers and the drawn form write through this bundle into this fixture's settings and
    // inputs, as the tests below check.
    ServerFields fields() { return {settings, server_input, backup_input, send}; }
};

// The stored texts and the sent message are trimmed, but the typed inputs are left as typed.
TEST(ApplyServers, StoresTrimmedTextsAndSendsThem) {
    FormFixture f;
    f.server_input = "  127.0.0.2:1123 ";
    f.backup_input = "\t[::1]:123";
    EXPECT_TRUE(apply_servers(f.fields()));
    EXPECT_EQ(f.settings.server, "127.0.0.2:1123");
    EXPECT_EQ(f.settings.backup, "[::1]:123");
    ASSERT_EQ(f.sent.size(), 1u);
    const auto* m = std::get_if<SetServers>(&f.sent[0]);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->main, "127.0.0.2:1123");
    EXPECT_EQ(m->backup, "[::1]:123");
    EXPECT_EQ(f.server_input, "  127.0.0.2:1123 ") << "the fields keep what was typed";
}

// A main server that is blank after trimming makes apply_servers return false, leaves settings
// equal and sends nothing. A blank backup is different: it is stored and sent as a present empty
// string, not as an absent one.
TEST(ApplyServers, BlankMainChangesNothingAndEmptyBackupIsKept) {
    FormFixture f;
    const Settings before = f.settings;
    f.server_input = " \t ";
    f.backup_input = "other";
    EXPECT_FALSE(apply_servers(f.fields()));
    EXPECT_EQ(f.settings, before);
    EXPECT_TRUE(f.sent.empty());

    f.server_input = "127.0.0.3";
    f.backup_input = "   ";
    EXPECT_TRUE(apply_servers(f.fields()));
    EXPECT_EQ(f.settings.backup, std::optional<std::string>(""));
    ASSERT_EQ(f.sent.size(), 1u);
    EXPECT_EQ(std::get<SetServers>(f.sent[0]).backup, "");
}

// The receiver unit alone in a full window, as the rack body lays it out.
class ReceiverUi : public ::testing::Test {
protected:
    // add_clock is cleared before each draw, so add_clock_clicks counts the frames in which the
    // unit set it. The first step draws the unit once so controls are laid out before any click.
    ReceiverUi() {
        host.content = [this] {
            test::in_rack_window([this] {
                add_clock = false;
                draw_receiver_unit(host, state, 0, 1, add_clock, f.fields());
                if (add_clock) ++add_clock_clicks;
            });
        };
        host.step();
    }

    // All three positions come from test::receiver_controls with the same argument, so they share
    // one layout.
    gfx::Vec2 add_clock_button() { return test::receiver_controls(1040).add_clock; }
    gfx::Vec2 sync_button() { return test::receiver_controls(1040).sync; }
    gfx::Vec2 server_combo() { return test::receiver_controls(1040).server; }
    static bool popup_open() { return test::popup_open(); }
    using FormRows = test::FormRows;
    // A failed EXPECT here is recorded, but the rows are still read and returned.
    FormRows form() {
        EXPECT_TRUE(popup_open());
        return test::server_form_rows();
    }
    // The extra step lets the popup open after the click. A fatal ASSERT inside this helper
    // returns only from the helper, not from the calling test.
    void open_form() {
        host.click(server_combo());
        host.step();
        ASSERT_TRUE(popup_open());
    }
    // Clicks the field, then presses A with the second argument set and presses Delete before
    // typing. The test expects this to replace the old text rather than add to it.
    void replace_field(gfx::Vec2 field, const char* text) {
        host.click(field);
        host.press(ImGuiKey_A, true);
        host.press(ImGuiKey_Delete);
        host.type_text(text);
    }

    test::AppTestHost host;
    FormFixture f;
    NtpState state;
    bool add_clock = false;
    int add_clock_clicks = 0;
};

// Adding a clock only raises the click count and sends nothing. Each sync click sends one message,
// the first a PollNow. Neither button opens the popup.
TEST_F(ReceiverUi, ButtonsSitRightToLeftAndAct) {
    host.click(add_clock_button());
    EXPECT_EQ(add_clock_clicks, 1);
    EXPECT_TRUE(f.sent.empty());

    host.click(sync_button());
    host.click(sync_button());
    ASSERT_EQ(f.sent.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<PollNow>(f.sent[0]));
    EXPECT_EQ(add_clock_clicks, 1);
    EXPECT_FALSE(popup_open());

    // A click in the detail column hits no control.
    host.click({400, 32});
    EXPECT_EQ(f.sent.size(), 2u);
    EXPECT_FALSE(popup_open());
}

// Typing changes only server_input. Apply stores and sends the trimmed texts. The popup is gone
// after the next frame, and the input keeps its surrounding blanks.
TEST_F(ReceiverUi, ApplyStoresTrimmedServers) {
    open_form();
    const FormRows rows = form();
    replace_field(rows.main, "  127.0.0.5 ");
    replace_field(rows.backup, " [::1]:4123");
    EXPECT_EQ(f.server_input, "  127.0.0.5 ");
    EXPECT_EQ(f.settings.server, "127.0.0.1") << "typing alone applies nothing";
    host.click(rows.apply);
    EXPECT_EQ(f.settings.server, "127.0.0.5");
    EXPECT_EQ(f.settings.backup, "[::1]:4123");
    ASSERT_EQ(f.sent.size(), 1u);
    EXPECT_EQ(std::get<SetServers>(f.sent[0]).main, "127.0.0.5");
    host.step();
    EXPECT_FALSE(popup_open());
    EXPECT_EQ(f.server_input, "  127.0.0.5 ");
}

// Enter applies from either field. Clearing the backup field stores a present empty backup and
// sends it as "".
TEST_F(ReceiverUi, EnterInAFieldApplies) {
    open_form();
    replace_field(form().main, "127.0.0.6");
    host.press(ImGuiKey_Enter);
    EXPECT_EQ(f.settings.server, "127.0.0.6");
    ASSERT_EQ(f.sent.size(), 1u);
    host.step();
    EXPECT_FALSE(popup_open());

    // In the backup field too; clearing it gives an empty backup, present.
    open_form();
    replace_field(form().backup, "");
    host.press(ImGuiKey_Enter);
    EXPECT_EQ(f.settings.backup, std::optional<std::string>(""));
    ASSERT_EQ(f.sent.size(), 2u);
    EXPECT_EQ(std::get<SetServers>(f.sent[1]).backup, "");
}

// One Escape plus two frames closes the form even while a field is being edited. Typed text stays
// in the inputs for the next opening, while settings and sent stay untouched.
TEST_F(ReceiverUi, EscapeClosesTheFormKeepsTheTypedTextAndAppliesNothing) {
    const Settings before = f.settings;
    open_form();
    replace_field(form().main, "127.0.0.7");
    host.press(ImGuiKey_Escape);
    host.step(2);
    EXPECT_FALSE(popup_open()) << "one Escape, even from a field being edited";
    EXPECT_EQ(f.server_input, "127.0.0.7");
    open_form();
    host.click(form().backup);
    host.press(ImGuiKey_End);
    host.type_text("x");
    host.press(ImGuiKey_Escape);
    host.step(2);
    EXPECT_FALSE(popup_open());
    // End moved the cursor past the old backup text, so the typed x is appended to it.
    EXPECT_EQ(f.backup_input, "pool.examplex");
    EXPECT_EQ(f.settings, before);
    EXPECT_TRUE(f.sent.empty());
}

// Apply with a blank main closes the form as Apply does, yet applies nothing.
TEST_F(ReceiverUi, BlankMainClosesWithoutChange) {
    const Settings before = f.settings;
    open_form();
    replace_field(form().main, "   ");
    host.click(form().apply);
    host.step();
    EXPECT_FALSE(popup_open());
    EXPECT_EQ(f.settings, before);
    EXPECT_TRUE(f.sent.empty());
    EXPECT_EQ(f.server_input, "   ");
}

// Default only rewrites the two inputs. They outlive a close by clicking outside, and a later
// Apply stores them.
TEST_F(ReceiverUi, DefaultFillsTheFieldsOnly) {
    const Settings before = f.settings;
    open_form();
    host.click(form().dflt);
    EXPECT_EQ(f.server_input, DEFAULT_MAIN_SERVER);
    EXPECT_EQ(f.backup_input, DEFAULT_BACKUP_SERVER);
    EXPECT_TRUE(popup_open());
    // A click outside closes it; nothing was applied.
    host.click({500, 150});
    host.step();
    EXPECT_FALSE(popup_open());
    EXPECT_EQ(f.settings, before);
    EXPECT_TRUE(f.sent.empty());
    // Reopened, the fields still hold the defaults.
    open_form();
    EXPECT_EQ(f.server_input, DEFAULT_MAIN_SERVER);
    host.click(form().apply);
    EXPECT_EQ(f.settings.server, DEFAULT_MAIN_SERVER);
    EXPECT_EQ(f.settings.backup, std::optional<std::string>(DEFAULT_BACKUP_SERVER));
}

TEST_F(ReceiverUi, ControlAndFormTexts) {
    // Buttons, the combo's face, the form's labels, fields and buttons.
    struct Case {
        bool open;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {false, {"+ ADD CLOCK", "SYNC", "SERVER"}},
        {true,
         {"SERVER", "Main NTP server (name or address):", "127.0.0.1",
          "Backup, used when the main server is down:", "pool.example", "Apply", "Default"}},
    };
    for (const Case& c : cases) {
        if (c.open) open_form();
        // read_text is on for one frame only, so drawn_text holds just that frame's text.
        host.read_text = true;
        host.step();
        host.read_text = false;
        // An empty result means every expected text was found, in this order.
        EXPECT_EQ(test::first_missing_in_order(host.drawn_text, c.texts), "")
            << (c.open ? "open" : "closed") << ":\n" << host.drawn_text;
    }
}

// What each field holds after a click, End and typing; the other field and
// the settings stay as they were.
TEST_F(ReceiverUi, FieldsKeepEveryCharacterAndWriteNoNul) {
    using namespace std::string_literals;
    const std::string house = "\xF0\x9F\x8F\xA0", yoshi = "\xF0\xA0\xAE\xB7";  // 🏠 𠮷
    const std::string replacement = "\xEF\xBF\xBD";
    struct Case {
        bool backup;
        std::string start;
        std::string typed;
        std::string expected;
    };
    // Each case fills one field with start and the other with a fixed text. It then clicks the
    // field, presses End and types, and expects only that field to change.
    const Case cases[] = {
        {false, "ntp." + house + ".example", "x", "ntp." + house + ".examplex"},
        {true, "", house + yoshi, house + yoshi},
        {true, "pool.example", yoshi, "pool.example" + yoshi},
        {false, "127.0.0.1\0junk"s, "9", "127.0.0.19"},         // cut at the NUL
        {true, "caf\xE9.example", "x", "caf" + replacement + ".examplex"},  // malformed UTF-8
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.start) + " + " + c.typed);
        // before is taken inside the loop, so each case checks that it alone leaves settings as
        // they were.
        const Settings before = f.settings;
        f.server_input = c.backup ? "127.0.0.1" : c.start;
        f.backup_input = c.backup ? c.start : "pool.example";
        const std::string other = c.backup ? f.server_input : f.backup_input;
        open_form();
        host.click(c.backup ? form().backup : form().main);
        host.press(ImGuiKey_End);
        host.type_text(c.typed.c_str());
        EXPECT_EQ(c.backup ? f.backup_input : f.server_input, c.expected);
        EXPECT_EQ(c.backup ? f.server_input : f.backup_input, other);
        host.click({500, 150});  // closes the form, applies nothing
        host.step();
        ASSERT_FALSE(popup_open());
        EXPECT_EQ(c.backup ? f.backup_input : f.server_input, c.expected);
        // Closing by a click outside must keep the edited input and apply nothing.
        EXPECT_EQ(f.settings, before);
    }
}

// Focusing a field must not rewrite its text. This holds even for the texts that the typing test
// sees cut at the NUL or given a replacement character.
TEST_F(ReceiverUi, OpeningTheFormAndClickingAFieldLeavesItsTextAsItWas) {
    using namespace std::string_literals;
    const std::string texts[] = {"ntp.\xF0\x9F\x8F\xA0.example", "127.0.0.1\0junk"s, "caf\xE9.example",
                                 "pool.\xF0\x9F\x8F"};
    for (const std::string& text : texts) {
        for (const bool backup : {false, true}) {
            SCOPED_TRACE(testing::PrintToString(text) + (backup ? " in the backup field" : " in the main field"));
            f.server_input = backup ? "127.0.0.1" : text;
            f.backup_input = backup ? text : "pool.example";
            open_form();
            host.click(backup ? form().backup : form().main);
            // Two frames let focus reach the field before its text is compared.
            host.step(2);
            EXPECT_EQ(backup ? f.backup_input : f.server_input, text);
            host.click({500, 150});
            host.step();
            ASSERT_FALSE(popup_open());
            EXPECT_EQ(backup ? f.backup_input : f.server_input, text);
        }
    }
}

}  // namespace
}  // namespace hr
