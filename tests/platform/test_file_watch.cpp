/*
 * Tests a watch on one file name, as a frame loop polls it through changed(). Each table case
 * builds a fresh folder with settings.json and a neighbour other.json, starts a watch, does one
 * thing and polls. Anything that changes what lies under the watched name (a rename onto it, a
 * rewrite, creation, deletion, new rights) must be seen within two seconds. Touching the neighbour
 * or only reading must stay silent for half a second. A watch on a missing folder reports
 * watching() false and picks the folder up once it is made.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/file_watch.h"
#include "platform/files.h"
#include "platform/temp_folder.h"

namespace hr::platform {
namespace {

using namespace std::chrono_literals;
using test::spit;

// Polls as the frame loop does, until the watch tells of a change or the time is up.
bool seen_within(FileWatch& w, std::chrono::milliseconds limit) {
    // The deadline is taken once on the steady clock, and changed() is asked before the clock, so
    // a change already pending is seen even when the limit is zero.
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (w.changed()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(10ms);
    }
}

// As the settings store saves: a flushed temporary file renamed onto the name.
void save(const std::string& path, const std::string& tmp, const std::string& bytes) {
    // A failed ASSERT here only returns from save, not from the test, so the caller still goes on
    // to poll.
    ASSERT_TRUE(write_file(tmp, bytes));
    ASSERT_TRUE(replace_file(tmp, path));
}

TEST(platform_file_watch, tells_of_new_content_under_the_name_only) {
    struct Case {
        const char* name;
        bool there_before;
        std::function<void(const test::TempFolder&)> act;
        bool seen;
    };
    // Silent cases wait 500 ms and cases with news up to 2000 ms, so a quiet case costs at most
    // half a second.
    const Case cases[] = {
        {"replaced through a temporary file", true,
         [](const test::TempFolder& d) { save(d / "settings.json", d / "settings.tmp", "{\"a\":2}"); }, true},
        {"rewritten in place", true, [](const test::TempFolder& d) { spit(d.path() / "settings.json", "{}"); },
         true},
        {"made where there was none", false,
         [](const test::TempFolder& d) { ASSERT_TRUE(write_file(d / "settings.json", "{}")); }, true},
        {"another file replaced", true,
         [](const test::TempFolder& d) { save(d / "other.json", d / "other.tmp", "{}"); }, false},
        {"another file rewritten", true, [](const test::TempFolder& d) { spit(d.path() / "other.json", "{}"); },
         false},
        {"the file read", true, [](const test::TempFolder& d) { EXPECT_TRUE(read_file(d / "settings.json")); },
         false},
        {"the file deleted", true, [](const test::TempFolder& d) { EXPECT_TRUE(remove_file(d / "settings.json")); },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder per case keeps one case's files and watch from showing up as news in the
        // next.
        test::TempFolder dir;
        if (c.there_before) spit(dir.path() / "settings.json", "{\"a\":1}");
        spit(dir.path() / "other.json", "{\"b\":1}");
        FileWatch w(dir / "settings.json");
        EXPECT_TRUE(w.watching());
        // The watch starts with nothing pending, so whatever changed() reports afterwards came
        // from act.
        EXPECT_FALSE(w.changed());
        c.act(dir);
        EXPECT_EQ(seen_within(w, c.seen ? 2000ms : 500ms), c.seen);
    }
}

#ifndef _WIN32
// A file made readable again may now be saved over.
TEST(platform_file_watch, new_rights_are_news) {
    test::TempFolder dir;
    spit(dir.path() / "settings.json", "{}");
    FileWatch w(dir / "settings.json");
    EXPECT_FALSE(w.changed());
    // Only the mode changes to 0600; the content stays the same.
    std::filesystem::permissions(dir.path() / "settings.json", std::filesystem::perms(0600));
    EXPECT_TRUE(seen_within(w, 2000ms));
}
#endif

TEST(platform_file_watch, a_missing_folder_gives_no_news_until_it_is_made) {
    test::TempFolder dir;
    const std::string folder = dir / "later";
    const std::string path = dir / "later/settings.json";
    FileWatch w(path);
    // The folder does not exist yet, so nothing can be watched.
    EXPECT_FALSE(w.watching());
    EXPECT_FALSE(seen_within(w, 300ms));
    ASSERT_TRUE(create_folders(folder));
    ASSERT_TRUE(write_file(path, "{}"));
    // Looked for again about every second; a file that came before the watch is news.
    EXPECT_TRUE(seen_within(w, 3000ms));
    EXPECT_TRUE(w.watching());
    save(path, dir / "later/settings.tmp", "{\"a\":1}");
    EXPECT_TRUE(seen_within(w, 1000ms));

    if (path_separator() == '/') {
        // A folder deleted and made again is watched again.
        std::filesystem::remove_all(folder);
        // Removing the folder takes the file with it, which is news once.
        EXPECT_TRUE(seen_within(w, 300ms)) << "the file went with it";
        // The second poll shows the deletion is reported once, not on every call.
        EXPECT_FALSE(seen_within(w, 300ms));
        EXPECT_FALSE(w.watching());
        ASSERT_TRUE(create_folders(folder));
        // Here the folder comes back empty, with no settings.json, and that alone is expected to
        // be news.
        EXPECT_TRUE(seen_within(w, 3000ms));
        save(path, dir / "later/settings.tmp", "{\"a\":2}");
        EXPECT_TRUE(seen_within(w, 1000ms));
    }
}

}  // namespace
}  // namespace hr::platform
