/*
 * Tests where the settings file lives and how it is saved and loaded. Its path comes from
 * HALVORAN_RACK_CONFIG, then XDG_CONFIG_HOME, then HOME. A save writes a temporary file beside the
 * target, renames it over the target, and creates missing folders first. A load never writes; it
 * falls back to the defaults and reports a file it could not use, with its bytes. SettingsStore
 * remembers that report from its load, and its next save first keeps those bytes beside the target
 * as ".rejected". The fixture sets the three variables through EnvVar members and works inside a
 * TempFolder.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "platform/files.h"
#include "platform/temp_folder.h"
#include "save_probe.h"
#include "settings/settings_json.h"
#include "settings/settings_store.h"

namespace hr {
namespace {

namespace fs = std::filesystem;
using test::slurp;
using test::spit;
using namespace std::string_literals;

// A failed save says which step failed on which file, then the system's
// reason: its words are checked on POSIX, elsewhere only that there is one.
void expect_failure(const SaveError& got, const std::string& step, const char* posix_reason) {
    // Being a helper, this ASSERT ends only the helper, not the calling test. On Windows the size
    // check still requires some reason text after "step: ".
    ASSERT_TRUE(got.has_value()) << step;
#ifdef _WIN32
    (void)posix_reason;
    EXPECT_TRUE(got->starts_with(step + ": ") && got->size() > step.size() + 2) << *got;
#else
    EXPECT_EQ(*got, step + ": " + posix_reason);
#endif
}

class settings_store : public ::testing::Test {
protected:
    // Tests set or unset these three variables to choose which rule settings_path follows.
    test::EnvVar config_{"HALVORAN_RACK_CONFIG"};
    test::EnvVar xdg_{"XDG_CONFIG_HOME"};
    test::EnvVar home_{"HOME"};
    test::TempFolder dir_;

    // Points the settings path at a file in the test folder.
    std::string use_file(const std::string& rel) {
        // Setting this variable makes both load_settings and save_settings use this file.
        std::string p = dir_ / rel;
        config_.set(p);
        return p;
    }

    // Differs from the defaults in server, backup and counter, and adds a clock whose label holds
    // non-ASCII bytes and quotes, so a round trip also tests escaping in the JSON.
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
        for (auto& e : fs::recursive_directory_iterator(dir_.path()))
            out.push_back(fs::relative(e.path(), dir_.path()).generic_string());
        // Sorting makes the result independent of the order in which the folder is read.
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Only the last extension is replaced: "a/archive.tar.gz" becomes "a/archive.tar.tmp". A leading
// dot is part of the name, so ".cfg" gains ".tmp". An empty result means there is no file name to
// write beside.
TEST_F(settings_store, temporary_path_replaces_the_extension) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"settings.json", "settings.tmp"},
        {"/home/u/.config/halvoran-rack/settings.json", "/home/u/.config/halvoran-rack/settings.tmp"},
        {"a/settings", "a/settings.tmp"},
        {"a/.cfg", "a/.cfg.tmp"},
        {".cfg", ".cfg.tmp"},
        {"a/.cfg.json", "a/.cfg.tmp"},
        {"a/archive.tar.gz", "a/archive.tar.tmp"},
        {"a/name.", "a/name.tmp"},
        {"a/..cfg", "a/..tmp"},
        {"dir.d/settings", "dir.d/settings.tmp"},
        {"x.y/z.w/settings", "x.y/z.w/settings.tmp"},
        {"./rel", "./rel.tmp"},
        // Its own temporary file would be written in place: kept apart.
        {"a/settings.tmp", "a/settings.tmp.tmp"},
        // No file name: nothing to write beside.
        {"", ""},
        {"a/", ""},
        {".", ""},
        {"a/..", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(temporary_path(c.in), c.out) << c.in;
}

TEST_F(settings_store, settings_path_comes_from_the_variable_or_the_config_folder) {
    if (platform::path_separator() != '/') GTEST_SKIP() << "folder rules of this system are tested elsewhere";
    struct Case {
        const char* what;
        std::optional<std::string> config, xdg, home;
        std::optional<std::string> want;
    };
    // An empty HALVORAN_RACK_CONFIG still counts and gives "". A relative or empty XDG_CONFIG_HOME
    // falls through to HOME/.config. A missing or empty HOME leaves no path at all.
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
        // All three variables are set or unset in every case, so nothing carries over from the
        // previous case.
        c.config ? config_.set(*c.config) : config_.unset();
        c.xdg ? xdg_.set(*c.xdg) : xdg_.unset();
        c.home ? home_.set(*c.home) : home_.unset();
        EXPECT_EQ(settings_path(), c.want);
    }
}

TEST_F(settings_store, saves_in_the_default_folder_and_loads_back) {
    if (platform::path_separator() != '/') GTEST_SKIP() << "the roaming folder of this system is tested elsewhere";
    config_.unset();
    // With HALVORAN_RACK_CONFIG unset, the file goes under this folder, in the halvoran-rack
    // folder that the save creates.
    xdg_.set(dir_ / "config");
    Settings s = sample();
    save_settings(s);
    EXPECT_EQ(tree(), (std::vector<std::string>{"config", "config/halvoran-rack", "config/halvoran-rack/settings.json"}));
    EXPECT_EQ(slurp(dir_.path() / "config/halvoran-rack/settings.json"), write_settings_json(s));
    EXPECT_EQ(load_settings().settings, s);
}

TEST_F(settings_store, first_save_creates_missing_folders) {
    std::string path = use_file("a/b c/d/clock.json");
    Settings s = sample();
    save_settings(s);
    EXPECT_EQ(tree(), (std::vector<std::string>{"a", "a/b c", "a/b c/d", "a/b c/d/clock.json"}));
    EXPECT_EQ(slurp(path), write_settings_json(s));
    EXPECT_EQ(load_settings().settings, s);

    // A second save replaces the content.
    Settings t = default_settings();
    save_settings(t);
    EXPECT_EQ(slurp(path), write_settings_json(t));
    // Still four entries, so the temporary file does not stay behind after the rename.
    EXPECT_EQ(tree().size(), 4u);
}

TEST_F(settings_store, relative_path_is_taken_from_the_current_folder) {
    fs::path before = fs::current_path();
    // The relative path is resolved against the current folder, so the save and the load both run
    // inside the test folder. The old folder is restored before the checks.
    fs::current_path(dir_.path());
    config_.set("sub/rel.json");
    save_settings(sample());
    Settings loaded = load_settings().settings;
    fs::current_path(before);
    EXPECT_EQ(tree(), (std::vector<std::string>{"sub", "sub/rel.json"}));
    EXPECT_EQ(loaded, sample());
}

// An empty variable means no file by choice. The save reports no error, XDG_CONFIG_HOME is not
// used either, and the load returns the defaults.
TEST_F(settings_store, empty_variable_gives_defaults_and_writes_nothing) {
    fs::path before = fs::current_path();
    fs::current_path(dir_.path());
    config_.set("");
    xdg_.set(dir_ / "config");  // must not be used either
    EXPECT_EQ(save_settings(sample()), std::nullopt) << "no file, by choice";
    Settings loaded = load_settings().settings;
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
    // Unlike the empty variable, having no location at all is reported as an error.
    EXPECT_EQ(save_settings(sample()), "no folder for the settings file is known");
    EXPECT_EQ(load_settings().settings, default_settings());
}

// A missing file, or a folder in its place, gives the defaults without a report. Every other case
// is reported with its path, reason and raw bytes. The empty clock list is valid JSON but is still
// refused for its content.
TEST_F(settings_store, unusable_files_give_the_defaults_and_stay_untouched) {
    struct Case {
        const char* what;
        std::optional<std::string> content;  // nothing: no file there
        bool folder = false;                 // a folder where the file should be
        std::optional<std::string> reason;   // nothing: not reported as rejected
    };
    Settings empty_list = sample();
    empty_list.clocks.clear();
    const Case cases[] = {
        {"missing file", std::nullopt, false, std::nullopt},
        {"folder in its place", std::nullopt, true, std::nullopt},
        {"empty file", "", false, "line 1, column 1: unexpected end of input; expected '[', '{', or a literal"},
        {"not JSON", "settings = red", false, "line 1, column 1: invalid literal"},
        {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF" + write_settings_json(sample()), false,
         "line 1, column 1: a second byte-order mark"},
        {"cut short", write_settings_json(sample()).substr(0, 40), false,
         "line 3, column 9: invalid string: missing closing quote; expected string literal"},
        {"empty clock list", write_settings_json(empty_list), false, "\"clocks\" is empty"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = use_file("case" + std::to_string(n++) + "/settings.json");
        fs::create_directories(fs::path(path).parent_path());
        if (c.folder) fs::create_directory(path);
        if (c.content) spit(path, *c.content);
        const LoadedSettings loaded = load_settings();
        EXPECT_EQ(loaded.settings, default_settings());
        // A failed ASSERT here ends the whole test, so the remaining cases do not run.
        ASSERT_EQ(loaded.rejected.has_value(), c.reason.has_value());
        if (loaded.rejected) {
            EXPECT_EQ(loaded.rejected->path, path);
            EXPECT_EQ(loaded.rejected->reason, *c.reason);
            EXPECT_EQ(loaded.rejected->bytes, *c.content);
        }
        if (c.content) {
            EXPECT_EQ(slurp(path), *c.content);
        }
        // The path exists only where the case put something there, which shows that loading
        // created nothing.
        EXPECT_EQ(fs::exists(path), c.content.has_value() || c.folder);
    }
}

TEST_F(settings_store, a_byte_order_mark_is_read_past_and_left_alone) {
    std::string path = use_file("settings.json");
    // The mark is skipped when reading, but the file keeps it because loading never writes.
    const std::string text = "\xEF\xBB\xBF" + write_settings_json(sample());
    spit(path, text);
    EXPECT_EQ(load_settings().settings, sample());
    EXPECT_EQ(slurp(path), text);
}

TEST_F(settings_store, loading_repairs_without_writing) {
    std::string path = use_file("settings.json");
    // The server equals the pool and there is no backup, so repair moves the server to the main
    // default and the backup to the pool. Counter 1 with ids 3 and 7 becomes 8. The file itself
    // stays as written.
    std::string text = std::string(R"({"server": ")") + std::string(DEFAULT_BACKUP_SERVER) +
                       R"(", "next_id": 1, "clocks": [
        {"id": 3, "zone": "UTC", "style": "Led", "colour": [1, 2, 3], "hour24": true},
        {"id": 7, "zone": "UTC", "style": "Lcd", "colour": [1, 2, 3], "hour24": true}]})";
    spit(path, text);
    Settings s = load_settings().settings;
    EXPECT_EQ(s.server, DEFAULT_MAIN_SERVER);
    EXPECT_EQ(s.backup, std::string(DEFAULT_BACKUP_SERVER));
    EXPECT_EQ(s.next_id, 8u);
    EXPECT_EQ(s.clocks.size(), 2u);
    EXPECT_EQ(slurp(path), text);
}

TEST_F(settings_store, leftover_temporary_file_is_overwritten) {
    std::string path = use_file("settings.json");
    // The 10000 bytes are longer than the new content, so an exact match on the result shows the
    // leftover was overwritten, not appended to.
    spit(dir_.path() / "settings.tmp", std::string(10000, 'x'));
    save_settings(sample());
    EXPECT_EQ(tree(), std::vector<std::string>{"settings.json"});
    EXPECT_EQ(slurp(path), write_settings_json(sample()));
}

TEST_F(settings_store, failed_saves_keep_the_old_file) {
    const std::string old_text = write_settings_json(default_settings());
    const std::string new_text = write_settings_json(sample());

    // The temporary file cannot be opened: a folder occupies its name.
    std::string path = use_file("blocked/settings.json");
    // A non-empty folder at the temporary file's name makes opening it for writing fail.
    fs::create_directories(dir_.path() / "blocked/settings.tmp/inside");
    spit(path, old_text);
    expect_failure(save_settings(sample()), "cannot write " + dir_ / "blocked/settings.tmp", "is a directory");
    EXPECT_EQ(slurp(path), old_text);
    EXPECT_TRUE(fs::is_directory(dir_.path() / "blocked/settings.tmp/inside"));
    // The old file is untouched and still loads.
    EXPECT_EQ(load_settings().settings, default_settings());

    // The rename fails: the settings name is a folder that is not empty.
    path = use_file("taken/settings.json");
    // A non-empty folder at the target's name makes the rename fail. The temporary file stays with
    // the new content.
    fs::create_directories(fs::path(path) / "keep");
    expect_failure(save_settings(sample()), "cannot replace " + path, "is a directory");
    EXPECT_TRUE(fs::is_directory(fs::path(path) / "keep"));
    EXPECT_EQ(slurp(dir_.path() / "taken/settings.tmp"), new_text);

    // The parent cannot be created: a file stands where a folder should be.
    spit(dir_.path() / "plain", "not a folder");
    // A plain file stands at "plain", so creating plain/sub fails. The error names the folder that
    // could not be made.
    use_file("plain/sub/settings.json");
    expect_failure(save_settings(sample()), "cannot create folder " + dir_ / "plain/sub", "not a directory");
    EXPECT_EQ(slurp(dir_.path() / "plain"), "not a folder");
}

#ifndef _WIN32
TEST_F(settings_store, save_into_a_read_only_folder_says_so) {
    // Root ignores the permission bits, so this case would not fail for root.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes anyway; settings_store_unprivileged covers it";
    const std::string old_text = write_settings_json(default_settings());
    std::string path = use_file("ro/settings.json");
    fs::create_directory(dir_.path() / "ro");
    spit(path, old_text);
    // Mode 0555 lets the folder be read and entered but not written, so the temporary file cannot
    // be created.
    fs::permissions(dir_.path() / "ro", fs::perms(0555));
    EXPECT_EQ(save_settings(sample()), "cannot write " + dir_ / "ro/settings.tmp" + ": permission denied");
    EXPECT_EQ(slurp(path), old_text);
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
    // A file that is only repaired on load is not rejected, so nothing is kept. The odd-bytes
    // string uses the "s" literal so that its NUL byte and what follows are part of the content,
    // and the copy must match them byte for byte.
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
        // A fresh store for each case, since the store keeps the report from its own load for its
        // next save.
        SettingsStore store;
        EXPECT_EQ(store.load().rejected.has_value(), c.kept);
        EXPECT_FALSE(fs::exists(path + ".rejected")) << "loading writes nothing";
        EXPECT_EQ(store.save(default_settings()), std::nullopt);
        EXPECT_EQ(slurp(path), write_settings_json(default_settings()));
        ASSERT_EQ(fs::exists(path + ".rejected"), c.kept);
        if (c.kept) {
            EXPECT_EQ(slurp(path + ".rejected"), *c.content);
        }
    }
}

// After the first save, this store's later saves do not touch the ".rejected" file, even when the
// user has replaced it.
TEST_F(settings_store, a_rejected_file_is_kept_once) {
    const std::string path = use_file("settings.json");
    spit(path, "{\"server\": ");
    SettingsStore store;
    ASSERT_TRUE(store.load().rejected);
    EXPECT_EQ(store.save(sample()), std::nullopt);
    EXPECT_EQ(tree(), (std::vector<std::string>{"settings.json", "settings.json.rejected"}));
    // Later saves leave the copy alone.
    spit(path + ".rejected", "the user's own copy now");
    EXPECT_EQ(store.save(default_settings()), std::nullopt);
    EXPECT_EQ(slurp(path + ".rejected"), "the user's own copy now");
    EXPECT_EQ(slurp(path), write_settings_json(default_settings()));
}

// A new store whose load rejects a file replaces a ".rejected" file kept earlier.
TEST_F(settings_store, a_newer_rejected_file_replaces_the_kept_one) {
    const std::string path = use_file("settings.json");
    spit(path + ".rejected", "rejected last week");
    spit(path, "{\"server\": ");
    SettingsStore store;
    ASSERT_TRUE(store.load().rejected);
    EXPECT_EQ(store.save(sample()), std::nullopt);
    EXPECT_EQ(slurp(path + ".rejected"), "{\"server\": ");
}

// The user's bytes are never lost: no copy, no replacement; the next save
// tries both again.
TEST_F(settings_store, a_failed_copy_leaves_the_settings_file_alone) {
    struct Case {
        const char* what;
        std::string obstacle;  // a folder, not empty, at this name
        std::string step;      // the failed step, on a file in DIR
    };
    // The copy's temporary name comes from temporary_path("settings.json.rejected"), which
    // replaces the last extension and gives "settings.json.tmp".
    const Case cases[] = {
        {"the copy's temporary file cannot be written", "settings.json.tmp", "cannot write DIR/settings.json.tmp"},
        {"the copy cannot be put in place", "settings.json.rejected", "cannot replace DIR/settings.json.rejected"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = dir_ / ("case" + std::to_string(n++));
        const std::string path = use_file(folder + "/settings.json");
        fs::create_directories(fs::path(folder) / c.obstacle / "inside");
        const std::string bad = "{\"clocks\": []}";
        spit(path, bad);
        SettingsStore store;
        ASSERT_TRUE(store.load().rejected);
        std::string step = c.step;
        // Puts the case's folder in place of DIR in the expected step.
        step.replace(step.find("DIR"), 3, folder);
        expect_failure(store.save(sample()), step, "is a directory");
        EXPECT_EQ(slurp(path), bad);
        // In the second case a folder stands at the ".rejected" name, so the check is for a
        // regular file, not for any entry.
        EXPECT_FALSE(fs::is_regular_file(path + ".rejected"));

        // With the obstacle gone, the same store still holds the report and makes both the copy
        // and the save.
        fs::remove_all(fs::path(folder) / c.obstacle);
        EXPECT_EQ(store.save(sample()), std::nullopt);
        EXPECT_EQ(slurp(path + ".rejected"), bad);
        EXPECT_EQ(slurp(path), write_settings_json(sample()));
    }
}

// Runs the probe as the unprivileged user, so that permission bits apply
// (they do not for root).
class settings_store_unprivileged : public settings_store {
protected:
    // setpriv runs a command with user and group 65534 and no supplementary groups.
    const std::string SWITCH = "setpriv --reuid=65534 --regid=65534 --clear-groups";
    void SetUp() override {
#ifdef _WIN32
        GTEST_SKIP() << "needs setpriv";
#else
        // Runs a harmless command as that user first, and skips when switching users is not
        // possible here.
        if (std::system((SWITCH + " true >/dev/null 2>&1").c_str()) != 0)
            GTEST_SKIP() << "cannot switch to an unprivileged user here";
        // The probe must be reachable by that user: a copy in the test folder.
        fs::permissions(dir_.path(), fs::perms(0755));
        probe_ = dir_.path() / "probe";
        // The probe runs as a child process, so it inherits the environment, including the
        // HALVORAN_RACK_CONFIG that use_file sets.
        fs::copy_file(HR_SAVE_PROBE, probe_);
        fs::permissions(probe_, fs::perms(0755));
        if (std::system((SWITCH + " test -x '" + probe_.string() + "'").c_str()) != 0)
            GTEST_SKIP() << "the temporary folder is out of that user's reach";
#endif
    }
    // What the probe printed: the save's error, if any.
    std::string run_probe() {
        // The probe must exit with 0 even when its save fails; the save's error is read from its
        // output file.
        const std::string out = dir_ / "probe.out";
        std::string cmd = SWITCH + " '" + probe_.string() + "' > '" + out + "'";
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
    fs::permissions(dir_.path() / "ro", fs::perms(0555));
    // The failed save leaves no temporary file behind.
    EXPECT_EQ(run_probe(), "cannot write " + dir_ / "ro/settings.tmp" + ": permission denied\n");
    EXPECT_EQ(slurp(path), old_text);
    EXPECT_FALSE(fs::exists(dir_.path() / "ro/settings.tmp"));

    // A folder it cannot create below one it may not write to.
    use_file("ro/new/settings.json");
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
    // Mode 01777 sets the sticky bit, so the probe can create its temporary file but is refused
    // the rename over the test user's file. That temporary file stays, holding probe_record().
    fs::permissions(dir_.path() / "sticky", fs::perms(01777));
    EXPECT_EQ(run_probe(), "cannot replace " + path + ": operation not permitted\n");
    EXPECT_EQ(slurp(path), old_text);
    EXPECT_EQ(slurp(dir_.path() / "sticky/settings.tmp"), write_settings_json(probe_record()));

    // The same probe where it may write shows that it does save.
    path = use_file("open/settings.json");
    fs::create_directory(dir_.path() / "open");
    fs::permissions(dir_.path() / "open", fs::perms(0777));
    // Empty output means the probe's save reported no error.
    EXPECT_EQ(run_probe(), "");
    EXPECT_EQ(slurp(path), write_settings_json(probe_record()));
}

}  // namespace
}  // namespace hr
