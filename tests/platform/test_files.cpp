#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "platform/files.h"
#include "platform/temp_folder.h"

namespace hr::platform {
namespace {

namespace fs = std::filesystem;
using test::slurp;
using test::spit;
using namespace std::string_literals;

TEST(platform_files, environment_tells_empty_from_absent) {
    const char* name = "HR_TEST_FILES_VARIABLE";
    test::EnvVar guard(name);
    unset_env(name);
    EXPECT_EQ(get_env(name), std::nullopt);
    ASSERT_TRUE(set_env(name, ""));
    EXPECT_EQ(get_env(name), "");
    ASSERT_TRUE(set_env(name, "a b/\xC3\xA9"));
    EXPECT_EQ(get_env(name), "a b/\xC3\xA9");
}

TEST(platform_files, reads_regular_files_only) {
    test::TempFolder dir;
    const std::string bytes = "\xEF\xBB\xBF{\0\r\n\xFF}"s + std::string(200000, 'x');
    spit(dir.path() / "f\xC3\xA9.json", bytes);
    EXPECT_EQ(read_file(dir / "f\xC3\xA9.json"), bytes);
    spit(dir.path() / "empty", "");
    EXPECT_EQ(read_file(dir / "empty"), "");
    EXPECT_EQ(read_file(dir / "missing"), std::nullopt);
    EXPECT_EQ(read_file(dir.path().string()), std::nullopt);
    EXPECT_EQ(read_file(""), std::nullopt);
    if (path_separator() == '/') {
        // Neither endless devices nor a pipe without a writer may hold the reader.
        EXPECT_EQ(read_file("/dev/zero"), std::nullopt);
        std::string fifo = dir / "pipe";
        ASSERT_EQ(std::system(("mkfifo '" + fifo + "'").c_str()), 0);
        EXPECT_EQ(read_file(fifo), std::nullopt);
    }
}

TEST(platform_files, write_creates_or_truncates) {
    test::TempFolder dir;
    std::string f = dir / "out.tmp";
    ASSERT_TRUE(write_file(f, "a long first content"));
    ASSERT_TRUE(write_file(f, "short\0x"s));
    EXPECT_EQ(slurp(f), "short\0x"s);
    ASSERT_TRUE(write_file(f, ""));
    EXPECT_EQ(slurp(f), "");

    EXPECT_FALSE(write_file(dir / "no/such/folder/x", "x"));
    EXPECT_FALSE(write_file(dir.path().string(), "x"));
    EXPECT_FALSE(write_file("", "x"));
}

#ifndef _WIN32
// Bytes that cannot be flushed to a disk were not written for good: /dev/null
// takes every byte but has no disk to flush them to.
TEST(platform_files, write_that_cannot_reach_the_disk_fails) {
    EXPECT_FALSE(write_file("/dev/null", "{}"));
}
#endif

TEST(platform_files, create_folders_makes_every_missing_level) {
    test::TempFolder dir;
    create_folders(dir / "a/b \xC3\xA9//c/");
    EXPECT_TRUE(fs::is_directory(dir.path() / "a/b \xC3\xA9/c"));
    create_folders(dir / "a/b \xC3\xA9/c");  // already there: nothing happens
    EXPECT_TRUE(fs::is_directory(dir.path() / "a/b \xC3\xA9/c"));

    spit(dir.path() / "file", "keep");
    create_folders(dir / "file/sub");
    EXPECT_EQ(slurp(dir.path() / "file"), "keep");
    create_folders("");
}

TEST(platform_files, replace_moves_over_the_target) {
    test::TempFolder dir;
    spit(dir.path() / "new", "new");
    spit(dir.path() / "old", "old");
    ASSERT_TRUE(replace_file(dir / "new", dir / "old"));
    EXPECT_EQ(slurp(dir.path() / "old"), "new");
    EXPECT_FALSE(fs::exists(dir.path() / "new"));

    EXPECT_FALSE(replace_file(dir / "missing", dir / "old"));
    EXPECT_EQ(slurp(dir.path() / "old"), "new");
}

#ifndef _WIN32
TEST(platform_files, failed_calls_say_why) {
    test::TempFolder dir;
    spit(dir.path() / "file", "keep");
    fs::create_directory(dir.path() / "folder");
    struct Case {
        const char* what;
        std::function<bool(std::string*)> call;
        std::string why;
    };
    const Case cases[] = {
        {"write into a missing folder", [&](std::string* w) { return write_file(dir / "no/x", "x", w); },
         "no such file or directory"},
        {"write onto a folder", [&](std::string* w) { return write_file(dir.path().string(), "x", w); },
         "is a directory"},
        {"folder below a file", [&](std::string* w) { return create_folders(dir / "file/sub/deeper", w); },
         "not a directory"},
        {"folder where a file is", [&](std::string* w) { return create_folders(dir / "file", w); },
         "not a directory"},
        {"move of a missing file", [&](std::string* w) { return replace_file(dir / "missing", dir / "file", w); },
         "no such file or directory"},
        {"move over a folder", [&](std::string* w) { return replace_file(dir / "file", dir / "folder", w); },
         "is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        EXPECT_FALSE(c.call(&why));
        EXPECT_EQ(why, c.why);
        EXPECT_FALSE(c.call(nullptr)) << "no place for the reason";
    }
    std::string why = "untouched";
    EXPECT_TRUE(create_folders(dir / "a/b", &why));
    EXPECT_TRUE(create_folders(dir / "a/b", &why)) << "already there";
    EXPECT_EQ(why, "untouched");
}
#endif

}  // namespace
}  // namespace hr::platform
