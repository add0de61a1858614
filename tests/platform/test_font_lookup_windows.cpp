// Texts in other scripts on Windows: the system's messages in any language
// reach the glyph set, and the system's fonts are found for what they need.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/font_lookup.h"
#include "platform/windows/system_message.h"
#include "platform/windows/wide.h"
#include "shell/paint/glyph_set.h"

namespace hr::platform {
namespace {

using win::MessageForm;

bool under_wine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(system_messages, lose_their_line_break_and_as_reasons_their_full_stop) {
    struct Case {
        const wchar_t* system;
        MessageForm form;
        const char* text;
    };
    const Case cases[] = {
        {L"Access denied.\r\n", MessageForm::sentence, "Access denied."},
        {L"Access denied.\r\n", MessageForm::reason, "access denied"},
        // A name in capitals keeps them.
        {L"DNS name does not exist. \r\n", MessageForm::reason, "DNS name does not exist"},
        {L"アクセスが拒否されました。\r\n", MessageForm::sentence, "アクセスが拒否されました。"},
        {L"アクセスが拒否されました。\r\n", MessageForm::reason, "アクセスが拒否されました"},
        {L"系统找不到指定的文件。\r\n", MessageForm::reason, "系统找不到指定的文件"},
        {L"ファイル名が無効です．\r\n", MessageForm::reason, "ファイル名が無効です"},
        {L"Доступ запрещён.\r\n", MessageForm::sentence, "Доступ запрещён."},
        {L"Доступ запрещён.\r\n", MessageForm::reason, "доступ запрещён"},
        {L"Élément introuvable.\r\n", MessageForm::reason, "élément introuvable"},
        // Only the end is tidied.
        {L"First line.\r\nSecond line.\r\n", MessageForm::sentence, "First line.\r\nSecond line."},
        {L"\r\n", MessageForm::reason, ""},
        {L"", MessageForm::sentence, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(win::tidy_message(c.system, c.form), c.text)
            << win::narrow(c.system) << (c.form == MessageForm::reason ? " as a reason" : "");
}

TEST(system_messages, in_japanese_and_russian_reach_the_glyph_set) {
    // ERROR_ACCESS_DENIED as Wine 8 and Windows 10 word it, and its code
    // points beyond the always-baked ranges, ascending.
    struct Translation {
        LANGID language;
        const char* text;
        std::vector<char32_t> extra;
    };
    const LANGID japanese = MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT);
    const LANGID russian = MAKELANGID(LANG_RUSSIAN, SUBLANG_DEFAULT);
    const Translation translations[] = {
        // アクセスが拒否されました。 (both systems)
        {japanese, "アクセスが拒否されました。",
         {0x3002, 0x304C, 0x3055, 0x3057, 0x305F, 0x307E, 0x308C, 0x30A2, 0x30AF, 0x30B9, 0x30BB, 0x5426,
          0x62D2}},
        // Wine: Даезнопрстущё
        {russian, "Доступ запрещён.",
         {0x0414, 0x0430, 0x0435, 0x0437, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0449,
          0x0451}},
        // Windows: Оавдезкнопсту
        {russian, "Отказано в доступе.",
         {0x041E, 0x0430, 0x0432, 0x0434, 0x0435, 0x0437, 0x043A, 0x043D, 0x043E, 0x043F, 0x0441, 0x0442,
          0x0443}},
    };
    shell::GlyphSet both;
    std::vector<char32_t> expected;
    // Russian first: Cyrillic comes before kana in the ascending list.
    for (const LANGID language : {russian, japanese}) {
        // Windows has the messages of the languages installed only; Wine
        // has them all.
        wchar_t probe[256];
        if (!FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                            ERROR_ACCESS_DENIED, language, probe, DWORD(std::size(probe)), nullptr) &&
            !under_wine())
            GTEST_SKIP() << "no messages in language " << language << " (error " << GetLastError() << ")";
        const std::string text = win::system_message(ERROR_ACCESS_DENIED, MessageForm::sentence, language);
        const Translation* known = nullptr;
        for (const Translation& t : translations)
            if (t.language == language && text == t.text) known = &t;
        ASSERT_TRUE(known) << "language " << language << " gives an unknown text: " << text;

        shell::GlyphSet alone;
        EXPECT_TRUE(alone.want(text));
        EXPECT_EQ(alone.extra(), known->extra) << text;
        EXPECT_TRUE(both.want(text));
        expected.insert(expected.end(), known->extra.begin(), known->extra.end());
    }
    EXPECT_EQ(both.extra(), expected);
}

// Whether a font for Han characters is installed: Windows' own or the one
// scripts/windows/test.sh installs into its Wine prefix, listed in the
// registry as installed fonts are.
bool han_font_installed() {
    const wchar_t* const files[] = {L"wqy-microhei.ttc", L"YuGothR.ttc", L"meiryo.ttc", L"msgothic.ttc",
                                    L"msyh.ttc",         L"msjh.ttc",    L"simsun.ttc", L"malgun.ttf"};
    for (const HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        HKEY key;
        if (RegOpenKeyExW(root, L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts", 0, KEY_READ, &key) !=
            ERROR_SUCCESS)
            continue;
        bool found = false;
        for (DWORD i = 0; !found; ++i) {
            wchar_t name[512], data[MAX_PATH + 1] = {};
            DWORD name_size = DWORD(std::size(name)), data_size = sizeof data - sizeof(wchar_t), type = 0;
            const LSTATUS status =
                RegEnumValueW(key, i, name, &name_size, nullptr, &type, reinterpret_cast<BYTE*>(data), &data_size);
            if (status == ERROR_NO_MORE_ITEMS) break;
            if (status != ERROR_SUCCESS || type != REG_SZ) continue;
            // A file name in the Fonts folder, or a whole path.
            const std::wstring file = std::filesystem::path(data).filename().wstring();
            for (const wchar_t* want : files)
                found = found || CompareStringOrdinal(file.c_str(), -1, want, -1, TRUE) == CSTR_EQUAL;
        }
        RegCloseKey(key);
        if (found) return true;
    }
    return false;
}

std::uint32_t big_endian(const unsigned char* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

TEST(font_lookup, finds_a_font_file_for_a_han_character) {
    if (!han_font_installed()) GTEST_SKIP() << "no font for Han characters is installed";
    const std::vector<FontFile> found = fonts_with(U'東');
    ASSERT_FALSE(found.empty());
    EXPECT_LE(found.size(), 3u);
    bool wqy = false;
    for (std::size_t i = 0; i < found.size(); ++i) {
        const FontFile& f = found[i];
        const std::filesystem::path path(win::widen(f.path));
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_NE(CompareStringOrdinal(win::widen(found[j].path).c_str(), -1, path.c_str(), -1, TRUE),
                      CSTR_EQUAL)
                << f.path << " twice";
        wqy = wqy || CompareStringOrdinal(path.filename().c_str(), -1, L"wqy-microhei.ttc", -1, TRUE) == CSTR_EQUAL;
        // An OpenType font or collection: a collection counts its faces at
        // byte 8, a single font has face 0 only.
        unsigned char head[12] = {};
        std::ifstream in(path, std::ios::binary);
        ASSERT_TRUE(in.read(reinterpret_cast<char*>(head), sizeof head)) << f.path;
        const std::uint32_t tag = big_endian(head);
        if (tag == 0x74746366) {  // "ttcf"
            EXPECT_GE(f.index, 0) << f.path;
            EXPECT_LT(std::uint32_t(f.index), big_endian(head + 8)) << f.path;
        } else {
            EXPECT_TRUE(tag == 0x00010000 || tag == 0x4F54544F || tag == 0x74727565)  // 1.0, "OTTO", "true"
                << f.path << " starts with " << std::hex << tag;
            EXPECT_EQ(f.index, 0) << f.path;
        }
    }
    // Under Wine the one font for it is the one the scripted run installs.
    if (under_wine()) {
        EXPECT_TRUE(wqy) << found.front().path;
    }
    // The second ask gives the same answer.
    const std::vector<FontFile> again = fonts_with(U'東');
    ASSERT_EQ(again.size(), found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(again[i].path, found[i].path);
        EXPECT_EQ(again[i].index, found[i].index);
    }
}

TEST(font_lookup, finds_nothing_for_what_no_font_can_draw) {
    const char32_t none[] = {
        0x0378,    // unassigned, among the Greek letters
        0xFFFF,    // not a character
        0x50000,   // in an unassigned plane
        0x10FFFF,  // not a character
        0xD800,    // half of a surrogate pair alone
        0x110000,  // beyond Unicode
        0,
    };
    for (const char32_t cp : none) EXPECT_TRUE(fonts_with(cp).empty()) << std::hex << std::uint32_t(cp);
}

}  // namespace
}  // namespace hr::platform
