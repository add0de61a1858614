#include <windows.h>

#include <climits>

#include "platform/windows/wide.h"

namespace hr::platform::win {

std::wstring widen(std::string_view utf8) {
    if (utf8.empty() || utf8.size() > INT_MAX) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(std::size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view utf16) {
    if (utf16.empty() || utf16.size() > INT_MAX) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), int(utf16.size()), nullptr, 0,
                                      nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(std::size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), int(utf16.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// "C:\..." or "\\server\..."; anything else depends on the current folder or drive.
bool is_absolute(std::wstring_view p) {
    if (p.size() >= 3 && p[1] == L':' && is_separator(p[2])) return true;
    return p.size() >= 2 && is_separator(p[0]) && is_separator(p[1]);
}

// "\\?\" (no parsing at all) and "\\.\" (devices) are left as given.
bool is_verbatim(std::wstring_view p) {
    return p.size() >= 4 && p[0] == L'\\' && p[1] == L'\\' && (p[2] == L'?' || p[2] == L'.') && p[3] == L'\\';
}

}  // namespace

std::wstring full_path(const std::wstring& path) {
    std::wstring out(path.size() + MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetFullPathNameW(path.c_str(), DWORD(out.size()), out.data(), nullptr);
        if (n == 0) return {};
        if (n < out.size()) {
            out.resize(n);
            return out;
        }
        out.resize(n);  // n counts the terminating NUL here
    }
}

bool to_path(const std::string& utf8, std::wstring& out) {
    if (utf8.empty() || utf8.find('\0') != std::string::npos) return false;
    out = widen(utf8);
    if (out.empty()) return false;
    if (is_verbatim(out) || (out.size() < long_path_from && is_absolute(out))) return true;
    // The current folder can make a short relative path long.
    std::wstring full = full_path(out);
    if (full.size() < long_path_from || is_verbatim(full)) return true;
    // The manifest's long-path setting counts only where the machine has long
    // paths turned on; the "\\?\" form works everywhere. The system passes it
    // on unparsed, so it gets the full path, separators and "." and ".." done.
    if (full.size() >= 2 && is_separator(full[0]) && is_separator(full[1]))
        out = L"\\\\?\\UNC\\" + full.substr(2);
    else
        out = L"\\\\?\\" + full;
    return true;
}

}  // namespace hr::platform::win
