#include "faces/zone_db.h"

#include <absl/time/internal/cctz/include/cctz/zone_info_source.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "faces/zone_db_data.h"
#include "platform/zone.h"

namespace hr {

namespace {

namespace cctz = absl::time_internal::cctz;

// The blob of an exact name, found by binary search over the sorted names.
const std::string_view* blob_for(std::string_view name) {
    const zonedb::NameEntry* first = zonedb::kNames;
    const zonedb::NameEntry* last = zonedb::kNames + zonedb::kNameCount;
    const auto* it = std::lower_bound(first, last, name, [](const zonedb::NameEntry& e,
                                                            std::string_view n) { return e.name < n; });
    if (it == last || it->name != name || it->blob >= zonedb::kBlobCount) return nullptr;
    return &zonedb::kBlobs[it->blob];
}

class EmbeddedSource final : public cctz::ZoneInfoSource {
public:
    explicit EmbeddedSource(std::string_view data) : data_(data) {}

    std::size_t Read(void* ptr, std::size_t size) override {
        const std::size_t n = std::min(size, data_.size() - pos_);
        if (n != 0) std::memcpy(ptr, data_.data() + pos_, n);
        pos_ += n;
        return n;
    }

    int Skip(std::size_t offset) override {
        if (offset > data_.size() - pos_) {
            pos_ = data_.size();
            return -1;
        }
        pos_ += offset;
        return 0;
    }

    std::string Version() const override { return std::string(zonedb::kVersion); }

private:
    std::string_view data_;
    std::size_t pos_ = 0;
};

// Abseil asks this for every zone it loads. Only the embedded data answers:
// the fallback (the system's zone folder) is deliberately never consulted, so
// a name the database lacks stays unknown.
std::unique_ptr<cctz::ZoneInfoSource> embedded_zone_source(
    const std::string& name,
    const std::function<std::unique_ptr<cctz::ZoneInfoSource>(const std::string&)>& /*fallback*/) {
    const std::string_view* blob = blob_for(name);
    if (blob == nullptr) return nullptr;
    return std::make_unique<EmbeddedSource>(*blob);
}

// One entry per name. The name table is built once; each zone's data is
// parsed on its first lookup, so start-up does not pay for all of them.
struct ZoneEntry {
    std::string_view name;
    std::once_flag loaded;
    std::optional<Zone> zone;
};

class ZoneTable {
public:
    ZoneTable() : entries_(zonedb::kNameCount) {
        by_name_.reserve(zonedb::kNameCount);
        for (std::size_t i = 0; i < zonedb::kNameCount; ++i) {
            entries_[i].name = zonedb::kNames[i].name;
            by_name_.emplace(entries_[i].name, &entries_[i]);
        }
    }

    std::optional<Zone> find(std::string_view name) {
        const auto it = by_name_.find(name);
        if (it == by_name_.end()) return std::nullopt;
        ZoneEntry& e = *it->second;
        std::call_once(e.loaded, [&e] {
            Zone tz;
            if (absl::LoadTimeZone(std::string(e.name), &tz)) e.zone = tz;
        });
        return e.zone;
    }

private:
    std::vector<ZoneEntry> entries_;  // never resized: the map points into it
    std::unordered_map<std::string_view, ZoneEntry*> by_name_;
};

ZoneTable& zone_table() {
    static ZoneTable table;
    return table;
}

}  // namespace

std::optional<Zone> find_zone(std::string_view name) { return zone_table().find(name); }

const std::vector<std::string>& all_zone_names() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        v.reserve(zonedb::kNameCount);
        for (std::size_t i = 0; i < zonedb::kNameCount; ++i) v.emplace_back(zonedb::kNames[i].name);
        std::sort(v.begin(), v.end());
        return v;
    }();
    return names;
}

std::string_view zone_db_version() { return zonedb::kVersion; }

std::string local_zone_name() { return platform::local_zone_name(); }

std::optional<Zone> local_zone() { return find_zone(local_zone_name()); }

}  // namespace hr

// Replaces Abseil's default source of zone data (the zone files) for the
// whole program. Defined next to find_zone so that any program using the
// database links it in.
namespace absl {
ABSL_NAMESPACE_BEGIN
namespace time_internal {
namespace cctz_extension {
ZoneInfoSourceFactory zone_info_source_factory = hr::embedded_zone_source;
}  // namespace cctz_extension
}  // namespace time_internal
ABSL_NAMESPACE_END
}  // namespace absl
