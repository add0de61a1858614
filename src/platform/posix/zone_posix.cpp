#include "platform/zone.h"

#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string_view>

namespace hr::platform {

namespace {

// A plausible database name: letters, digits and "/_+-." only, relative, no
// "..". POSIX rule strings such as "CET-1CEST,M3.5.0" fail this.
bool looks_like_zone_name(std::string_view s) {
    if (s.empty() || s.size() > 255 || s.front() == '/' || s.back() == '/') return false;
    for (char c : s) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '/' || c == '_' || c == '+' ||
                        c == '-' || c == '.';
        if (!ok) return false;
    }
    std::size_t start = 0;
    while (start <= s.size()) {
        std::size_t end = s.find('/', start);
        if (end == std::string_view::npos) end = s.size();
        const std::string_view part = s.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

// The zone name inside a path to a zoneinfo file, e.g.
// "/usr/share/zoneinfo/Europe/Paris" -> "Europe/Paris"; empty if none.
std::string name_from_zoneinfo_path(std::string_view path) {
    constexpr std::string_view marker = "zoneinfo/";
    const std::size_t at = path.rfind(marker);
    if (at == std::string_view::npos) return {};
    std::string_view name = path.substr(at + marker.size());
    // The posix/ tree holds the same zones under the same names.
    if (name.substr(0, 6) == "posix/") name.remove_prefix(6);
    return looks_like_zone_name(name) ? std::string(name) : std::string();
}

std::string name_from_tz(std::string_view tz) {
    if (!tz.empty() && tz.front() == ':') tz.remove_prefix(1);
    if (!tz.empty() && tz.front() == '/') return name_from_zoneinfo_path(tz);
    return looks_like_zone_name(tz) ? std::string(tz) : std::string();
}

std::string name_from_localtime_link() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/etc/localtime", buf, sizeof buf);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return {};
    return name_from_zoneinfo_path(std::string_view(buf, static_cast<std::size_t>(n)));
}

std::string name_from_etc_timezone() {
    std::ifstream in("/etc/timezone");
    std::string line;
    if (!in || !std::getline(in, line)) return {};
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const auto last = line.find_last_not_of(" \t\r");
    line = line.substr(first, last - first + 1);
    return looks_like_zone_name(line) ? line : std::string();
}

}  // namespace

std::string local_zone_name() {
    // TZ decides what the C library uses, so it wins even when it holds a rule
    // rather than a name (then there is no name to give).
    if (const char* tz = std::getenv("TZ")) return name_from_tz(tz);
    if (std::string name = name_from_localtime_link(); !name.empty()) return name;
    return name_from_etc_timezone();
}

std::int64_t local_utc_offset_seconds(std::int64_t unix_seconds) {
    const auto t = static_cast<time_t>(unix_seconds);
    struct tm tm {};
    if (::localtime_r(&t, &tm) == nullptr) return 0;
    return tm.tm_gmtoff;
}

}  // namespace hr::platform
