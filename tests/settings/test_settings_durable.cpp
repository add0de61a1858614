// What a save asks of the disk, watched and broken by a preloaded library that
// stands between the save and the system's file calls.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/temp_folder.h"
#include "save_probe.h"
#include "settings/settings_json.h"

namespace hr {
namespace {

namespace fs = std::filesystem;
using test::slurp;
using test::spit;

class settings_durable : public ::testing::Test {
protected:
    test::TempFolder dir_;

    // Runs one save of the probe record to `settings` with the given faults;
    // returns the file calls it made, one per line.
    std::vector<std::string> save(const std::string& settings, const std::string& faults = "",
                                  const std::string& probe_args = "") {
        const std::string log = dir_ / "calls.log";
        fs::remove(log);
        // The preloaded library must not upset a sanitizer's runtime.
        const std::string cmd = "env ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD='" HR_FS_FAULTS "' HR_FS_LOG='" +
                                log + "' HALVORAN_RACK_CONFIG='" + settings + "' " + faults + " '" HR_SAVE_PROBE "' " + probe_args;
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        std::vector<std::string> calls;
        std::istringstream in(slurp(log));
        // Temporary names are unique to each save: "settings.TMP" stands for them.
        const std::regex unique(R"(\.[0-9]+-[0-9a-f]{16}\.tmp)");
        for (std::string line; std::getline(in, line);) calls.push_back(std::regex_replace(line, unique, ".TMP"));
        return calls;
    }
    std::string root() const { return fs::canonical(dir_.path()).string(); }
};

TEST_F(settings_durable, first_save_flushes_each_new_folder_the_file_and_the_rename) {
    const std::string r = root();
    const std::vector<std::string> calls = save(r + "/a/b/settings.json");
    const std::vector<std::string> expected = {
        "mkdir " + r + "/a",
        "fsync " + r,
        "mkdir " + r + "/a/b",
        "fsync " + r + "/a",
        "fsync " + r + "/a/b/settings.TMP",
        "rename " + r + "/a/b/settings.TMP " + r + "/a/b/settings.json",
        "fsync " + r + "/a/b",
    };
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(slurp(r + "/a/b/settings.json"), write_settings_json(probe_record()));
}

TEST_F(settings_durable, later_save_flushes_the_file_before_and_the_folder_after_the_rename) {
    const std::string r = root();
    spit(r + "/settings.json", write_settings_json(default_settings()));
    const std::vector<std::string> expected = {
        "fsync " + r + "/settings.TMP",
        "rename " + r + "/settings.TMP " + r + "/settings.json",
        "fsync " + r,
    };
    EXPECT_EQ(save(r + "/settings.json"), expected);
}

// The bytes of a file that could not be read are on the disk beside it before
// anything is renamed over it.
TEST_F(settings_durable, rejected_file_is_kept_and_flushed_before_the_save) {
    const std::string r = root();
    spit(r + "/settings.json", "not JSON");
    const std::vector<std::string> expected = {
        "fsync " + r + "/settings.TMP",
        "rename " + r + "/settings.TMP " + r + "/settings.json.rejected",
        "fsync " + r,
        "fsync " + r + "/settings.TMP",
        "rename " + r + "/settings.TMP " + r + "/settings.json",
        "fsync " + r,
    };
    EXPECT_EQ(save(r + "/settings.json"), expected);
    EXPECT_EQ(slurp(r + "/settings.json.rejected"), "not JSON");
    EXPECT_EQ(slurp(r + "/settings.json"), write_settings_json(probe_record()));
}

// A write that does not reach the disk replaces nothing and leaves no
// temporary file holding space behind.
TEST_F(settings_durable, failed_write_keeps_the_old_file_and_removes_the_temporary_one) {
    const std::string r = root();
    struct Case {
        const char* faults;
        const char* why;
    };
    const std::string old = write_settings_json(default_settings());
    for (const Case& c : {Case{"HR_FS_FAIL_WRITE=.tmp", "disk full half way"},
                          Case{"HR_FS_FAIL_FSYNC=.tmp", "flush refused"}}) {
        SCOPED_TRACE(c.why);
        spit(r + "/settings.json", old);
        const std::vector<std::string> calls = save(r + "/settings.json", c.faults);
        EXPECT_EQ(slurp(r + "/settings.json"), old);
        for (const auto& e : fs::directory_iterator(r)) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
        for (const std::string& call : calls) EXPECT_EQ(call.rfind("rename", 0), std::string::npos) << call;
    }
}

// Some network and FUSE file systems cannot flush a folder: the rename has
// happened, and the save went through.
TEST_F(settings_durable, a_folder_that_cannot_be_flushed_is_no_failure) {
    const std::string r = root();
    spit(r + "/settings.json", write_settings_json(default_settings()));
    const std::string out = dir_ / "probe.out";
    save(r + "/settings.json", "HR_FS_NO_FSYNC=" + r, "> '" + out + "'");
    EXPECT_EQ(slurp(out), "") << "the save reported a failure";
    EXPECT_EQ(slurp(r + "/settings.json"), write_settings_json(probe_record()));
}

}  // namespace
}  // namespace hr
