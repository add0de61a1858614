/*
 * Exercises the settings keeper against the real file system: temporary file names, where the
 * settings path comes from, round trips, refusals, kept copies of rejected files, links, modes and
 * owners, and runs under an unprivileged user. Each test gets a fresh temporary folder and handles
 * on the three environment variables that settings_path reads, and points the path into that
 * folder with use_file. The helpers build a new keeper for every load or save, and a save always
 * loads first, because what load found (read-only, rejected, unreadable) decides what the save
 * does. Unprivileged cases run a separate probe program through setpriv and compare what it
 * prints.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/files.h"
#include "platform/temp_folder.h"
#include "save_probe.h"
#include "settings/settings_json.h"
#include "settings/settings_keeper.h"

namespace hr {
namespace {

namespace fs = std::filesystem;
using test::slurp;
using test::spit;
using namespace std::string_literals;
using SaveError = std::optional<std::string>;

// A failed save says which step failed on which file, then the system's
// reason: its words are checked on POSIX, elsewhere only that there is one.
void expect_failure(const SaveError& got, const std::string& step, const char* posix_reason) {
    // An assert, so that a missing error stops the check here instead of dereferencing an empty
    // optional below.
    ASSERT_TRUE(got.has_value()) << step;
#ifdef _WIN32
    (void)posix_reason;
    // The system's wording differs here, so only the "step: " prefix and at least one character
    // after it are checked.
    EXPECT_TRUE(got->starts_with(step + ": ") && got->size() > step.size() + 2) << *got;
#else
    // The whole text must match, e.g. "cannot create folder /t/plain/sub: not a directory".
    EXPECT_EQ(*got, step + ": " + posix_reason);
#endif
}

// The real disk through the keeper, as the program uses it.
Settings load_settings() { return SettingsKeeper(real_disk()).load(); }
// Returns only the error, or nullopt when the save went through or was skipped by choice.
SaveError save_settings(const Settings& s) {
    SettingsKeeper k(real_disk());
    // The load comes first so that the keeper's status for the file is known when it saves.
    k.load();
    return k.save(s).error;
}

// A save's temporary name with its unique part as "TMP".
std::string plain(const std::string& text) {
    // Matches what temporary_path adds: a dot, a decimal process id, a dash, 16 hex digits and
    // ".tmp". It is static, so it compiles once.
    static const std::regex unique(R"(\.[0-9]+-[0-9a-f]{16}\.tmp)");
    // "ro/settings.123-00000000000000ab.tmp" becomes "ro/settings.TMP", so expectations need not
    // know the process id.
    return std::regex_replace(text, unique, ".TMP");
}

// Each test gets its own folder and handles on the config variable, XDG_CONFIG_HOME and HOME,
// which settings_path consults in that order.
class settings_store : public ::testing::Test {
protected:
    test::EnvVar config_{"HALVORAN_RACK_CONFIG"};
    test::EnvVar xdg_{"XDG_CONFIG_HOME"};
    test::EnvVar home_{"HOME"};
    test::TempFolder dir_;

    // Points the settings path at a file in the test folder.
    std::string use_file(const std::string& rel) {
        std::string p = dir_ / rel;
        // A set variable is taken as the settings path exactly, so the keeper reads and writes p.
        config_.set(p);
        return p;
    }

    // Differs from the defaults in server, backup, next_id and an extra clock whose label holds
    // non-ASCII bytes and quotes, so a round trip goes through escaping.
    static Settings sample() {
        Settings s = default_settings();
        s.server = "127.0.0.2:1123";
        s.backup = "";
        s.next_id = 12;
        s.clocks.push_back(ClockCfg{11, "Asia/Tokyo", "T\xC3\xB6ky\xC3\xB6 \"HQ\"", Style::Nixie, {0, 200, 255}, false});
        return s;
    }

    // Every file and folder under the test folder, relative, sorted.
    std::vector<std::string> tree() const {
        std::vector<std::string> out;
        // The relative generic form uses '/' on every system, so expected lists compare the same
        // everywhere.
        for (auto& e : fs::recursive_directory_iterator(dir_.path()))
            out.push_back(e.path().lexically_relative(dir_.path()).generic_string());
        // Sorted because directory iteration order is unspecified.
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Only the part after the last dot of the file name is replaced: 42 gives "42" and 0xff gives
// "00000000000000ff". A leading-dot name like ".cfg" keeps its name whole, and a dot in a folder
// name is not an extension.
TEST_F(settings_store, temporary_path_replaces_the_extension_with_a_unique_one) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"settings.json", "settings.42-00000000000000ff.tmp"},
        {"/home/u/.config/halvoran-rack/settings.json", "/home/u/.config/halvoran-rack/settings.42-00000000000000ff.tmp"},
        {"a/settings", "a/settings.42-00000000000000ff.tmp"},
        {"a/.cfg", "a/.cfg.42-00000000000000ff.tmp"},
        {"a/archive.tar.gz", "a/archive.tar.42-00000000000000ff.tmp"},
        {"dir.d/settings", "dir.d/settings.42-00000000000000ff.tmp"},
        {"a/settings.tmp", "a/settings.42-00000000000000ff.tmp"},
        // No file name: nothing to write beside.
        {"", ""},
        {"a/", ""},
        {".", ""},
        {"a/..", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(temporary_path(c.in, 42, 0xff), c.out) << c.in;
}

// The variable wins even when empty or relative. Otherwise an absolute XDG_CONFIG_HOME gives the
// folder, else HOME plus ".config", and an unset or empty HOME gives no path.
TEST_F(settings_store, settings_path_comes_from_the_variable_or_the_config_folder) {
    if (platform::path_separator() != '/') GTEST_SKIP() << "folder rules of this system are tested elsewhere";
    struct Case {
        const char* what;
        std::optional<std::string> config, xdg, home;
        std::optional<std::string> want;
    };
    const std::string file = "halvoran-rack/settings.json";
    const Case cases[] = {
        {"variable wins", "/x/my settings.json", "/cfg", "/home/u", "/x/my settings.json"},
        {"relative variable unchanged", "rel/s.json", std::nullopt, "/home/u", "rel/s.json"},
        {"empty variable still counts", "", "/cfg", "/home/u", ""},
        {"config home", std::nullopt, "/cfg", "/home/u", "/cfg/" + file},
        {"config home with slash", std::nullopt, "/cfg/", "/home/u", "/cfg/" + file},
        {"empty config home", std::nullopt, "", "/home/u", "/home/u/.config/" + file},
        {"relative config home ignored", std::nullopt, "cfg", "/home/u", "/home/u/.config/" + file},
        {"home with slash", std::nullopt, std::nullopt, "/home/u/", "/home/u/.config/" + file},
        {"no home at all", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"empty home", std::nullopt, std::nullopt, "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case sets or unsets all three variables, so nothing carries over from the previous
        // case.
        c.config ? config_.set(*c.config) : config_.unset();
        c.xdg ? xdg_.set(*c.xdg) : xdg_.unset();
        c.home ? home_.set(*c.home) : home_.unset();
        EXPECT_EQ(settings_path(), c.want);
    }
}

TEST_F(settings_store, saves_in_the_default_folder_and_loads_back) {
    if (platform::path_separator() != '/') GTEST_SKIP() << "the roaming folder of this system is tested elsewhere";
    config_.unset();
    // With the variable unset, XDG_CONFIG_HOME decides, and the save must create the program's
    // folder itself.
    xdg_.set(dir_ / "config");
    Settings s = sample();
    save_settings(s);
    // Exactly the created folders and the file: no temporary file is left.
    EXPECT_EQ(tree(), (std::vector<std::string>{"config", "config/halvoran-rack", "config/halvoran-rack/settings.json"}));
    EXPECT_EQ(slurp(dir_.path() / "config/halvoran-rack/settings.json"), write_settings_json(s));
    EXPECT_EQ(load_settings(), s);
}

TEST_F(settings_store, first_save_creates_missing_folders) {
    // The space in a folder name checks that paths are not split anywhere.
    std::string path = use_file("a/b c/d/clock.json");
    Settings s = sample();
    save_settings(s);
    EXPECT_EQ(tree(), (std::vector<std::string>{"a", "a/b c", "a/b c/d", "a/b c/d/clock.json"}));
    EXPECT_EQ(slurp(path), write_settings_json(s));
    EXPECT_EQ(load_settings(), s);

    // A second save replaces the content.
    Settings t = default_settings();
    save_settings(t);
    EXPECT_EQ(slurp(path), write_settings_json(t));
    // Still four entries: replacing an existing file leaves no temporary file beside it.
    EXPECT_EQ(tree().size(), 4u);
}

TEST_F(settings_store, relative_path_is_taken_from_the_current_folder) {
    fs::path before = fs::current_path();
    fs::current_path(dir_.path());
    config_.set("sub/rel.json");
    save_settings(sample());
    // Loaded before going back, because the relative path resolves against the folder current at
    // each call.
    Settings loaded = load_settings();
    fs::current_path(before);
    EXPECT_EQ(tree(), (std::vector<std::string>{"sub", "sub/rel.json"}));
    EXPECT_EQ(loaded, sample());
}

TEST_F(settings_store, empty_variable_gives_defaults_and_writes_nothing) {
    fs::path before = fs::current_path();
    fs::current_path(dir_.path());
    config_.set("");
    // Set so that a fallback to XDG_CONFIG_HOME would show up as a file in the tree.
    xdg_.set(dir_ / "config");  // must not be used either
    // An empty variable is a choice to keep no file: the save reports no error, yet writes
    // nothing.
    EXPECT_EQ(save_settings(sample()), std::nullopt) << "no file, by choice";
    Settings loaded = load_settings();
    fs::current_path(before);
    EXPECT_TRUE(tree().empty());
    EXPECT_EQ(loaded, default_settings());
}

TEST_F(settings_store, no_location_gives_defaults_and_writes_nothing) {
    if (platform::path_separator() != '/') GTEST_SKIP();
    config_.unset();
    xdg_.unset();
    home_.unset();
    ASSERT_FALSE(settings_path().has_value());
    // Unlike the empty variable, having no location at all is an error.
    EXPECT_EQ(save_settings(sample()), "no folder for the settings file is known");
    EXPECT_EQ(load_settings(), default_settings());
}

// Each case uses its own folder caseN, so one case's leftovers cannot change another. A missing
// file is fine, while every other case falls back to the defaults with a kind and a reason.
TEST_F(settings_store, unusable_files_give_the_defaults_and_stay_untouched) {
    using K = FileStatus::Kind;
    struct Case {
        const char* what;
        std::optional<std::string> content;  // nothing: no file there
        bool folder = false;                 // a folder where the file should be
        K kind;
        std::string reason;
    };
    Settings empty_list = sample();
    empty_list.clocks.clear();
    const Case cases[] = {
        {"missing file", std::nullopt, false, K::fine, ""},
        {"folder in its place", std::nullopt, true, K::unreadable, "is a folder"},
        {"empty file", "", false, K::rejected, "line 1, column 1: unexpected end of input; expected '[', '{', or a literal"},
        {"not JSON", "settings = red", false, K::rejected, "line 1, column 1: invalid literal"},
        {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF" + write_settings_json(sample()), false, K::rejected,
         "line 1, column 1: a second byte-order mark"},
        {"cut short", write_settings_json(sample()).substr(0, 40), false, K::rejected,
         "line 3, column 9: invalid string: missing closing quote; expected string literal"},
        {"empty clock list", write_settings_json(empty_list), false, K::rejected, "\"clocks\" is empty"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = use_file("case" + std::to_string(n++) + "/settings.json");
        // The parent exists in every case, so "missing file" means a folder without the file.
        fs::create_directories(fs::path(path).parent_path());
        if (c.folder) fs::create_directory(path);
        if (c.content) spit(path, *c.content);
        SettingsKeeper keeper(real_disk());
        EXPECT_EQ(keeper.load(), default_settings());
        EXPECT_EQ(keeper.status().kind, c.kind);
        EXPECT_EQ(keeper.status().reason, c.reason);
        // The path is only compared when something went wrong.
        if (c.kind != K::fine) {
            EXPECT_EQ(keeper.status().path, path);
        }
        if (c.content) {
            // Loading never rewrites the file, even when it rejected it.
            EXPECT_EQ(slurp(path), *c.content);
        }
        // The file exists after load exactly when the case made it: load creates nothing.
        EXPECT_EQ(fs::exists(path), c.content.has_value() || c.folder);
    }
}

TEST_F(settings_store, a_byte_order_mark_is_read_past_and_left_alone) {
    std::string path = use_file("settings.json");
    // The byte-order mark precedes valid JSON: load reads past it and the file keeps it.
    const std::string text = "\xEF\xBB\xBF" + write_settings_json(sample());
    spit(path, text);
    EXPECT_EQ(load_settings(), sample());
    EXPECT_EQ(slurp(path), text);
}

TEST_F(settings_store, loading_repairs_without_writing) {
    std::string path = use_file("settings.json");
    // The server holds the backup default, and next_id 1 is below the clock ids 3 and 7.
    std::string text = std::string(R"({"server": ")") + std::string(DEFAULT_BACKUP_SERVER) +
                       R"(", "next_id": 1, "clocks": [
        {"id": 3, "zone": "UTC", "style": "Led", "colour": [1, 2, 3], "hour24": true},
        {"id": 7, "zone": "UTC", "style": "Lcd", "colour": [1, 2, 3], "hour24": true}]})";
    spit(path, text);
    Settings s = load_settings();
    // After repair, the server is the main default and the backup is the backup default.
    EXPECT_EQ(s.server, DEFAULT_MAIN_SERVER);
    EXPECT_EQ(s.backup, std::string(DEFAULT_BACKUP_SERVER));
    // next_id is raised past the highest clock id: 7 gives 8.
    EXPECT_EQ(s.next_id, 8u);
    EXPECT_EQ(s.clocks.size(), 2u);
    // The repair lives only in memory; the file keeps its bytes.
    EXPECT_EQ(slurp(path), text);
}

// Left by a copy that died during its save: gone at the next save. One of a
// copy that runs, or too young to tell, stays.
TEST_F(settings_store, only_dead_saves_temporary_files_are_removed) {
    std::string path = use_file("settings.json");
    // Writes a 10000-byte file and backdates its modification time by age.
    const auto leave = [&](const std::string& name, std::chrono::minutes age) {
        spit(dir_.path() / name, std::string(10000, 'x'));
        fs::last_write_time(dir_.path() / name, fs::file_time_type::clock::now() - age);
    };
    // Process ids beyond the system's limit run nowhere.
    leave("settings.2147483646-00000000000000aa.tmp", std::chrono::minutes(5));
    // The same kind of dead id, but zero minutes old: too young to judge, so it stays.
    leave("settings.2147483645-00000000000000bb.tmp", std::chrono::minutes(0));
    // This process's own id: alive, so it stays even when old.
    leave("settings." + std::to_string(platform::process_id()) + "-00000000000000cc.tmp", std::chrono::minutes(5));
    leave("settings.tmp", std::chrono::minutes(5));  // not a name of ours
    save_settings(sample());
    std::vector<std::string> stay{"settings.2147483645-00000000000000bb.tmp",
                                  "settings." + std::to_string(platform::process_id()) + "-00000000000000cc.tmp",
                                  "settings.json", "settings.tmp"};
    std::sort(stay.begin(), stay.end());
    // The survivors plus settings.json: the dead file is gone and the save left no temporary of
    // its own.
    EXPECT_EQ(tree(), stay);
    EXPECT_EQ(slurp(path), write_settings_json(sample()));
}

TEST_F(settings_store, failed_saves_keep_the_old_file) {
    const std::string old_text = write_settings_json(default_settings());

    // The settings name is a folder: it is not replaced, nor written into.
    std::string path = use_file("taken/settings.json");
    // "keep" inside makes the folder non-empty, so a rename onto it or a removal would show.
    fs::create_directories(fs::path(path) / "keep");
    // The existing entry cannot be read, so the save refuses before writing anything.
    EXPECT_EQ(save_settings(sample()), "cannot read " + path + " (is a folder), so it is not replaced");
    EXPECT_EQ(tree(), (std::vector<std::string>{"taken", "taken/settings.json", "taken/settings.json/keep"}));

    // The parent cannot be created: a file stands where a folder should be.
    spit(dir_.path() / "plain", "not a folder");
    use_file("plain/sub/settings.json");
    // create_directories fails because "plain" is a file, and the error names the folder.
    expect_failure(save_settings(sample()), "cannot create folder " + dir_ / "plain/sub", "not a directory");
    // The file standing in the way is untouched.
    EXPECT_EQ(slurp(dir_.path() / "plain"), "not a folder");
}

#ifndef _WIN32
TEST_F(settings_store, save_into_a_read_only_folder_says_so) {
    // Root ignores permission bits, so the save would succeed.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes anyway; settings_store_unprivileged covers it";
    const std::string old_text = write_settings_json(default_settings());
    std::string path = use_file("ro/settings.json");
    fs::create_directory(dir_.path() / "ro");
    spit(path, old_text);
    // A read-only folder: no temporary file can be created, so the error names the temporary path.
    fs::permissions(dir_.path() / "ro", fs::perms(0555));
    // value_or("") makes a missing error a mismatch rather than an exception.
    EXPECT_EQ(plain(save_settings(sample()).value_or("")), "cannot write " + dir_ / "ro/settings.TMP" + ": permission denied");
    EXPECT_EQ(slurp(path), old_text);
}

// A settings file in a dotfiles folder behind a link: the target is written,
// the link stays, and the file keeps its mode.
TEST_F(settings_store, a_link_is_followed_and_the_mode_kept) {
    fs::create_directories(dir_.path() / "dots/rack");
    const std::string target = dir_ / "dots/rack/settings.json";
    spit(target, write_settings_json(default_settings()));
    fs::permissions(target, fs::perms(0600));
    fs::create_directory(dir_.path() / "cfg");
    // The link target is relative and resolves from the cfg folder.
    fs::create_symlink("../dots/rack/settings.json", dir_.path() / "cfg/settings.json");
    use_file("cfg/settings.json");
    ASSERT_EQ(save_settings(sample()), std::nullopt);
    // The link stays a link: the save wrote through to the target instead of replacing the link
    // with a file.
    EXPECT_TRUE(fs::is_symlink(dir_.path() / "cfg/settings.json"));
    EXPECT_EQ(slurp(target), write_settings_json(sample()));
    // Masked with perms::all to compare only the permission bits. 0600 survives although the new
    // content came through a new file.
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0600));
    EXPECT_EQ(tree(), (std::vector<std::string>{"cfg", "cfg/settings.json", "dots", "dots/rack",
                                                 "dots/rack/settings.json"}));
    // A group-readable file stays so.
    fs::permissions(target, fs::perms(0640));
    Settings t = sample();
    // A changed field, so the second save writes different content.
    t.clocks[0].hour24 = false;
    ASSERT_EQ(save_settings(t), std::nullopt);
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0640));
}

TEST_F(settings_store, the_owner_is_kept_where_the_process_may_keep_it) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file away";
    const std::string path = use_file("settings.json");
    spit(path, write_settings_json(default_settings()));
    // Only root can hand the file to another owner. The save must keep that uid and gid.
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    ASSERT_EQ(save_settings(sample()), std::nullopt);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(slurp(path), write_settings_json(sample()));
}

TEST_F(settings_store, a_file_without_write_permission_is_read_only) {
    const std::string path = use_file("settings.json");
    spit(path, write_settings_json(default_settings()));
    fs::permissions(path, fs::perms(0444));
    // Checked after the chmod: if the file is still writable, the process has privileges and the
    // test cannot show anything.
    if (::access(path.c_str(), W_OK) == 0) GTEST_SKIP() << "root writes anyway";
    SettingsKeeper keeper(real_disk());
    keeper.load();
    // Load marks the file read-only, and save then refuses with that wording instead of trying.
    EXPECT_EQ(keeper.status().kind, FileStatus::Kind::read_only);
    EXPECT_EQ(keeper.save(sample()).error, path + " is read-only");
    EXPECT_EQ(slurp(path), write_settings_json(default_settings()));
}
#endif

// The first save keeps the bytes of a file that could not be used beside it,
// and only those.
TEST_F(settings_store, first_save_keeps_only_a_rejected_file) {
    Settings empty_list = sample();
    empty_list.clocks.clear();
    struct Case {
        const char* what;
        std::optional<std::string> content;
        bool kept;
    };
    // Only a rejected file earns a copy. Missing, usable and repaired files do not.
    const Case cases[] = {
        {"missing", std::nullopt, false},
        {"usable", write_settings_json(sample()), false},
        {"repaired on load", R"({"server": "a", "next_id": 1, "clocks": [
            {"id": 3, "zone": "UTC", "style": "Led", "colour": [1, 2, 3], "hour24": true}]})", false},
        {"unreadable, odd bytes and all", "{\"server\": \"a\",\r\n \"clocks\": [\x01\xFF\0 "s, true},
        {"empty clock list", write_settings_json(empty_list), true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = "case" + std::to_string(n++);
        const std::string path = use_file(folder + "/settings.json");
        fs::create_directory(dir_.path() / folder);
        if (c.content) spit(path, *c.content);
        SettingsKeeper keeper(real_disk());
        const Settings loaded = keeper.load();
        EXPECT_EQ(keeper.status().kind == FileStatus::Kind::rejected, c.kept);
        // The copy is made only by a save, never by load.
        EXPECT_FALSE(fs::exists(path + ".rejected")) << "loading writes nothing";
        Settings changed = loaded;
        // A new label makes every case's save write content that differs from what was loaded.
        changed.clocks[0].label = "changed";
        EXPECT_EQ(keeper.save(changed).error, std::nullopt);
        EXPECT_EQ(slurp(path), write_settings_json(changed));
        // An assert, so that the copy below is read only when it should exist.
        ASSERT_EQ(fs::exists(path + ".rejected"), c.kept);
        if (c.kept) {
            EXPECT_EQ(slurp(path + ".rejected"), *c.content);
        }
    }
}

TEST_F(settings_store, a_rejected_file_is_kept_once) {
    const std::string path = use_file("settings.json");
    spit(path, "{\"server\": ");
    SettingsKeeper keeper(real_disk());
    keeper.load();
    EXPECT_EQ(keeper.save(sample()).error, std::nullopt);
    EXPECT_EQ(tree(), (std::vector<std::string>{"settings.json", "settings.json.rejected"}));
    // Later saves leave the copy alone.
    spit(path + ".rejected", "the user's own copy now");
    EXPECT_EQ(keeper.save(default_settings()).error, std::nullopt);
    EXPECT_EQ(slurp(path + ".rejected"), "the user's own copy now");
    EXPECT_EQ(slurp(path), write_settings_json(default_settings()));
    // As do another copy's: what it found rejected was kept already.
    SettingsKeeper other(real_disk());
    // The other keeper loads broken bytes, but the file turns good before it saves.
    spit(path, "{\"server\": ");
    other.load();
    spit(path, write_settings_json(sample()));
    EXPECT_EQ(other.save(default_settings()).error, std::nullopt);
    // Still two entries: no second copy is made.
    EXPECT_EQ(tree(), (std::vector<std::string>{"settings.json", "settings.json.rejected"}));
}

TEST_F(settings_store, a_newer_rejected_file_is_kept_beside_the_older_one) {
    const std::string path = use_file("settings.json");
    // Slot one is taken, so the new copy goes to ".rejected.2".
    spit(path + ".rejected", "rejected last week");
    spit(path, "{\"server\": ");
    EXPECT_EQ(save_settings(sample()), std::nullopt);
    EXPECT_EQ(slurp(path + ".rejected"), "rejected last week");
    EXPECT_EQ(slurp(path + ".rejected.2"), "{\"server\": ");
}

// The user's bytes are never lost: no copy, no replacement; the next save
// tries both again.
TEST_F(settings_store, a_failed_copy_leaves_the_settings_file_alone) {
    const std::string path = use_file("settings.json");
    // Every name a copy may take is a folder, not empty.
    for (int n = 1; n <= REJECTED_KEPT; ++n) fs::create_directories(fs::path(rejected_path(path, n)) / "inside");
    const std::string bad = "{\"clocks\": []}";
    spit(path, bad);
    SettingsKeeper keeper(real_disk());
    keeper.load();
    const SaveError e = keeper.save(sample()).error;
    ASSERT_TRUE(e);
    // The error names the first slot the save tried.
    EXPECT_TRUE(e->starts_with("cannot keep " + path + ".rejected")) << *e;
    EXPECT_EQ(slurp(path), bad);
    // settings.json plus, for each slot, the folder and its "inside": 1 + 2 × REJECTED_KEPT. A
    // temporary file would make it larger.
    EXPECT_EQ(tree().size(), 1u + 2u * REJECTED_KEPT) << "no temporary file is left";

    // Freeing slot 3 while 1 and 2 stay taken: the retry must land its copy there and then replace
    // the file.
    fs::remove_all(rejected_path(path, 3));
    EXPECT_EQ(keeper.save(sample()).error, std::nullopt);
    EXPECT_EQ(slurp(rejected_path(path, 3)), bad);
    EXPECT_EQ(slurp(path), write_settings_json(sample()));
}

// Runs the probe as the unprivileged user, so that permission bits apply
// (they do not for root).
class settings_store_unprivileged : public settings_store {
protected:
    // Runs a command as uid and gid 65534 with no supplementary groups.
    const std::string SWITCH = "setpriv --reuid=65534 --regid=65534 --clear-groups";
    void SetUp() override {
#ifdef _WIN32
        GTEST_SKIP() << "needs setpriv";
#else
        // Running "true" as that user fails when setpriv is missing or the switch is not allowed.
        if (std::system((SWITCH + " true >/dev/null 2>&1").c_str()) != 0)
            GTEST_SKIP() << "cannot switch to an unprivileged user here";
        // The probe must be reachable by that user: a copy in the test folder.
        fs::permissions(dir_.path(), fs::perms(0755));
        probe_ = dir_.path() / "probe";
        fs::copy_file(HR_SAVE_PROBE, probe_);
        fs::permissions(probe_, fs::perms(0755));
        // Checks that the switched user can reach and run the probe through every parent folder.
        if (std::system((SWITCH + " test -x '" + probe_.string() + "'").c_str()) != 0)
            GTEST_SKIP() << "the temporary folder is out of that user's reach";
#endif
    }
    // What the probe printed: the save's error, if any.
    std::string run_probe() {
        const std::string out = dir_ / "probe.out";
        // The redirection is done by the outer shell, so probe.out is created by this process's
        // user, not the switched one.
        std::string cmd = SWITCH + " '" + probe_.string() + "' > '" + out + "'";
        // A nonzero exit fails the test, but the output is still returned for the checks.
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return slurp(out);
    }
    fs::path probe_;
};

TEST_F(settings_store_unprivileged, read_only_folder_keeps_the_old_file) {
    const std::string old_text = write_settings_json(default_settings());
    std::string path = use_file("ro/settings.json");
    fs::create_directory(dir_.path() / "ro");
    spit(path, old_text);
    // The file itself is writable, so only the folder's bits stop the save.
    fs::permissions(path, fs::perms(0666));  // the file itself may be written
    fs::permissions(dir_.path() / "ro", fs::perms(0555));
    // The probe prints the error followed by a newline.
    EXPECT_EQ(plain(run_probe()), "cannot write " + dir_ / "ro/settings.TMP" + ": permission denied\n");
    EXPECT_EQ(slurp(path), old_text);
    // Only settings.json remains: the failed save left no temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path() / "ro"), fs::directory_iterator()), 1);

    // A folder it cannot create below one it may not write to.
    use_file("ro/new/settings.json");
    // The new folder would go under a read-only one, so the error names the folder, not the file.
    EXPECT_EQ(run_probe(), "cannot create folder " + dir_ / "ro/new" + ": permission denied\n");
    EXPECT_FALSE(fs::exists(dir_.path() / "ro/new"));
}

TEST_F(settings_store_unprivileged, refused_rename_keeps_the_old_file) {
    // Anyone may create files in a sticky folder, but only the owner may
    // replace the owner's file.
    const std::string old_text = write_settings_json(default_settings());
    std::string path = use_file("sticky/settings.json");
    fs::create_directory(dir_.path() / "sticky");
    spit(path, old_text);
    fs::permissions(path, fs::perms(0666));  // the file itself may be written
    // Sticky and world-writable: the temporary file can be created, but the rename onto this
    // user's file is refused.
    fs::permissions(dir_.path() / "sticky", fs::perms(01777));
    EXPECT_EQ(run_probe(), "cannot replace " + path + ": operation not permitted\n");
    EXPECT_EQ(slurp(path), old_text);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path() / "sticky"), fs::directory_iterator()), 1)
        << "its temporary file is gone";

    // The same probe where it may write shows that it does save.
    path = use_file("open/settings.json");
    fs::create_directory(dir_.path() / "open");
    fs::permissions(dir_.path() / "open", fs::perms(0777));
    // Empty output means the save went through, and the file holds probe_record.
    EXPECT_EQ(run_probe(), "");
    EXPECT_EQ(slurp(path), write_settings_json(probe_record()));
}

// Another user's file that this user may read but not write: read-only.
TEST_F(settings_store_unprivileged, a_file_it_may_not_write_is_read_only) {
    const std::string old_text = write_settings_json(sample());
    const std::string path = use_file("shared/settings.json");
    fs::create_directory(dir_.path() / "shared");
    fs::permissions(dir_.path() / "shared", fs::perms(0777));
    spit(path, old_text);
    // Readable but not writable by the other user: the probe reports read-only without trying.
    fs::permissions(path, fs::perms(0644));
    EXPECT_EQ(run_probe(), path + " is read-only\n");
    EXPECT_EQ(slurp(path), old_text);
}

// Another user's private file, in a folder this user may write: it cannot be
// read, so it is not replaced, though a rename would go through.
TEST_F(settings_store_unprivileged, a_file_it_may_not_read_is_not_replaced) {
    const std::string old_text = write_settings_json(sample());
    const std::string path = use_file("shared/settings.json");
    fs::create_directory(dir_.path() / "shared");
    fs::permissions(dir_.path() / "shared", fs::perms(0777));
    spit(path, old_text);
    // Unreadable by the other user: the probe refuses to replace bytes it cannot keep.
    fs::permissions(path, fs::perms(0600));
    EXPECT_EQ(run_probe(), "cannot read " + path + " (permission denied), so it is not replaced\n");
    EXPECT_EQ(slurp(path), old_text);
}

}  // namespace
}  // namespace hr
