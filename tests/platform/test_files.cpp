/*
 * Tests the platform file helpers inside a fresh temporary folder: environment access, whole-file
 * reads and writes, folder creation, moves that replace or refuse a taken name, link resolution,
 * and the reasons given on failure. Paths are passed as the UTF-8 strings from TempFolder's
 * operator/, some with non-ASCII names. Contents hold embedded NULs and odd bytes, so what is
 * written must come back byte for byte. Cases that need POSIX things (fifos, /dev, symlinks,
 * modes, error texts) run only when path_separator() is '/' or outside Windows.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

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
    // The guard puts the variable back when the test ends, even if an assertion fails first.
    test::EnvVar guard(name);
    // Unsetting first gives a known absent state, whatever the environment held.
    unset_env(name);
    EXPECT_EQ(get_env(name), std::nullopt);
    // An empty value must come back as "" and not as nullopt.
    ASSERT_TRUE(set_env(name, ""));
    EXPECT_EQ(get_env(name), "");
    // The value holds a space, a slash and a two-byte UTF-8 sequence, and it must come back byte
    // for byte.
    ASSERT_TRUE(set_env(name, "a b/\xC3\xA9"));
    EXPECT_EQ(get_env(name), "a b/\xC3\xA9");
}

TEST(platform_files, reads_regular_files_only) {
    test::TempFolder dir;
    // This is 9 bytes (a BOM, a brace, NUL, CR LF, 0xFF, a brace) plus 200000 x's, so 200009 in
    // all. The s suffix keeps the NUL; without it the string would end after the first brace.
    const std::string bytes = "\xEF\xBB\xBF{\0\r\n\xFF}"s + std::string(200000, 'x');
    spit(dir.path() / "f\xC3\xA9.json", bytes);
    EXPECT_EQ(read_file(dir / "f\xC3\xA9.json"), bytes);
    spit(dir.path() / "empty", "");
    // An empty file reads as "", unlike a missing one, which reads as nullopt.
    EXPECT_EQ(read_file(dir / "empty"), "");
    EXPECT_EQ(read_file(dir / "missing"), std::nullopt);
    EXPECT_EQ(read_file(dir.path().string()), std::nullopt);
    EXPECT_EQ(read_file(""), std::nullopt);
    if (path_separator() == '/') {
        // Neither endless devices nor a pipe without a writer may hold the reader.
        EXPECT_EQ(read_file("/dev/zero"), std::nullopt);
        std::string fifo = dir / "pipe";
        // The path is quoted for the shell because the temporary folder's path may hold spaces.
        ASSERT_EQ(std::system(("mkfifo '" + fifo + "'").c_str()), 0);
        EXPECT_EQ(read_file(fifo), std::nullopt);
    }
}

TEST(platform_files, write_creates_or_truncates) {
    test::TempFolder dir;
    std::string f = dir / "out.tmp";
    ASSERT_TRUE(write_file(f, "a long first content"));
    // The 7-byte "short\0x" follows a 20-byte content, so any bytes the write failed to truncate
    // would show after it.
    ASSERT_TRUE(write_file(f, "short\0x"s));
    EXPECT_EQ(slurp(f), "short\0x"s);
    ASSERT_TRUE(write_file(f, ""));
    EXPECT_EQ(slurp(f), "");

    // write_file does not make missing folders.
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
    // Doubled and trailing slashes are accepted.
    create_folders(dir / "a/b \xC3\xA9//c/");
    EXPECT_TRUE(fs::is_directory(dir.path() / "a/b \xC3\xA9/c"));
    create_folders(dir / "a/b \xC3\xA9/c");  // already there: nothing happens
    EXPECT_TRUE(fs::is_directory(dir.path() / "a/b \xC3\xA9/c"));

    spit(dir.path() / "file", "keep");
    // A file stands where a folder is needed. The call's result is not checked, only that the
    // file's content survives.
    create_folders(dir / "file/sub");
    EXPECT_EQ(slurp(dir.path() / "file"), "keep");
    // An empty path must simply return.
    create_folders("");
}

TEST(platform_files, replace_moves_over_the_target) {
    test::TempFolder dir;
    spit(dir.path() / "new", "new");
    spit(dir.path() / "old", "old");
    ASSERT_TRUE(replace_file(dir / "new", dir / "old"));
    EXPECT_EQ(slurp(dir.path() / "old"), "new");
    // The replace is a move, so the source name is gone.
    EXPECT_FALSE(fs::exists(dir.path() / "new"));

    // A failed replace leaves the target as it was.
    EXPECT_FALSE(replace_file(dir / "missing", dir / "old"));
    EXPECT_EQ(slurp(dir.path() / "old"), "new");
}


// What a settings file's keeper must tell apart: nothing there, something it
// cannot read, and a file.
TEST(platform_files, read_status_tells_missing_from_unreadable) {
    test::TempFolder dir;
    spit(dir.path() / "file", "bytes\0more"s);
    spit(dir.path() / "plain", "a file");
    fs::create_directory(dir.path() / "folder");
    using S = FileRead::Status;
    struct Case {
        const char* what;
        std::string path;
        S status;
        std::string bytes_or_reason;
    };
    // For cases that are not ok, the reason is compared; for missing paths it is expected to be
    // empty.
    std::vector<Case> cases = {
        {"a file", dir / "file", S::ok, "bytes\0more"s},
        {"nothing", dir / "missing", S::missing, ""},
        {"a missing folder", dir / "no/file", S::missing, ""},
        {"a folder", dir / "folder", S::unreadable, "is a folder"},
    };
    if (path_separator() == '/') {
        // A file where a folder of the path should be is only in the way.
        cases.push_back({"below a file", dir / "plain/file", S::missing, ""});
        ASSERT_EQ(std::system(("mkfifo '" + dir / "pipe" + "'").c_str()), 0);
        cases.push_back({"a pipe", dir / "pipe", S::unreadable, "not a regular file"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FileRead r = read_file_status(c.path);
        EXPECT_EQ(r.status, c.status);
        // Each case compares one field: the bytes when ok, the reason otherwise.
        EXPECT_EQ(c.status == S::ok ? r.bytes : r.reason, c.bytes_or_reason);
    }
}

// New files and moves that never take a name something else holds.
TEST(platform_files, exclusive_writes_and_moves_leave_what_is_there) {
    test::TempFolder dir;
    spit(dir.path() / "taken", "someone's");
    std::string why;
    // No model file is given here. On refusal, why must be filled in.
    EXPECT_FALSE(write_new_file(dir / "taken", "mine", {}, &why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(slurp(dir.path() / "taken"), "someone's");
    ASSERT_TRUE(write_new_file(dir / "new", "mine"));
    EXPECT_EQ(slurp(dir.path() / "new"), "mine");

    bool exists = false;
    // A taken target sets exists and leaves both files as they were.
    EXPECT_FALSE(move_to_new(dir / "new", dir / "taken", &why, &exists));
    EXPECT_TRUE(exists);
    EXPECT_EQ(slurp(dir.path() / "taken"), "someone's");
    EXPECT_EQ(slurp(dir.path() / "new"), "mine");
    // exists was true from the last call, so expecting false shows that a success writes the flag
    // rather than leaving it.
    ASSERT_TRUE(move_to_new(dir / "new", dir / "free", &why, &exists));
    EXPECT_FALSE(exists);
    EXPECT_EQ(slurp(dir.path() / "free"), "mine");
    EXPECT_FALSE(fs::exists(dir.path() / "new"));

    // Only taken and free remain, since new was moved away.
    EXPECT_EQ(list_folder(dir.path().string()).size(), 2u);
    EXPECT_TRUE(modified_ns(dir / "free").has_value());
    EXPECT_FALSE(modified_ns(dir / "gone").has_value());
    EXPECT_TRUE(process_alive(process_id()));
}

#ifndef _WIN32
TEST(platform_files, links_are_followed_to_the_file_they_name) {
    test::TempFolder dir;
    fs::create_directories(dir.path() / "dots/deep");
    spit(dir.path() / "dots/deep/rack.json", "x");
    // The relative target is resolved against the link's own folder, dots, and not against the
    // working folder.
    fs::create_symlink("deep/rack.json", dir.path() / "dots/relative");
    // This is an absolute link to a relative link, so both must be followed.
    fs::create_symlink(dir.path() / "dots/relative", dir.path() / "chain");
    fs::create_symlink("nowhere.json", dir.path() / "dangling");
    fs::create_symlink("loop2", dir.path() / "loop1");
    fs::create_symlink("loop1", dir.path() / "loop2");
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {dir / "dots/deep/rack.json", dir / "dots/deep/rack.json"},
        {dir / "dots/relative", dir / "dots/deep/rack.json"},
        {dir / "chain", dir / "dots/deep/rack.json"},
        {dir / "dangling", dir / "nowhere.json"},
        {dir / "missing", dir / "missing"},
        {dir / "loop1", dir / "loop1"},
    };
    for (const Case& c : cases) EXPECT_EQ(resolve_links(c.in), c.out) << c.in;
}

// The new file takes the mode of the one it will replace, so a private
// settings file stays private.
TEST(platform_files, a_new_file_takes_the_mode_of_the_one_it_stands_in_for) {
    test::TempFolder dir;
    for (fs::perms mode : {fs::perms(0600), fs::perms(0640), fs::perms(0644)}) {
        spit(dir.path() / "like", "x");
        fs::permissions(dir.path() / "like", mode);
        // The previous round's file is removed because write_new_file refuses a name already
        // taken.
        fs::remove(dir.path() / "new");
        ASSERT_TRUE(write_new_file(dir / "new", "y", dir / "like"));
        // Masking with perms::all compares only the permission bits.
        EXPECT_EQ(fs::status(dir.path() / "new").permissions() & fs::perms::all, mode);
    }
}
#endif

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
    // Each reason is compared as exact text.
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
        // Passing nullptr for the reason must still fail, and it must not crash.
        EXPECT_FALSE(c.call(nullptr)) << "no place for the reason";
    }
    // A success, including one where the folders already exist, must leave why untouched.
    std::string why = "untouched";
    EXPECT_TRUE(create_folders(dir / "a/b", &why));
    EXPECT_TRUE(create_folders(dir / "a/b", &why)) << "already there";
    EXPECT_EQ(why, "untouched");
}
#endif

}  // namespace
}  // namespace hr::platform
