// The Windows calls behind the platform layer, checked against the system.
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "platform/clock.h"
#include "platform/dialog.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/temp_folder.h"
#include "platform/thread.h"
#include "platform/windows/wide.h"
#include "platform/zone.h"

namespace hr::platform {
namespace {

// Wine answers for the Windows Runtime with "class not registered"; real
// Windows must not be excused.
bool under_wine() {
    // Wine's ntdll exports wine_get_version and Windows' does not, so finding it marks a run under
    // Wine.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::wstring wide(const std::string& s) {
    // One UTF-16 unit per UTF-8 byte is always enough, since no UTF-8 sequence gives more units
    // than it has bytes: a 3-byte character gives 1 unit, a 4-byte one gives 2.
    std::wstring w(s.size() + 1, L'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), int(w.size()));
    // MultiByteToWideChar returns the number of units it wrote, or 0 on failure or empty input, so
    // the string is cut to exactly the converted text.
    w.resize(std::size_t(n));
    return w;
}

TEST(platform_windows, clocks_follow_the_system) {
    // The C runtime's time() reads the same system clock at second precision.
    const std::int64_t before = std::int64_t(std::time(nullptr));
    const std::int64_t ns = system_time_ns();
    const std::int64_t after = std::int64_t(std::time(nullptr));
    // Cut down to seconds, the reading must lie between the two time() readings, with a second of
    // slack on each side for the truncation.
    EXPECT_GE(ns / 1'000'000'000, before - 1);
    EXPECT_LE(ns / 1'000'000'000, after + 1);

    const std::int64_t m0 = monotonic_ns();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::int64_t m1 = monotonic_ns();
    // Requiring 45 ms of the 50 slept leaves room for the sleep's clock and monotonic_ns to tick
    // differently; the 5 s bound catches a reading that is far off.
    EXPECT_GE(m1 - m0, 45'000'000);
    EXPECT_LT(m1 - m0, 5'000'000'000);
    // Awake, the time spent suspended does not grow by more than a clock tick
    // (a growth is a resume).
    const std::int64_t s0 = suspended_ns();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // std::abs lets a small drift either way pass; 50 ms is well above one clock tick.
    EXPECT_LT(std::abs(suspended_ns() - s0), 50'000'000);
    // Readings in a tight loop never go back.
    std::int64_t last = monotonic_ns();
    for (int i = 0; i < 10000; ++i) {
        const std::int64_t t = monotonic_ns();
        // ASSERT stops the loop at the first reading lower than the one before it.
        ASSERT_GE(t, last);
        last = t;
    }
}

TEST(platform_windows, roaming_folder_is_the_users_application_data) {
    const std::optional<std::string> folder = roaming_folder();
    ASSERT_TRUE(folder);
    // The older call for the same folder, as a second witness.
    wchar_t old[MAX_PATH] = {};
    // SHGetFolderPathW writes at most MAX_PATH units, hence the buffer's size; once converted to
    // UTF-16, the folder must match it unit for unit.
    ASSERT_TRUE(SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, old)));
    EXPECT_EQ(wide(*folder), std::wstring(old));
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(wide(*folder))));
    // Also checked: on Windows, path_separator is the backslash.
    EXPECT_EQ(path_separator(), '\\');
}

TEST(platform_windows, files_take_utf8_names) {
    // The é and 時 in the name make every call below go through the UTF-8 to UTF-16 conversion; the
    // process id keeps parallel runs apart.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / (L"hr-win-\u00e9\u6642-" + std::to_wstring(GetCurrentProcessId()));
    std::error_code ec;
    // Removes whatever an earlier run left; ec takes the error when there is nothing to remove.
    std::filesystem::remove_all(dir, ec);
    // The same folder named in UTF-8, with a level that does not exist yet.
    const std::string utf8_dir(reinterpret_cast<const char*>(dir.u8string().c_str()));
    const std::string sub = utf8_dir + "\\a\\\xE6\x99\x82";
    // create_folders must make both missing levels in one call.
    create_folders(sub);
    ASSERT_TRUE(std::filesystem::is_directory(dir / L"a" / L"\u6642"));
    const std::string file = sub + "\\settings.json";
    ASSERT_TRUE(write_file(sub + "\\settings.tmp", "{\"x\":1}"));
    ASSERT_TRUE(write_file(file, "old"));
    // The temporary file takes the target's place, so "old" is gone and settings.tmp no longer
    // exists.
    ASSERT_TRUE(replace_file(sub + "\\settings.tmp", file));
    EXPECT_EQ(read_file(file), "{\"x\":1}");
    EXPECT_FALSE(std::filesystem::exists(dir / L"a" / L"\u6642" / L"settings.tmp"));
    // A name with a NUL in it names no file at all.
    EXPECT_FALSE(write_file(file + std::string(1, '\0') + "x", "y"));
    EXPECT_EQ(read_file(file + std::string(1, '\0')), std::nullopt);
    std::filesystem::remove_all(dir, ec);
}

// Failures name their cause in a few words: the usual ones in short texts.
TEST(platform_windows, failed_file_calls_say_why) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / (L"hr-win-why-" + std::to_wstring(GetCurrentProcessId()));
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir / L"folder");
    const std::string d(reinterpret_cast<const char*>(dir.u8string().c_str()));
    std::ofstream(dir / L"file") << "keep";
    std::string why;
    // The folder "no" does not exist, so the file cannot be created.
    EXPECT_FALSE(write_file(d + "\\no\\x", "x", &why));
    EXPECT_EQ(why, "no such file or folder");
    // A file already holds the name the folder would take.
    EXPECT_FALSE(create_folders(d + "\\file", &why));
    EXPECT_EQ(why, "not a folder");
    EXPECT_FALSE(replace_file(d + "\\missing", d + "\\file", &why));
    EXPECT_EQ(why, "no such file or folder");
    // Windows refuses to open a folder for writing with access denied, and that is the text passed
    // on.
    EXPECT_FALSE(write_file(d + "\\folder", "x", &why));
    EXPECT_EQ(why, "access denied");
    std::filesystem::remove_all(dir, ec);
}

TEST(platform_windows, thread_names_round_trip) {
    std::string seen;
    // The name is set and read on the thread itself, and join makes seen complete before it is
    // checked.
    std::thread t([&] {
        set_current_thread_name("ntp");
        seen = current_thread_name();
    });
    t.join();
    EXPECT_EQ(seen, "ntp");
}

TEST(platform_windows, error_box_is_an_owner_less_ok_box_with_the_error_icon) {
    // The real box would block the test; a stand-in records the call.
    static std::wstring text, caption;
    static unsigned flags;
    static void* owner;
    static int calls;
    calls = 0;
    // The UTF-8 text holds a blank line and two non-ASCII characters; it must arrive as the UTF-16
    // text checked below, with its line breaks unchanged.
    show_error_message("Halvoran Rack", "Kein Ger\xC3\xA4t\n\nZeile \xE2\x82\xAC",
                       [](void* o, const wchar_t* t, const wchar_t* c, unsigned f) {
                           owner = o;
                           text = t;
                           caption = c;
                           flags = f;
                           ++calls;
                           return IDOK;
                       });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(owner, nullptr);
    // MB_OK is 0 and MB_ICONERROR is 0x10, so the flags are checked once as a number and again by
    // name.
    EXPECT_EQ(flags, 0x10u);
    EXPECT_EQ(flags, unsigned(MB_OK | MB_ICONERROR));
    EXPECT_EQ(caption, L"Halvoran Rack");
    EXPECT_EQ(text, L"Kein Ger\u00e4t\n\nZeile \u20ac");
}

TEST(platform_windows, executable_path_is_this_program) {
    const auto path = executable_path();
    // executable_path returns either the path as a string or an error.
    ASSERT_TRUE(std::holds_alternative<std::string>(path));
    const std::filesystem::path p(wide(std::get<std::string>(path)));
    EXPECT_TRUE(p.is_absolute());
    EXPECT_EQ(p.extension(), L".exe");
    EXPECT_TRUE(std::filesystem::is_regular_file(p));
}

// Runs only as the child of the test below: writes what it was given.
TEST(platform_windows_child, reports_its_arguments) {
    const std::optional<std::string> out = get_env("HR_TEST_CHILD_OUT");
    // Without HR_TEST_CHILD_OUT this is an ordinary run of the suite, and the test does nothing.
    if (!out) GTEST_SKIP() << "only as a child";
    std::string report;
    // Each argument is followed by "|", so an empty argument still leaves its separator behind.
    for (const std::string& a : utf8_arguments()) report += a + "|";
    report += get_env("HR_TEST_CHILD_MARK").value_or("<none>");
    // The report is written to .part and then put in place, so the parent's polling never reads a
    // half-written report.
    ASSERT_TRUE(write_file(*out + ".part", report));
    ASSERT_TRUE(replace_file(*out + ".part", *out));
}

TEST(platform_windows, started_process_gets_exactly_its_arguments_and_our_environment) {
    const auto self = executable_path();
    ASSERT_TRUE(std::holds_alternative<std::string>(self));
    const std::string exe = std::get<std::string>(self);
    const std::filesystem::path out_path =
        std::filesystem::temp_directory_path() / ("hr-child-" + std::to_string(GetCurrentProcessId()));
    std::error_code ec;
    std::filesystem::remove(out_path, ec);
    const std::string out = reinterpret_cast<const char*>(out_path.u8string().c_str());
    // The variables are set before the start so the child inherits them, and unset straight after
    // so no later test sees them.
    ASSERT_TRUE(set_env("HR_TEST_CHILD_OUT", out));
    ASSERT_TRUE(set_env("HR_TEST_CHILD_MARK", "inherited \xC3\xA9"));
    // The first argument is the program itself, and the filter picks the child test; the rest are
    // hard to quote on a command line: a space, a trailing backslash before the closing quote,
    // quotes and backslashes inside, an empty argument and non-ASCII text.
    const std::vector<std::string> args = {
        exe,  "--gtest_filter=platform_windows_child.*", "a b", "tail\\", "q\"uo\\\"te", "",
        "\xE6\x99\x82\xE8\xA8\x88", "--direct3d"};
    const auto started = start_process(exe, args);
    unset_env("HR_TEST_CHILD_OUT");
    unset_env("HR_TEST_CHILD_MARK");
    // On success start_process gives std::monostate; on failure the OsError's text is shown.
    ASSERT_TRUE(std::holds_alternative<std::monostate>(started))
        << std::get<OsError>(started).text;
    std::optional<std::string> report;
    // Up to 300 polls of 100 ms, 30 s in all, for the child to start and put its report in place.
    for (int i = 0; i < 300 && !report; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        report = read_file(out);
    }
    ASSERT_TRUE(report) << "the child wrote nothing";
    std::string expected;
    // Every argument, the program and the filter included, must come back exactly and in order,
    // followed by the inherited mark.
    for (const std::string& a : args) expected += a + "|";
    expected += "inherited \xC3\xA9";
    EXPECT_EQ(*report, expected);
    std::filesystem::remove(out_path, ec);
}

TEST(platform_windows, a_missing_program_gives_the_systems_error) {
    const auto started = start_process("C:\\no\\such\\halvoran-rack.exe", {"x", "--direct3d"});
    ASSERT_TRUE(std::holds_alternative<OsError>(started));
    const OsError& e = std::get<OsError>(started);
    // A missing folder may be reported either way, so both codes are accepted.
    EXPECT_TRUE(e.code == ERROR_PATH_NOT_FOUND || e.code == ERROR_FILE_NOT_FOUND) << e.code;
    EXPECT_NE(e.text.find(" (os error " + std::to_string(e.code) + ")"), std::string::npos) << e.text;
}

// Runs only as the child of the tests below: a visible top-level window that
// closes on WM_CLOSE ("closes") or ignores it ("stays"), and gives up by
// itself after a minute.
TEST(platform_windows_child, shows_a_window) {
    const std::optional<std::string> mode = get_env("HR_TEST_WINDOW_MODE");
    const std::optional<std::string> ready = get_env("HR_TEST_WINDOW_READY");
    // Both variables come from ProgramCopies::start; without them this is an ordinary run, and the
    // test does nothing.
    if (!mode || !ready) GTEST_SKIP() << "only as a child";
    // A window procedure must convert to a plain function pointer, so the lambda cannot capture
    // and reads the mode from this static instead.
    static bool closes;
    closes = *mode == "closes";
    WNDCLASSW wc{};
    wc.lpfnWndProc = [](HWND w, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
        if (msg == WM_CLOSE) {
            // In "stays" mode the message is swallowed: returning 0 without calling DefWindowProcW
            // keeps the window, which DefWindowProcW would destroy.
            if (closes) DestroyWindow(w);
            return 0;
        }
        // Posting quit makes GetMessageW return 0, so the loop ends and the test passes with exit
        // code 0.
        if (msg == WM_DESTROY) PostQuitMessage(0);
        return DefWindowProcW(w, msg, wp, lp);
    };
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"hr-close-test";
    ASSERT_TRUE(RegisterClassW(&wc));
    HWND w = CreateWindowExW(0, wc.lpszClassName, L"hr close test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200,
                             100, nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_TRUE(w);
    // After 60 s the timer ends the process with code 3, so a child that nobody closes does not
    // stay behind.
    SetTimer(w, 1, 60'000, [](HWND, UINT, UINT_PTR, DWORD) { ExitProcess(3); });
    // The ready file is written only once the window exists, and the parent waits for that file.
    ASSERT_TRUE(write_file(*ready, mode->c_str()));
    MSG msg;
    // GetMessageW returns -1 on error, so only a positive result keeps the loop going.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// A copy of this test program in a folder of its own: running copies of the
// program itself may be other tests of this program, run in parallel.
class ProgramCopies {
public:
    ProgramCopies() {
        // The process id and the tick count make the folder's name differ between runs and between
        // tests.
        dir_ = std::filesystem::temp_directory_path() / (L"hr-close-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                                         std::to_wstring(GetTickCount64()));
        std::filesystem::create_directories(dir_);
    }
    ~ProgramCopies() {
        // Every started process is ended and waited for, up to 5 s, before the folder is removed,
        // because the file of a running program cannot be deleted.
        for (HANDLE h : processes_) {
            TerminateProcess(h, 9);
            WaitForSingleObject(h, 5000);
            CloseHandle(h);
        }
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    // A copy of the program under this name.
    std::filesystem::path copy(const std::wstring& name) {
        const auto self = executable_path();
        const std::filesystem::path to = dir_ / name;
        // TRUE as the last argument makes the copy fail rather than overwrite a file already
        // there.
        EXPECT_TRUE(CopyFileW(wide(std::get<std::string>(self)).c_str(), to.c_str(), TRUE));
        return to;
    }
    // Starts the program with its window child in this mode; returns once the
    // window is up.
    HANDLE start(const std::filesystem::path& program, const std::string& mode) {
        // The file is named by how many processes were started before, so each start waits for its
        // own child's file.
        const std::filesystem::path ready = dir_ / (L"ready-" + std::to_wstring(processes_.size()));
        // The child inherits these at creation, since no environment block is passed; they are
        // unset right after, whether or not the start worked.
        EXPECT_TRUE(set_env("HR_TEST_WINDOW_MODE", mode));
        EXPECT_TRUE(set_env("HR_TEST_WINDOW_READY", reinterpret_cast<const char*>(ready.u8string().c_str())));
        // The program path is quoted so that a space in the temporary folder's path cannot split
        // it.
        std::wstring line = L"\"" + program.wstring() + L"\" --gtest_filter=platform_windows_child.shows_a_window";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        const BOOL ok = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                       &si, &pi);
        unset_env("HR_TEST_WINDOW_MODE");
        unset_env("HR_TEST_WINDOW_READY");
        EXPECT_TRUE(ok) << GetLastError();
        if (!ok) return nullptr;
        // Only the process handle is kept: the destructor ends and closes it, so the caller must
        // not close the handle returned.
        CloseHandle(pi.hThread);
        processes_.push_back(pi.hProcess);
        // Up to 30 s, in 100 ms steps, for the window to appear.
        for (int i = 0; i < 300 && !std::filesystem::exists(ready); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(std::filesystem::exists(ready)) << "the child showed no window";
        return pi.hProcess;
    }

private:
    std::filesystem::path dir_;
    std::vector<HANDLE> processes_;
};

std::string utf8(const std::filesystem::path& p) { return reinterpret_cast<const char*>(p.u8string().c_str()); }

DWORD exit_code(HANDLE process) {
    DWORD code = 0;
    // A process still running reads as STILL_ACTIVE (259), so the checks for 0 below also show
    // that the process has ended.
    GetExitCodeProcess(process, &code);
    return code;
}

TEST(platform_windows, close_running_asks_the_copies_of_that_file_and_no_other) {
    // Two copies run from one file and one from another; the contents are the same, so only the
    // file's name tells them apart.
    ProgramCopies copies;
    const std::filesystem::path one = copies.copy(L"halvoran-rack.exe");
    const std::filesystem::path two = copies.copy(L"halvoran-rack-two.exe");
    HANDLE a = copies.start(one, "closes");
    HANDLE b = copies.start(one, "closes");
    HANDLE other = copies.start(two, "closes");
    ASSERT_TRUE(a && b && other);
    // The same file spelt in capitals and with forward slashes.
    std::string spelt = utf8(one);
    for (char& c : spelt) {
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        if (c == '\\') c = '/';
    }
    const auto t0 = std::chrono::steady_clock::now();
    // With false as the last argument, a copy that will not close is left running, as the test for
    // a copy that stays checks.
    const auto result = close_running(spelt, std::chrono::seconds(20), false);
    const auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_TRUE(std::holds_alternative<CloseOutcome>(result)) << std::get<OsError>(result).text;
    const CloseOutcome& o = std::get<CloseOutcome>(result);
    EXPECT_EQ(o.found, 2);
    EXPECT_EQ(o.closed, 2);
    EXPECT_EQ(o.terminated, 0);
    EXPECT_EQ(o.running, 0);
    // Closed as asked, not at the end of the wait, and with their own status.
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
    // Exit code 0 means each child left its message loop through WM_DESTROY; a copy that was ended
    // shows 1, as checked further down.
    EXPECT_EQ(exit_code(a), 0u);
    EXPECT_EQ(exit_code(b), 0u);
    // The other file's copy runs on.
    EXPECT_EQ(WaitForSingleObject(other, 0), WAIT_TIMEOUT);

    // Even when allowed to end copies, close_running ends none that closes when asked.
    const auto again = close_running(utf8(two), std::chrono::seconds(20), true);
    ASSERT_TRUE(std::holds_alternative<CloseOutcome>(again));
    EXPECT_EQ(std::get<CloseOutcome>(again).found, 1);
    EXPECT_EQ(std::get<CloseOutcome>(again).closed, 1);
    EXPECT_EQ(std::get<CloseOutcome>(again).terminated, 0);
    EXPECT_EQ(exit_code(other), 0u);
}

TEST(platform_windows, close_running_ends_a_copy_that_stays_only_when_told_to) {
    ProgramCopies copies;
    const std::filesystem::path program = copies.copy(L"halvoran-rack.exe");
    HANDLE stays = copies.start(program, "stays");
    ASSERT_TRUE(stays);
    // The copy ignores WM_CLOSE, so after 1.5 s it is counted as running and left alone.
    const auto asked = close_running(utf8(program), std::chrono::milliseconds(1500), false);
    ASSERT_TRUE(std::holds_alternative<CloseOutcome>(asked));
    const CloseOutcome& o = std::get<CloseOutcome>(asked);
    EXPECT_EQ(o.found, 1);
    EXPECT_EQ(o.closed, 0);
    EXPECT_EQ(o.terminated, 0);
    EXPECT_EQ(o.running, 1);
    EXPECT_EQ(WaitForSingleObject(stays, 0), WAIT_TIMEOUT);

    // With true as the last argument, the copy that stays is ended once the 1.5 s are up.
    const auto ended = close_running(utf8(program), std::chrono::milliseconds(1500), true);
    ASSERT_TRUE(std::holds_alternative<CloseOutcome>(ended));
    const CloseOutcome& e = std::get<CloseOutcome>(ended);
    EXPECT_EQ(e.found, 1);
    EXPECT_EQ(e.closed, 0);
    EXPECT_EQ(e.terminated, 1);
    EXPECT_EQ(e.running, 0);
    EXPECT_EQ(WaitForSingleObject(stays, 0), WAIT_OBJECT_0);
    // 1 is the code an ended copy gets, unlike 0 after a clean close or 3 from the child's own
    // timer.
    EXPECT_EQ(exit_code(stays), 1u);
}

TEST(platform_windows, close_running_finds_nothing_where_nothing_is) {
    ProgramCopies copies;
    const std::filesystem::path program = copies.copy(L"halvoran-rack.exe");
    // The copy that is not running, a missing file beside it and a file in a missing folder: none
    // of these is an error, and each finds nothing.
    for (const std::string& path : {utf8(program), utf8(program.parent_path() / L"missing.exe"),
                                    std::string("C:\\no\\such\\folder\\halvoran-rack.exe")}) {
        const auto result = close_running(path, std::chrono::seconds(5), true);
        ASSERT_TRUE(std::holds_alternative<CloseOutcome>(result)) << path;
        const CloseOutcome& o = std::get<CloseOutcome>(result);
        // Summing the counts lets one check cover all four.
        EXPECT_EQ(o.found + o.closed + o.terminated + o.running, 0) << path;
    }
}

TEST(platform_windows, utc_offset_matches_the_systems_zone_information) {
    TIME_ZONE_INFORMATION tz{};
    const DWORD id = GetTimeZoneInformation(&tz);
    ASSERT_NE(id, TIME_ZONE_ID_INVALID);
    LONG bias = tz.Bias;
    // Bias is in minutes, with UTC equal to local time plus the bias, so UTC+1 in standard time
    // has Bias -60 and an offset of 3600 seconds; with TIME_ZONE_ID_UNKNOWN the bias stands alone.
    if (id == TIME_ZONE_ID_DAYLIGHT) bias += tz.DaylightBias;
    if (id == TIME_ZONE_ID_STANDARD) bias += tz.StandardBias;
    const std::int64_t now = system_time_ns() / 1'000'000'000;
    EXPECT_EQ(local_utc_offset_seconds(now), -std::int64_t(bias) * 60);
    // Out of the system's range: no answer rather than a wrong one.
    EXPECT_EQ(local_utc_offset_seconds(-20'000'000'000), 0);
    EXPECT_EQ(local_utc_offset_seconds(std::int64_t(1) << 62), 0);
}

TEST(platform_windows, local_zone_name_comes_from_the_windows_runtime) {
    if (under_wine()) GTEST_SKIP() << "Wine has no Windows.Globalization.Calendar";
    const std::string name = local_zone_name();
    ASSERT_FALSE(name.empty());
    // The name must take the Region/City form with a slash, or be UTC.
    EXPECT_TRUE(name.find('/') != std::string::npos || name == "UTC") << name;
    // Callable again on a thread that set up COM its own way.
    std::string again;
    std::thread t([&] {
        // This thread sets up a single-threaded apartment first, so local_zone_name must work with
        // COM already set up another way.
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        again = local_zone_name();
        CoUninitialize();
    });
    t.join();
    EXPECT_EQ(again, name);
}

TEST(platform_windows, local_zone_name_is_empty_rather_than_wrong_under_wine) {
    if (!under_wine()) GTEST_SKIP() << "real Windows: see the test above";
    // Under Wine the name is empty rather than a guess.
    EXPECT_EQ(local_zone_name(), "");
}

// ---- the settings file's calls

// A file held open by this process the way another program would hold it.
class HeldOpen {
public:
    HeldOpen(const std::filesystem::path& p, DWORD share)
        : h_(CreateFileW(p.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr)) {
        EXPECT_NE(h_, INVALID_HANDLE_VALUE) << GetLastError();
    }
    ~HeldOpen() {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    // Not copyable, so the one handle is closed exactly once.
    HeldOpen(const HeldOpen&) = delete;
    HeldOpen& operator=(const HeldOpen&) = delete;

private:
    HANDLE h_;
};

// What a folder holds, as the system lists it (not through list_folder).
std::set<std::wstring> entries(const std::filesystem::path& folder) {
    std::set<std::wstring> out;
    // The names come from std::filesystem, so this check does not rely on the code under test.
    for (const auto& e : std::filesystem::directory_iterator(folder)) out.insert(e.path().filename().wstring());
    return out;
}

bool has_attribute(const std::filesystem::path& p, DWORD attribute) {
    const DWORD a = GetFileAttributesW(p.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so it is ruled out first; a missing path has no
    // attributes.
    return a != INVALID_FILE_ATTRIBUTES && (a & attribute);
}

TEST(platform_windows_files, read_file_status_tells_missing_from_unreadable) {
    test::TempFolder dir;
    const std::filesystem::path& d = dir.path();
    test::spit(d / L"settings.json", "{\"x\":1}");
    test::spit(d / L"empty.json", "");
    test::spit(d / L"held.json", "held");
    std::filesystem::create_directory(d / L"folder");
    using S = FileRead::Status;
    struct Case {
        const char* what;
        std::string path;
        bool hold;  // open with share mode 0 while it is read
        S status;
        std::string bytes;
        std::string reason;
    } cases[] = {
        {"a file", utf8(d / L"settings.json"), false, S::ok, "{\"x\":1}", ""},
        {"an empty file", utf8(d / L"empty.json"), false, S::ok, "", ""},
        {"no file", utf8(d / L"none.json"), false, S::missing, "", ""},
        {"no folder above", utf8(d / L"none" / L"settings.json"), false, S::missing, "", ""},
        {"a folder", utf8(d / L"folder"), false, S::unreadable, "", "is a folder"},
        {"a device", "NUL", false, S::unreadable, "", "not a file on a disk"},
        {"held by another program", utf8(d / L"held.json"), true, S::unreadable, "", "in use by another program"},
        {"a NUL in the name", utf8(d / L"settings.json") + std::string(1, '\0'), false, S::unreadable, "",
         "not a valid name"},
    };
    // NUL names the system's null device, which opens but is no file on a disk.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<HeldOpen> held;
        // The holding handle lives for this case only and closes at the end of the iteration,
        // before the next case starts.
        if (c.hold) held.emplace(d / L"held.json", 0);
        const FileRead r = read_file_status(c.path);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.bytes, c.bytes);
        EXPECT_EQ(r.reason, c.reason);
        // The older call agrees.
        EXPECT_EQ(read_file(c.path), c.status == S::ok ? std::optional<std::string>(c.bytes) : std::nullopt);
    }
}

TEST(platform_windows_files, replace_file_replaces_or_says_why_and_leaves_both_files) {
    enum class Target { missing, file, held_no_share, held_no_delete, folder, read_only, new_file_held };
    struct Case {
        const char* what;
        Target target;
        std::string reason;  // empty: replaced
    } cases[] = {
        {"no target", Target::missing, ""},
        {"a target", Target::file, ""},
        {"a target held with share mode 0", Target::held_no_share, "in use by another program"},
        {"a target held without FILE_SHARE_DELETE", Target::held_no_delete, "in use by another program"},
        {"a folder", Target::folder, "is a folder"},
        {"a read-only target", Target::read_only, "access denied"},
        {"the new file held, no target", Target::new_file_held, "in use by another program"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case, so no file from one case is seen by the next.
        test::TempFolder dir;
        const std::filesystem::path from = dir.path() / L"settings.tmp";
        const std::filesystem::path to = dir.path() / L"settings.json";
        // The new file exists in every case; the target is then made per case, and it stays absent
        // for missing and new_file_held.
        ASSERT_TRUE(write_new_file(utf8(from), "new"));
        if (c.target == Target::folder)
            std::filesystem::create_directory(to);
        else if (c.target != Target::missing && c.target != Target::new_file_held)
            test::spit(to, "old");
        if (c.target == Target::read_only) {
            ASSERT_TRUE(SetFileAttributesW(to.c_str(), FILE_ATTRIBUTE_READONLY));
        }
        std::string why;
        bool replaced;
        {
            // The handle closes at the end of this block, before the files are read below.
            std::optional<HeldOpen> held;
            if (c.target == Target::held_no_share) held.emplace(to, 0);
            // Read and write sharing without FILE_SHARE_DELETE still blocks the replace, since the
            // target cannot be removed while this handle is open.
            if (c.target == Target::held_no_delete) held.emplace(to, FILE_SHARE_READ | FILE_SHARE_WRITE);
            if (c.target == Target::new_file_held) held.emplace(from, 0);
            replaced = replace_file(utf8(from), utf8(to), &why);
        }
        if (c.reason.empty()) {
            EXPECT_TRUE(replaced) << why;
            EXPECT_EQ(test::slurp(to), "new");
            // A successful replace uses up the temporary file, leaving only settings.json.
            EXPECT_EQ(entries(dir.path()), std::set<std::wstring>{L"settings.json"});
            continue;
        }
        EXPECT_FALSE(replaced);
        EXPECT_EQ(why, c.reason);
        // Nothing moved, nothing left beside them.
        EXPECT_EQ(test::slurp(from), "new");
        if (c.target == Target::folder) {
            EXPECT_TRUE(std::filesystem::is_directory(to));
        } else if (c.target != Target::new_file_held) {
            EXPECT_EQ(test::slurp(to), "old");
        }
        const std::set<std::wstring> both{L"settings.json", L"settings.tmp"};
        // In the new_file_held case no target was made, so only settings.tmp is there.
        EXPECT_EQ(entries(dir.path()), c.target == Target::new_file_held ? std::set<std::wstring>{L"settings.tmp"} : both);
        if (c.target == Target::read_only) {
            // Left to the user, who is told.
            EXPECT_TRUE(has_attribute(to, FILE_ATTRIBUTE_READONLY));
            // The attribute is taken off again so that the temporary folder can be removed.
            SetFileAttributesW(to.c_str(), FILE_ATTRIBUTE_NORMAL);
        }
    }
}

// A move would give the new file default attributes and ACL.
TEST(platform_windows_files, replace_file_keeps_the_targets_attributes) {
    if (under_wine()) GTEST_SKIP() << "Wine's ReplaceFileW does not merge attributes (measured)";
    test::TempFolder dir;
    const std::filesystem::path from = dir.path() / L"settings.tmp";
    const std::filesystem::path to = dir.path() / L"settings.json";
    test::spit(to, "old");
    // Hidden is set on the old file only, so finding it on the new content shows that the
    // attribute was carried over.
    ASSERT_TRUE(SetFileAttributesW(to.c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(write_new_file(utf8(from), "new"));
    std::string why;
    ASSERT_TRUE(replace_file(utf8(from), utf8(to), &why)) << why;
    EXPECT_EQ(test::slurp(to), "new");
    EXPECT_TRUE(has_attribute(to, FILE_ATTRIBUTE_HIDDEN));
}

TEST(platform_windows_files, write_new_file_never_writes_over_anything) {
    test::TempFolder dir;
    const std::filesystem::path& d = dir.path();
    test::spit(d / L"there.json", "old");
    std::filesystem::create_directory(d / L"folder");
    struct Case {
        const char* what;
        std::filesystem::path path;
        std::string reason;  // empty: written
    } cases[] = {
        {"a new name", d / L"new.json", ""},
        {"a file", d / L"there.json", "already exists"},
        {"a folder", d / L"folder", "already exists"},
        {"no folder above", d / L"none" / L"new.json", "no such file or folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        // `like` names nothing here: Windows has no use for it.
        const bool written = write_new_file(utf8(c.path), "new", utf8(d / L"no-such-model"), &why);
        EXPECT_EQ(written, c.reason.empty());
        EXPECT_EQ(why, c.reason);
    }
    EXPECT_EQ(test::slurp(d / L"new.json"), "new");
    EXPECT_EQ(test::slurp(d / L"there.json"), "old");
    EXPECT_TRUE(std::filesystem::is_directory(d / L"folder"));
    // Across all the cases, new.json is the only name added.
    EXPECT_EQ(entries(d), (std::set<std::wstring>{L"new.json", L"there.json", L"folder"}));
}

TEST(platform_windows_files, move_to_new_moves_only_onto_nothing) {
    enum class At { nothing, file, folder, from_missing, from_held };
    struct Case {
        const char* what;
        At at;
        bool exists;
        std::string reason;  // empty: moved
    } cases[] = {
        {"nothing there", At::nothing, false, ""},
        {"a file there", At::file, true, "already exists"},
        {"a folder there", At::folder, true, "already exists"},
        {"nothing to move", At::from_missing, false, "no such file or folder"},
        {"the file to move held", At::from_held, false, "in use by another program"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempFolder dir;
        const std::filesystem::path from = dir.path() / L"a.json";
        const std::filesystem::path to = dir.path() / L"b.json";
        if (c.at != At::from_missing) test::spit(from, "moved");
        if (c.at == At::file) test::spit(to, "there");
        if (c.at == At::folder) std::filesystem::create_directory(to);
        std::string why;
        // exists starts as the opposite of the expected value, so the check proves that
        // move_to_new wrote it.
        bool exists = !c.exists;
        bool moved;
        {
            std::optional<HeldOpen> held;
            if (c.at == At::from_held) held.emplace(from, 0);
            moved = move_to_new(utf8(from), utf8(to), &why, &exists);
        }
        EXPECT_EQ(moved, c.reason.empty());
        EXPECT_EQ(why, c.reason);
        EXPECT_EQ(exists, c.exists);
        if (moved) {
            EXPECT_EQ(test::slurp(to), "moved");
            EXPECT_FALSE(std::filesystem::exists(from));
        } else if (c.at != At::from_missing) {
            EXPECT_EQ(test::slurp(from), "moved");
        }
        if (c.at == At::file) {
            EXPECT_EQ(test::slurp(to), "there");
        }
        if (c.at == At::folder) {
            EXPECT_TRUE(std::filesystem::is_directory(to));
        }
    }
}

TEST(platform_windows_files, is_read_only_is_the_read_only_attribute_of_a_file) {
    test::TempFolder dir;
    const std::filesystem::path& d = dir.path();
    test::spit(d / L"plain.json", "x");
    test::spit(d / L"locked.json", "x");
    ASSERT_TRUE(SetFileAttributesW((d / L"locked.json").c_str(), FILE_ATTRIBUTE_READONLY));
    std::filesystem::create_directory(d / L"folder");
    // Explorer marks folders so; writes into them go on.
    SetFileAttributesW((d / L"folder").c_str(), FILE_ATTRIBUTE_READONLY);
    const struct {
        std::filesystem::path path;
        bool read_only;
    } cases[] = {{d / L"plain.json", false}, {d / L"locked.json", true}, {d / L"none.json", false}, {d / L"folder", false}};
    for (const auto& c : cases) EXPECT_EQ(is_read_only(utf8(c.path)), c.read_only) << utf8(c.path);
    // Asking changes nothing.
    EXPECT_TRUE(has_attribute(d / L"locked.json", FILE_ATTRIBUTE_READONLY));
    // Plain attributes are set back so that the temporary folder can be removed.
    SetFileAttributesW((d / L"locked.json").c_str(), FILE_ATTRIBUTE_NORMAL);
    SetFileAttributesW((d / L"folder").c_str(), FILE_ATTRIBUTE_DIRECTORY);
}

TEST(platform_windows_files, list_folder_names_every_entry_once) {
    test::TempFolder dir;
    const std::filesystem::path& d = dir.path();
    test::spit(d / L"a.json", "");
    test::spit(d / L"settings.json.rejected", "");
    test::spit(d / L"\u6642\u8a08.json", "");
    std::filesystem::create_directory(d / L"sub");
    test::spit(d / L"sub" / L"deeper.json", "");
    std::filesystem::create_directory(d / L"empty");
    // Only the top level's names: deeper.json inside sub is not listed, and neither are . and ..
    const std::vector<std::string> all{"a.json", "empty", "settings.json.rejected", "sub",
                                       "\xE6\x99\x82\xE8\xA8\x88.json"};
    const struct {
        std::string folder;
        std::vector<std::string> names;
    } cases[] = {
        {utf8(d), all},
        {utf8(d) + "\\", all},
        {utf8(d / L"empty"), {}},
        {utf8(d / L"none"), {}},
        {utf8(d / L"a.json"), {}},
    };
    // Both lists are sorted because list_folder promises no order; a trailing backslash, an empty
    // folder, a missing folder and a file each have their expected list above.
    for (const auto& c : cases) {
        std::vector<std::string> names = list_folder(c.folder);
        std::sort(names.begin(), names.end());
        std::vector<std::string> want = c.names;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(names, want) << c.folder;
    }
}

TEST(platform_windows_files, modified_ns_counts_from_1970) {
    test::TempFolder dir;
    const std::filesystem::path file = dir.path() / L"settings.json";
    test::spit(file, "x");
    using namespace std::chrono;
    // 11644473600 seconds times 10 million ticks per second.
    constexpr std::int64_t ticks_to_1970 = 116444736000000000;  // 100 ns from 1601 to 1970
    // 123'456'700 ns keeps the fraction a multiple of 100.
    const sys_time<nanoseconds> in_2021 = sys_days(year(2021) / January / 2) + 3h + 4min + 5s + 123'456'700ns;
    const struct {
        const char* what;
        std::int64_t ns;  // a multiple of 100, as the file system keeps it
    } cases[] = {
        {"2021-01-02 03:04:05.1234567", in_2021.time_since_epoch().count()},
        {"the epoch", 0},
        {"a second and 100 ns before it", -1'000'000'100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // For -1'000'000'100 ns this gives -10'000'001 ticks, which added to ticks_to_1970 is a
        // time just before 1970 that is still positive.
        const std::uint64_t ticks = std::uint64_t(c.ns / 100 + ticks_to_1970);
        // FILETIME holds the low 32 bits first, then the high ones.
        FILETIME ft{DWORD(ticks), DWORD(ticks >> 32)};
        // FILE_WRITE_ATTRIBUTES is the access SetFileTime needs.
        HANDLE h = CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        // Only the last-write time is set; the creation and last-access times are left as they
        // are.
        EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &ft));
        CloseHandle(h);
        EXPECT_EQ(modified_ns(utf8(file)), c.ns);
    }
    EXPECT_EQ(modified_ns(utf8(dir.path() / L"none.json")), std::nullopt);
}

TEST(platform_windows_files, process_alive_until_the_system_says_it_ended) {
    EXPECT_EQ(process_id(), std::uint64_t(GetCurrentProcessId()));
    EXPECT_TRUE(process_alive(process_id()));
    // A copy of this program, held before its first instruction, then ended;
    // the handle kept open keeps its id from being reused.
    const auto self = executable_path();
    ASSERT_TRUE(std::holds_alternative<std::string>(self));
    const std::wstring exe = wide(std::get<std::string>(self));
    // The child is never let run, but if it were, --gtest_list_tests would only list the tests.
    std::wstring line = L"\"" + exe + L"\" --gtest_list_tests";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                               &si, &pi));
    EXPECT_TRUE(process_alive(pi.dwProcessId));
    // The child is ended with code 7 while still suspended; the wait makes sure it has ended
    // before it is asked about.
    TerminateProcess(pi.hProcess, 7);
    WaitForSingleObject(pi.hProcess, INFINITE);
    EXPECT_FALSE(process_alive(pi.dwProcessId));
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    // Ids no process has: past 32 bits, and one the system refuses.
    EXPECT_FALSE(process_alive(std::uint64_t(1) << 40));
    EXPECT_FALSE(process_alive(0x7ffffff0));
}

// Symbolic links for a test, taken away before the folder that holds them.
// Windows makes them only in developer mode or for an administrator. Wine's
// CreateSymbolicLinkW makes nothing, and its DeleteFileW on a Unix link
// deletes the target (both measured); but Wine follows Unix links and starts
// Unix programs, so there /bin/ln and /bin/rm do the work. Wine gives no
// handle to wait on for a Unix program: the link coming or going is the sign.
class Links {
public:
    Links() = default;
    Links(const Links&) = delete;
    Links& operator=(const Links&) = delete;
    ~Links() {
        for (const Made& m : made_) {
            // Links made by Windows are removed as links, RemoveDirectoryW for a folder link and
            // DeleteFileW for a file link, and neither touches the target.
            if (!m.unix) {
                if (m.folder) {
                    RemoveDirectoryW(m.link.c_str());
                } else {
                    DeleteFileW(m.link.c_str());
                }
            } else if (run_unix(L"Z:\\bin\\rm", "/bin/rm -f \"" + m.unix_link + "\"")) {
                // In the test, Links is made after the temporary folder and so is destroyed first;
                // waiting for the link to go keeps it out of the folder's removal.
                wait_for(m.link, false);
            }
        }
    }
    // False when this system makes no link for this user.
    bool make(const std::filesystem::path& link, const std::wstring& target, bool folder) {
        const DWORD flags = (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
        // The link must also be visible afterwards, because a reported success on its own is not
        // taken as proof that the link was made.
        if (CreateSymbolicLinkW(link.c_str(), target.c_str(), flags) && exists(link)) {
            made_.push_back({link, folder, false, {}});
            return true;
        }
        // On Windows a refusal means this system makes no links for this user.
        if (!under_wine()) return false;
        using UnixName = char*(CDECL*)(const wchar_t*);
        // wine_get_unix_file_name is looked up at run time, since only Wine's kernel32 has it.
        const auto unix_name = reinterpret_cast<UnixName>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
        // The parent folder is converted, because the link itself does not exist yet and so cannot
        // be named.
        char* folder_name = unix_name ? unix_name(link.parent_path().c_str()) : nullptr;
        if (!folder_name) return false;
        const std::string unix_link = std::string(folder_name) + "/" + utf8(link.filename());
        // The returned name lives on the process heap and is freed as soon as it has been copied.
        HeapFree(GetProcessHeap(), 0, folder_name);
        std::string unix_target = utf8(std::filesystem::path(target));
        // The target is relative, so turning backslashes into slashes is all it needs:
        // "real\\settings.json" becomes "real/settings.json".
        std::replace(unix_target.begin(), unix_target.end(), '\\', '/');
        // Under Wine's usual drive setup, Z: is the Unix root, so Z:\bin\ln is /bin/ln.
        if (!run_unix(L"Z:\\bin\\ln", "/bin/ln -s \"" + unix_target + "\" \"" + unix_link + "\"")) return false;
        // The link is recorded before the wait, so the destructor removes it even when the wait
        // fails.
        made_.push_back({link, folder, true, unix_link});
        return wait_for(link, true);
    }

private:
    struct Made {
        std::filesystem::path link;
        bool folder;
        bool unix;
        std::string unix_link;
    };
    static bool exists(const std::filesystem::path& p) { return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES; }
    static bool run_unix(const wchar_t* program, const std::string& line) {
        std::wstring wline = wide(line);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        // Success means only that the program started; its handles are closed at once, and its end
        // is not awaited.
        if (!CreateProcessW(program, wline.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
            return false;
        for (HANDLE h : {pi.hThread, pi.hProcess})
            if (h) CloseHandle(h);
        return true;
    }
    static bool wait_for(const std::filesystem::path& link, bool present) {
        // Up to 1000 checks 10 ms apart, 10 s in all.
        for (int i = 0; i < 1000 && exists(link) != present; ++i) Sleep(10);
        return exists(link) == present;
    }
    std::vector<Made> made_;
};

// The same file name, as the system spells it out: full, long names, any case.
bool same_name(const std::string& a, const std::filesystem::path& b) {
    wchar_t full[4096];
    // GetLongPathNameW writes the long form of each component; if it fails or needs more room, b
    // is compared as given.
    const DWORD n = GetLongPathNameW(b.c_str(), full, 4096);
    const std::wstring want = n > 0 && n < 4096 ? std::wstring(full, n) : b.wstring();
    const std::wstring got = wide(a);
    // TRUE makes the comparison ignore case.
    return CompareStringOrdinal(got.data(), int(got.size()), want.data(), int(want.size()), TRUE) == CSTR_EQUAL;
}

TEST(platform_windows_files, resolve_links_follows_links_and_leaves_other_paths_as_given) {
    test::TempFolder dir;
    const std::filesystem::path& d = dir.path();
    std::filesystem::create_directory(d / L"real");
    const std::filesystem::path real = d / L"real" / L"settings.json";
    test::spit(real, "x");
    // Spellings of a path that is no link: each comes back as it is.
    std::string slashes = utf8(real);
    std::replace(slashes.begin(), slashes.end(), '\\', '/');
    std::string capitals = utf8(real);
    std::transform(capitals.begin(), capitals.end(), capitals.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; });
    const std::string dots = utf8(d / L"real" / L"." / L".." / L"real" / L"settings.json");
    for (const std::string& p : {utf8(real), slashes, capitals, dots, utf8(d / L"real"), utf8(d / L"none.json"),
                                 std::string("settings.json"), std::string()})
        EXPECT_EQ(resolve_links(p), p);

    Links links;
    // The links are relative: link.json points to real\settings.json, link-to-link.json to
    // link.json and folder-link to real; if any of them cannot be made, the rest of the test is
    // skipped.
    if (!links.make(d / L"link.json", L"real\\settings.json", false) ||
        !links.make(d / L"link-to-link.json", L"link.json", false) || !links.make(d / L"folder-link", L"real", true)) {
        GTEST_SKIP() << "this system makes no symbolic links for this user";
    }
    const struct {
        const char* what;
        std::filesystem::path path;
    } cases[] = {
        {"a link", d / L"link.json"},
        {"a link to a link", d / L"link-to-link.json"},
        {"a link to the folder", d / L"folder-link" / L"settings.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string resolved = resolve_links(utf8(c.path));
        EXPECT_TRUE(same_name(resolved, real)) << resolved;
        // Never the "\\?\" form unless asked for.
        EXPECT_NE(resolved.rfind("\\\\?\\", 0), 0u) << resolved;
    }
}

// Paths of the old limit's length and past it, in the form the system gets.
TEST(platform_windows_files, long_paths_go_to_the_system_whole_and_verbatim) {
    const auto repeat = [](const std::string& part, std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += part;
        return out;
    };
    wchar_t cwd[4096];
    // The current folder is the base the long relative case must be prefixed with.
    const DWORD cwd_n = GetCurrentDirectoryW(4096, cwd);
    ASSERT_GT(cwd_n, 0u);
    std::wstring here(cwd, cwd_n);
    // A backslash is added unless the folder already ends in one, as a drive root does.
    if (here.back() != L'\\') here += L'\\';
    // "C:\" and 61 levels of "abc\" and "x": 3 + 244 + 1 = 248 units.
    const std::string at_limit = "C:\\" + repeat("abc\\", 61) + "x";
    // Drops the final "\x" and puts back "x", so below ends in "abcx" and is 247 units long.
    const std::string below = at_limit.substr(0, at_limit.size() - 2) + "x";
    // long_path_from is 248: from that length on, paths get the "\\?\" form.
    ASSERT_EQ(at_limit.size(), win::long_path_from);
    ASSERT_EQ(below.size(), win::long_path_from - 1);
    const struct {
        const char* what;
        std::string given;
        std::wstring want;
    } cases[] = {
        {"short", "C:\\a\\settings.json", L"C:\\a\\settings.json"},
        {"short, left for the system to parse", "C:/a/./b/../settings.json", L"C:/a/./b/../settings.json"},
        {"short and relative", "settings.json", L"settings.json"},
        {"one below the limit", below, wide(below)},
        {"at the limit", at_limit, L"\\\\?\\" + wide(at_limit)},
        {"long, with / . and ..", "C:/" + repeat("abc/./", 61) + "skip/../x",
         L"\\\\?\\C:\\" + wide(repeat("abc\\", 61)) + L"x"},
        {"long on a share", "\\\\server\\share\\" + repeat("abc\\", 61) + "x",
         L"\\\\?\\UNC\\server\\share\\" + wide(repeat("abc\\", 61)) + L"x"},
        {"long and relative", repeat("abc\\", 61) + "x", L"\\\\?\\" + here + wide(repeat("abc\\", 61)) + L"x"},
        {"long and verbatim already", "\\\\?\\C:\\" + repeat("abc\\", 61) + "x",
         L"\\\\?\\C:\\" + wide(repeat("abc\\", 61)) + L"x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::wstring got;
        ASSERT_TRUE(win::to_path(c.given, got));
        EXPECT_EQ(got, c.want);
    }
    std::wstring got;
    // The empty name and a name with a NUL inside give no path at all.
    EXPECT_FALSE(win::to_path("", got));
    EXPECT_FALSE(win::to_path(std::string("C:\\a") + '\0' + "b", got));
}

// Removes a folder and what it holds by "\\?\" paths, which
// std::filesystem does not use past MAX_PATH.
void remove_tree(const std::wstring& verbatim) {
    WIN32_FIND_DATAW found;
    const HANDLE h = FindFirstFileW((verbatim + L"\\*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            // . and .. are skipped so the walk neither climbs out of the folder nor loops on it.
            if (name == L"." || name == L"..") continue;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                // Folders are emptied first, because RemoveDirectoryW removes only an empty
                // folder.
                remove_tree(verbatim + L"\\" + name);
            } else {
                DeleteFileW((verbatim + L"\\" + name).c_str());
            }
        } while (FindNextFileW(h, &found));
        FindClose(h);
    }
    // This also runs when the search fails, and removes the folder if it is already empty.
    RemoveDirectoryW(verbatim.c_str());
}

// Every call on a file about 300 characters deep, spelt with "/" and "..".
TEST(platform_windows_files, long_paths_work_for_every_file_call) {
    test::TempFolder dir;
    struct Cleanup {
        std::wstring top;
        ~Cleanup() { remove_tree(top); }
    } cleanup{L"\\\\?\\" + dir.path().native()};
    std::filesystem::path deep = dir.path();
    std::string spelt = utf8(dir.path());
    // Levels are added until the native path reaches 300 units, past the 248 where the verbatim
    // form starts; the spelt path puts "/skip/../" before each level.
    for (int i = 0; deep.native().size() < 300; ++i) {
        const std::wstring level = L"level-0123456789-" + std::to_wstring(i);
        deep /= level;
        spelt += "/skip/../" + utf8(level);
    }
    const std::wstring verbatim = L"\\\\?\\" + deep.native();
    const auto at = [&](const char* name) { return spelt + "/" + name; };
    const auto native = [&](const wchar_t* name) { return verbatim + L"\\" + name; };

    std::string why;
    ASSERT_TRUE(create_folders(spelt, &why)) << why;
    EXPECT_TRUE(has_attribute(verbatim, FILE_ATTRIBUTE_DIRECTORY));
    // No "skip" folder was made on the way.
    EXPECT_FALSE(has_attribute(verbatim.substr(0, verbatim.rfind(L'\\')) + L"\\skip", FILE_ATTRIBUTE_DIRECTORY));

    EXPECT_EQ(read_file_status(at("settings.json")).status, FileRead::Status::missing);
    ASSERT_TRUE(write_file(at("settings.json"), "old", &why)) << why;
    // {} gives write_new_file no `like` file.
    ASSERT_TRUE(write_new_file(at("settings.tmp"), "new", {}, &why)) << why;
    EXPECT_FALSE(is_read_only(at("settings.json")));
    EXPECT_EQ(resolve_links(at("settings.json")), at("settings.json"));
    EXPECT_TRUE(modified_ns(at("settings.json")).has_value());
    ASSERT_TRUE(replace_file(at("settings.tmp"), at("settings.json"), &why)) << why;
    const FileRead r = read_file_status(at("settings.json"));
    EXPECT_EQ(r.status, FileRead::Status::ok) << r.reason;
    EXPECT_EQ(r.bytes, "new");
    // Read back through the verbatim path, without going through the functions under test.
    EXPECT_EQ(test::slurp(native(L"settings.json")), "new");

    // Onto nothing: the move, not ReplaceFileW.
    ASSERT_TRUE(write_new_file(at("other.tmp"), "other", {}, &why)) << why;
    // other.json does not exist, so this replace has no target.
    ASSERT_TRUE(replace_file(at("other.tmp"), at("other.json"), &why)) << why;
    bool exists = false;
    // settings.json exists, so the move is refused and exists says so.
    EXPECT_FALSE(move_to_new(at("other.json"), at("settings.json"), &why, &exists));
    EXPECT_TRUE(exists);
    ASSERT_TRUE(move_to_new(at("other.json"), at("moved.json"), &why, &exists)) << why;
    std::vector<std::string> names = list_folder(spelt);
    std::sort(names.begin(), names.end());
    // other.json is gone and both temporaries are used up, which leaves two names.
    EXPECT_EQ(names, (std::vector<std::string>{"moved.json", "settings.json"}));

    // Relative to a current folder deep enough to make it long.
    wchar_t saved[4096];
    const DWORD saved_n = GetCurrentDirectoryW(4096, saved);
    ASSERT_GT(saved_n, 0u);
    // The current folder is changed only for this read and set back before any check, so a failed
    // check cannot leave it changed.
    ASSERT_TRUE(SetCurrentDirectoryW(dir.path().c_str()));
    // The relative path is the levels alone, followed by the file name.
    const std::string relative = utf8(std::filesystem::relative(deep, dir.path())) + "\\moved.json";
    const FileRead moved = read_file_status(relative);
    SetCurrentDirectoryW(saved);
    EXPECT_EQ(moved.status, FileRead::Status::ok) << moved.reason;
    EXPECT_EQ(moved.bytes, "other");

    EXPECT_TRUE(remove_file(at("moved.json")));
    EXPECT_TRUE(remove_file(at("settings.json")));
    // With both files removed, the folder is empty.
    EXPECT_TRUE(list_folder(spelt).empty());
}

}  // namespace
}  // namespace hr::platform
