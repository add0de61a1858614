#pragma once
// The embedded zone data, written at build time by tools/zonedb from the
// system's tzdata: one fat TZif blob per distinct zone, and every name.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace hr::zonedb {

struct NameEntry {
    std::string_view name;
    std::uint32_t blob;  // index into kBlobs
};

extern const std::string_view kVersion;   // the tzdata edition, e.g. "2026f"
extern const std::size_t kBlobCount;
extern const std::string_view kBlobs[];
extern const std::size_t kNameCount;
extern const NameEntry kNames[];          // ascending byte order of name

}  // namespace hr::zonedb
