// The settings file's keeper on a file system in memory: what it tells of a
// file, what it refuses to replace, where rejected bytes go, and how two
// copies' saves come together.
#include <gtest/gtest.h>

#include <string>

#include "settings/settings_json.h"
#include "settings/settings_keeper.h"
#include "support/model_disk.h"

namespace hr {
namespace {

using namespace std::string_literals;
using K = FileStatus::Kind;

// The one settings path that every keeper in these tests is given.
constexpr const char* PATH = "/cfg/settings.json";

// Defaults plus a clock with id 3, and a second clock when extra_id is not zero, so id 0 adds
// none. The record is passed through repair_settings so it compares equal to what load gives back
// for the written file.
Settings sample(std::uint64_t extra_id = 0) {
    Settings s = default_settings();
    s.server = "127.0.0.2:1123";
    s.backup = "127.0.0.3";
    s.clocks.push_back(ClockCfg{3, "Asia/Tokyo", "T\xC3\xB6ky\xC3\xB6", Style::Nixie, {0, 200, 255}, false});
    if (extra_id) s.clocks.push_back(ClockCfg{extra_id, "Europe/Paris", "", Style::Flip, {1, 2, 3}, true});
    return repair_settings(std::move(s));
}

// UTF-16 with its byte-order mark, as Notepad saves "Unicode" (little end
// first) or "Unicode big endian"; characters beyond the BMP as surrogate pairs.
std::string utf16(const std::string& utf8, bool big_endian) {
    // The mark comes first: FE FF when the big end is first, FF FE when the little end is first.
    std::string out = big_endian ? "\xFE\xFF"s : "\xFF\xFE"s;
    // Appends one 16-bit code unit in the chosen byte order.
    const auto unit = [&](std::uint32_t u) {
        const char hi = char(u >> 8), lo = char(u & 0xFF);
        out += big_endian ? std::string{hi, lo} : std::string{lo, hi};
    };
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = std::uint8_t(utf8[i]);
        // The lead byte gives the sequence length. Continuation bytes are taken without checks, so
        // the input must be valid UTF-8.
        const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        // The lead byte keeps 7, 5, 4 or 3 payload bits, and each continuation byte adds 6.
        std::uint32_t cp = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
        for (int k = 1; k < n; ++k) cp = cp << 6 | (std::uint8_t(utf8[i + std::size_t(k)]) & 0x3F);
        i += std::size_t(n);
        if (cp < 0x10000) {
            unit(cp);
        } else {
            // Code points above the BMP become a surrogate pair. For U+1F3E0, 0x1F3E0 - 0x10000 =
            // 0xF3E0, which gives a high unit of 0xD800 + 0x3C = 0xD83C and a low unit of 0xDC00 +
            // 0x3E0 = 0xDFE0.
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
    }
    return out;
}

// One in-memory disk and a keeper whose path function always returns PATH. Tests change disk
// entries directly between keeper calls to act out outside edits.
class SettingsKeeperTest : public ::testing::Test {
protected:
    test::ModelDisk disk;
    SettingsKeeper keeper{disk, [] { return std::optional<std::string>(PATH); }};

    void SetUp() override {
        disk.folder("/cfg");
    }
    std::string file() const { return disk.content(PATH).value_or("<none>"); }
};

// Each case builds a fresh disk and loads once. It then checks the returned record and the status:
// its kind, the reason where one is given, the name rejected bytes would be kept under, and that
// the status belongs to start-up.
TEST_F(SettingsKeeperTest, LoadTellsWhatTheFileIs) {
    const std::string good = write_settings_json(sample());
    Settings emoji = sample();
    emoji.clocks[0].label = "Home \xF0\x9F\x8F\xA0";  // U+1F3E0, a surrogate pair in UTF-16
    struct Case {
        const char* name;
        std::function<void(test::ModelDisk&)> make;
        Settings want;
        K kind;
        std::string reason;
        std::string keep_as;
    };
    // A missing file loads the defaults and counts as fine. UTF-16 with a mark is read, but UTF-16
    // without its mark, or cut inside a unit, is rejected. keep_as skips a kept name that is
    // already taken. It stays empty when a kept file already holds the same bytes.
    const Case cases[] = {
        {"missing", [](test::ModelDisk&) {}, default_settings(), K::fine, "", ""},
        {"good", [&](test::ModelDisk& d) { d.put(PATH, good); }, sample(), K::fine, "", ""},
        {"UTF-16, little end first",
         [&](test::ModelDisk& d) { d.put(PATH, utf16(write_settings_json(emoji), false)); }, emoji, K::fine, "", ""},
        {"UTF-16, big end first", [&](test::ModelDisk& d) { d.put(PATH, utf16(write_settings_json(emoji), true)); },
         emoji, K::fine, "", ""},
        {"UTF-16 cut in a character", [&](test::ModelDisk& d) { d.put(PATH, utf16(good, false) + "x"); },
         default_settings(), K::rejected, "not valid UTF-16", "/cfg/settings.json.rejected"},
        {"cannot be read",
         [&](test::ModelDisk& d) {
             d.put(PATH, good);
             d.entries[PATH].unreadable = true;
         },
         default_settings(), K::unreadable, "permission denied", ""},
        {"a folder", [](test::ModelDisk& d) { d.folder(PATH); }, default_settings(), K::unreadable, "is a folder", ""},
        {"read-only",
         [&](test::ModelDisk& d) {
             d.put(PATH, good);
             d.entries[PATH].read_only = true;
         },
         sample(), K::read_only, "", ""},
        {"rejected", [](test::ModelDisk& d) { d.put(PATH, "{ nope"); }, default_settings(), K::rejected, "",
         "/cfg/settings.json.rejected"},
        {"UTF-16 without its mark", [&](test::ModelDisk& d) { d.put(PATH, utf16(good, false).substr(2)); },
         default_settings(), K::rejected, "", "/cfg/settings.json.rejected"},
        {"rejected, with the first kept name taken",
         [](test::ModelDisk& d) {
             d.put(PATH, "[]");
             d.put(rejected_path(PATH), "older");
         },
         default_settings(), K::rejected, "", "/cfg/settings.json.rejected.2"},
        {"rejected, and kept already",
         [](test::ModelDisk& d) {
             d.put(PATH, "[]");
             d.put(rejected_path(PATH, 3), "[]");
         },
         default_settings(), K::rejected, "", ""},
        {"through a link", [&](test::ModelDisk& d) {
             d.folder("/dots");
             d.put("/dots/rack.json", good);
             d.link(PATH, "/dots/rack.json");
         },
         sample(), K::fine, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ModelDisk d;
        d.folder("/cfg");
        c.make(d);
        SettingsKeeper k(d, [] { return std::optional<std::string>(PATH); });
        EXPECT_EQ(k.load(), c.want);
        EXPECT_EQ(k.status().kind, c.kind);
        // An empty reason in a case means the reason is not checked.
        if (!c.reason.empty()) {
            EXPECT_EQ(k.status().reason, c.reason);
        }
        EXPECT_EQ(k.status().keep_as, c.keep_as);
        EXPECT_EQ(k.status().at_start, true);
    }
}

// An unreadable file is left untouched by a save. Once it can be read, the save merges the change
// into the file's content instead of overwriting it.
TEST_F(SettingsKeeperTest, AFileThatCannotBeReadOrWrittenIsNeverReplaced) {
    const std::string good = write_settings_json(sample());
    disk.put(PATH, good);
    disk.entries[PATH].unreadable = true;
    EXPECT_EQ(keeper.load(), default_settings());
    Settings changed = default_settings();
    changed.clocks[0].hour24 = false;

    SaveOutcome out = keeper.save(changed);
    ASSERT_TRUE(out.error);
    EXPECT_EQ(*out.error, "cannot read /cfg/settings.json (permission denied), so it is not replaced");
    EXPECT_EQ(keeper.status().kind, K::unreadable);
    EXPECT_TRUE(keeper.status().at_start) << "the rack still shows the defaults";
    EXPECT_EQ(disk.entries[PATH].bytes, good);

    // Readable again: the change lands on the file's content, which it was
    // made without.
    disk.entries[PATH].unreadable = false;
    EXPECT_EQ(keeper.look(true), std::nullopt) << "a rack with a change merges at its save";
    EXPECT_EQ(keeper.status().kind, K::fine);
    out = keeper.save(changed);
    ASSERT_FALSE(out.error) << *out.error;
    // The change was made against the defaults, so the merge applies only its hour24 edit on top
    // of the file's sample content.
    Settings want = sample();
    want.clocks[0].hour24 = false;
    ASSERT_TRUE(out.merged);
    EXPECT_EQ(*out.merged, want);
    EXPECT_EQ(file(), write_settings_json(want));

    // Read-only: told, and left as it is.
    disk.entries[PATH].read_only = true;
    want.clocks[0].style = Style::Vfd;
    out = keeper.save(want);
    ASSERT_TRUE(out.error);
    EXPECT_EQ(keeper.status().kind, K::read_only);
    // The file keeps its earlier bytes, and the read-only flag is not cleared to force the save
    // through.
    EXPECT_NE(file(), write_settings_json(want));
    EXPECT_TRUE(disk.entries[PATH].read_only);
    // A folder at the path is no file either.
    disk.entries.erase(PATH);
    disk.folder(PATH);
    out = keeper.save(want);
    ASSERT_TRUE(out.error);
    EXPECT_EQ(keeper.status().reason, "is a folder");
    // No temporary file is left behind when the target is a folder.
    EXPECT_TRUE(disk.temporaries().empty());
}

// Bytes that fail to parse are copied to the rejected name before a save overwrites them, and
// status then reports that copy as kept_as.
TEST_F(SettingsKeeperTest, RejectedBytesAreKeptBeforeASaveReplacesThem) {
    disk.put(PATH, "{ first");
    keeper.load();
    Settings s = default_settings();
    s.clocks[0].hour24 = false;
    ASSERT_FALSE(keeper.save(s).error);
    EXPECT_EQ(disk.content(rejected_path(PATH)), "{ first");
    EXPECT_EQ(keeper.status().kind, K::rejected);
    EXPECT_EQ(keeper.status().kept_as, rejected_path(PATH));
    EXPECT_EQ(file(), write_settings_json(s));

    // Changed by hand while the rack runs: told at once, the rack stays.
    disk.put(PATH, "{ second");
    // look returns nothing for a rejected file, so the running record is not replaced. keep_as
    // moves to the second name because the first already holds other bytes.
    EXPECT_EQ(keeper.look(false), std::nullopt);
    EXPECT_EQ(keeper.status().kind, K::rejected);
    EXPECT_FALSE(keeper.status().at_start);
    EXPECT_EQ(keeper.status().keep_as, rejected_path(PATH, 2));
    s.clocks[0].style = Style::Vfd;
    ASSERT_FALSE(keeper.save(s).error);
    EXPECT_EQ(disk.content(rejected_path(PATH)), "{ first") << "an earlier kept file is not written over";
    EXPECT_EQ(disk.content(rejected_path(PATH, 2)), "{ second");
    EXPECT_EQ(keeper.status().kept_as, rejected_path(PATH, 2));

    // The same bytes again are not kept twice.
    disk.put(PATH, "{ second");
    s.clocks[0].style = Style::Lcd;
    ASSERT_FALSE(keeper.save(s).error);
    // The same bytes as those kept under the second name, so no third copy is made.
    EXPECT_EQ(disk.content(rejected_path(PATH, 3)), std::nullopt);

    // A good file taken: nothing more to tell.
    Settings edited = s;
    edited.server = "127.0.0.5";
    disk.put(PATH, write_settings_json(edited));
    // A valid file changed on disk is returned by look and clears the rejected status.
    EXPECT_EQ(keeper.look(false), edited);
    EXPECT_EQ(keeper.status().kind, K::fine);
}

// After six rejections the sixth is written over the first name, whose bytes are the oldest by the
// disk clock. Names 2 to 5 keep theirs and no sixth name appears.
TEST_F(SettingsKeeperTest, AtMostFiveRejectedFilesAreKeptTheOldestGivingWay) {
    keeper.load();
    Settings s = default_settings();
    for (int i = 1; i <= 6; ++i) {
        // Each round advances the model clock by one second, so the kept files have distinct times
        // and the oldest can be chosen.
        disk.now += 1'000'000'000;
        disk.put(PATH, "{ bad " + std::to_string(i));
        s.clocks[0].hour24 = i % 2 == 0;
        ASSERT_FALSE(keeper.save(s).error) << i;
    }
    EXPECT_EQ(disk.content(rejected_path(PATH, 1)), "{ bad 6");
    for (int n = 2; n <= 5; ++n) EXPECT_EQ(disk.content(rejected_path(PATH, n)), "{ bad " + std::to_string(n));
    EXPECT_EQ(disk.content(rejected_path(PATH, 6)), std::nullopt);
    EXPECT_EQ(file(), write_settings_json(s));
}

// Two keepers on one file. The later save merges, keeping B's hour24 change and A's new clock, and
// it reports the merged record.
TEST_F(SettingsKeeperTest, TwoCopiesChangingDifferentThingsKeepBoth) {
    disk.put(PATH, write_settings_json(sample()));
    SettingsKeeper other{disk, [] { return std::optional<std::string>(PATH); }};
    Settings a = keeper.load();
    Settings b = other.load();
    // B toggles 24 HR and saves; A adds a clock and saves after it.
    b.clocks[1].hour24 = true;
    ASSERT_FALSE(other.save(b).error);
    // a.next_id++ gives the new clock the current next id and then advances it, so the merged
    // record carries A's next_id.
    a.clocks.push_back(ClockCfg{a.next_id++, "America/Lima", "", Style::Led, {255, 38, 28}, true});
    const SaveOutcome out = keeper.save(a);
    ASSERT_FALSE(out.error);
    Settings both = a;
    both.clocks[1].hour24 = true;
    ASSERT_TRUE(out.merged);
    EXPECT_EQ(*out.merged, both);
    EXPECT_EQ(file(), write_settings_json(both));
    // B, with nothing unsaved, shows it.
    EXPECT_EQ(other.look(false), both);
    // A file that changed in no other way: the last save wins.
    both.clocks[0].style = Style::Flip;
    const SaveOutcome last = other.save(both);
    // B's last look matched the file, so its save has nothing to merge: merged stays empty and its
    // record is written as it is.
    EXPECT_FALSE(last.merged);
    EXPECT_EQ(file(), write_settings_json(both));
}

// A save through a link writes the link's target and leaves the link in place rather than
// replacing it with a plain file.
TEST_F(SettingsKeeperTest, ALinkIsFollowedAndStays) {
    disk.folder("/dots");
    disk.put("/dots/rack.json", write_settings_json(sample()));
    disk.entries["/dots/rack.json"].read_only = false;
    disk.link(PATH, "/dots/rack.json");
    Settings s = keeper.load();
    s.clocks[0].style = Style::DotMatrix;
    ASSERT_FALSE(keeper.save(s).error);
    ASSERT_EQ(disk.entries[PATH].kind, test::ModelDisk::Entry::Kind::link);
    EXPECT_EQ(disk.entries["/dots/rack.json"].bytes, write_settings_json(s));
    // A dangling link: its target is made.
    disk.entries.erase("/dots/rack.json");
    s.clocks[0].style = Style::Lcd;
    ASSERT_FALSE(keeper.save(s).error);
    EXPECT_EQ(disk.entries[PATH].kind, test::ModelDisk::Entry::Kind::link);
    EXPECT_EQ(disk.content("/dots/rack.json"), write_settings_json(s));
}

// Temporary files sit beside the settings file and are named stem.process-16 hex digits.tmp, as
// the temporary_path check below shows.
TEST_F(SettingsKeeperTest, TemporaryFilesAreUniqueAndOnlyDeadOnesAreTidied) {
    keeper.load();
    const std::string live = "/cfg/settings.7-00000000000000aa.tmp";
    const std::string dead = "/cfg/settings.8-00000000000000bb.tmp";
    const std::string young = "/cfg/settings.9-00000000000000cc.tmp";
    const std::string other = "/cfg/notes.8-00000000000000dd.tmp";
    disk.put(live, "a save under way");
    disk.put(dead, "a crash's");
    disk.put(other, "someone else's");
    // Marks process 7 as running, so its file stays whatever its age.
    disk.alive.insert(7);
    // The files put before this line are two minutes old at the save. young is put after it and so
    // is new, and it stays even though process 9 is not running. dead goes, and other stays
    // because its stem differs.
    disk.now += 120'000'000'000;  // two minutes on
    disk.put(young, "a dead writer's, too young to tell");
    Settings s = default_settings();
    s.clocks[0].hour24 = false;
    ASSERT_FALSE(keeper.save(s).error);
    EXPECT_TRUE(disk.at(live));
    EXPECT_FALSE(disk.at(dead));
    EXPECT_TRUE(disk.at(young));
    EXPECT_TRUE(disk.at(other));
    // Process 100 and value 0xab give the hex padded to 16 digits.
    EXPECT_EQ(temporary_path("/cfg/settings.json", 100, 0xab), "/cfg/settings.100-00000000000000ab.tmp");

    // A save that fails leaves nothing behind, and says why.
    disk.fail_writes = "no space left on device";
    s.clocks[0].hour24 = true;
    const SaveOutcome out = keeper.save(s);
    ASSERT_TRUE(out.error);
    // The error names the temporary path being written, here under process 100, as in the name
    // checked above.
    EXPECT_EQ(*out.error, "cannot write /cfg/settings.100-0000000000000002.tmp: no space left on device");
    // Only the three files that were not removed earlier remain, in the order temporaries() gives,
    // which here is sorted by name. The failed write's temporary is gone.
    EXPECT_EQ(disk.temporaries(), (std::vector<std::string>{other, live, young}));
}

}  // namespace
}  // namespace hr
