#include "faces/zone_db.h"

#include <absl/time/time.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace hr {
namespace {

namespace fs = std::filesystem;

const fs::path kZoneinfo = "/usr/share/zoneinfo";

// Abseil's own fallback reads zone files from $TZDIR. Pointing it at an empty
// folder for the whole program means any zone that loads here came from the
// embedded data. The C library below is given absolute file paths instead.
const std::string kEmptyTzdir = [] {
    char tmpl[] = "/tmp/hr-empty-tzdir-XXXXXX";
    const char* dir = ::mkdtemp(tmpl);
    if (dir == nullptr) std::abort();
    ::setenv("TZDIR", dir, 1);
    return std::string(dir);
}();

struct Tzdata {
    std::string version;
    std::vector<std::string> names;
};

// The names as the package lists them: zones and links, without "Factory".
Tzdata read_tzdata_zi() {
    Tzdata t;
    std::ifstream in(kZoneinfo / "tzdata.zi");
    std::string line;
    std::set<std::string> names;
    while (std::getline(in, line)) {
        if (line.rfind("# version ", 0) == 0) t.version = line.substr(10);
        std::istringstream fields(line);
        std::string kind, a, b;
        fields >> kind >> a >> b;
        if (kind == "Z") names.insert(a);
        if (kind == "L") names.insert(b);
    }
    names.erase("Factory");
    t.names.assign(names.begin(), names.end());  // std::string's < is byte order
    return t;
}

class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
        ::tzset();
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
        ::tzset();
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

TEST(ZoneDb, NamesAreThoseOfTheInstalledTzdata) {
    const Tzdata tz = read_tzdata_zi();
    ASSERT_FALSE(tz.names.empty());
    EXPECT_EQ(zone_db_version(), tz.version);

    const std::vector<std::string>& names = all_zone_names();
    EXPECT_EQ(names, tz.names);
    EXPECT_EQ(&names, &all_zone_names());  // built once
    if (tz.version == "2026f") {
        EXPECT_EQ(names.size(), 597u);
    }

    ASSERT_GE(names.size(), 6u);
    const std::vector<std::string> tail(names.end() - 6, names.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"US/Samoa", "UTC", "Universal", "W-SU", "WET", "Zulu"}));
    for (const char* legacy : {"Etc/GMT+5", "US/Pacific", "Zulu", "GB", "Etc/UTC"})
        EXPECT_TRUE(std::binary_search(names.begin(), names.end(), legacy)) << legacy;
    EXPECT_FALSE(std::binary_search(names.begin(), names.end(), "Factory"));
}

TEST(ZoneDb, LookupIsExact) {
    EXPECT_TRUE(find_zone("Europe/London"));
    EXPECT_TRUE(find_zone("America/Argentina/Buenos_Aires"));
    for (const char* name : {"europe/london", "EUROPE/LONDON", "Europe/London ", " Europe/London",
                             "Europe/London/", "Europe", "Local", "", "utc", "Etc/GMT+15",
                             "Fixed/UTC+05:00:00"})
        EXPECT_FALSE(find_zone(name)) << name;

    // UTC is a database name too, and behaves like the data says.
    for (const char* name : {"UTC", "Etc/UTC", "Zulu", "Universal", "UCT"}) {
        const std::optional<Zone> z = find_zone(name);
        ASSERT_TRUE(z) << name;
        const absl::TimeZone::CivilInfo ci = z->At(absl::FromUnixSeconds(1'719'835'200));
        EXPECT_EQ(ci.offset, 0) << name;
        EXPECT_STREQ(ci.zone_abbr, "UTC") << name;
    }
}

// Offset and abbreviation of the C library for a zone file at an instant.
struct LibcZone {
    long offset;
    std::string abbr;
};

LibcZone libc_at(std::int64_t unix_seconds) {
    const time_t t = static_cast<time_t>(unix_seconds);
    struct tm tm {};
    if (::localtime_r(&t, &tm) == nullptr) return {-1, "?"};
    return {tm.tm_gmtoff, tm.tm_zone ? tm.tm_zone : ""};
}

TEST(ZoneDb, EveryNameAgreesWithTheCLibrary) {
    constexpr std::int64_t kFrom = 0;               // 1970-01-01
    constexpr std::int64_t kTo = 4'102'444'800;     // 2100-01-01
    constexpr std::int64_t kStep = 13 * 86'400 + 7 * 3'600 + 11;
    for (const std::string& name : read_tzdata_zi().names) {
        SCOPED_TRACE(name);
        const std::optional<Zone> zone = find_zone(name);
        ASSERT_TRUE(zone);
        ASSERT_TRUE(fs::exists(kZoneinfo / name));
        // An absolute path, so the C library reads the package's file even
        // with TZDIR pointing elsewhere.
        ScopedEnv tz("TZ", (":" + (kZoneinfo / name).string()).c_str());

        std::vector<std::int64_t> instants;
        for (std::int64_t t = kFrom; t < kTo; t += kStep) instants.push_back(t);
        // Both sides of every change, so a transition off by a second shows.
        absl::TimeZone::CivilTransition tr;
        absl::Time t = absl::FromUnixSeconds(kFrom);
        while (zone->NextTransition(t, &tr)) {
            // The wall time just after the change, read with the new offset.
            const absl::TimeZone::TimeInfo ti = zone->At(tr.to);
            t = ti.kind == absl::TimeZone::TimeInfo::REPEATED ? ti.post : ti.pre;
            if (t >= absl::FromUnixSeconds(kTo)) break;
            const std::int64_t s = absl::ToUnixSeconds(t);
            instants.push_back(s - 1);
            instants.push_back(s);
        }

        int failures = 0;
        for (std::int64_t s : instants) {
            const absl::TimeZone::CivilInfo ours = zone->At(absl::FromUnixSeconds(s));
            const LibcZone theirs = libc_at(s);
            if (ours.offset != theirs.offset || theirs.abbr != ours.zone_abbr) {
                ADD_FAILURE() << "at " << s << ": ours " << ours.offset << " " << ours.zone_abbr
                              << ", C library " << theirs.offset << " " << theirs.abbr;
                if (++failures == 5) break;
            }
        }
    }
}

TEST(ZoneDb, NothingIsReadFromTheZoneFolder) {
    // Abseil's fallback could serve every one of these from the system's zone
    // folder; the database must not.
    ScopedEnv tzdir("TZDIR", kZoneinfo.c_str());
    const std::string absolute = (kZoneinfo / "Europe/Paris").string();
    for (const std::string& name : {std::string("Factory"), std::string("posixrules"),
                                    std::string("posix/Europe/Paris"), std::string("right/UTC"),
                                    absolute}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(fs::exists(name.front() == '/' ? fs::path(name) : kZoneinfo / name));
        absl::TimeZone tz;
        EXPECT_FALSE(absl::LoadTimeZone(name, &tz));
        EXPECT_FALSE(find_zone(name));
    }

    // Abseil's "localtime" loads the file named by $LOCALTIME; only a zone
    // served from files could then be nine hours east.
    const std::string tokyo = (kZoneinfo / "Asia/Tokyo").string();
    ScopedEnv tz("TZ", nullptr);
    ScopedEnv localtime("LOCALTIME", tokyo.c_str());
    absl::TimeZone local;
    absl::LoadTimeZone("localtime", &local);
    EXPECT_EQ(local.At(absl::FromUnixSeconds(1'719'835'200)).offset, 0);
    EXPECT_FALSE(find_zone("localtime"));
}

TEST(ZoneDb, ComputersZoneName) {
    struct {
        const char* tz;
        const char* name;
        bool found;
    } const cases[] = {
        {"Europe/Paris", "Europe/Paris", true},
        {":Europe/Paris", "Europe/Paris", true},
        {":/usr/share/zoneinfo/Asia/Tokyo", "Asia/Tokyo", true},
        {"/usr/share/zoneinfo/posix/America/Sao_Paulo", "America/Sao_Paulo", true},
        {"EST5EDT", "EST5EDT", true},
        {"Mars/Olympus_Mons", "Mars/Olympus_Mons", false},
        {"europe/paris", "europe/paris", false},
        {"CET-1CEST,M3.5.0,M10.5.0/3", "", false},
        {"<+0330>-3:30", "", false},
        {"", "", false},
        {":", "", false},
        {"../../etc/passwd", "", false},
        {"/etc/passwd", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tz);
        ScopedEnv tz("TZ", c.tz);
        EXPECT_EQ(local_zone_name(), c.name);
        EXPECT_EQ(local_zone().has_value(), c.found);
    }
    // Without TZ the system's own setting decides; on Debian it is a name of
    // the database.
    ScopedEnv tz("TZ", nullptr);
    const std::string name = local_zone_name();
    if (!name.empty()) {
        EXPECT_TRUE(local_zone()) << name;
    }
}

}  // namespace
}  // namespace hr
