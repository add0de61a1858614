#pragma once
// The file calls the settings keeper makes, behind one seam: the real disk in
// the program, a model of one in tests that can also crash at any call.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace hr {

class SettingsDisk {
public:
    virtual ~SettingsDisk() = default;
    // As the functions of the same names in platform/files.h.
    virtual platform::FileRead read(const std::string& path) = 0;
    virtual std::string resolve_links(const std::string& path) = 0;
    virtual bool is_read_only(const std::string& path) = 0;
    virtual bool create_folders(const std::string& path, std::string* why) = 0;
    virtual bool write_new_file(const std::string& path, std::string_view bytes, const std::string& like,
                                std::string* why) = 0;
    virtual bool replace_file(const std::string& from, const std::string& to, std::string* why) = 0;
    virtual bool move_to_new(const std::string& from, const std::string& to, std::string* why, bool* exists) = 0;
    virtual bool remove_file(const std::string& path) = 0;
    virtual std::vector<std::string> list_folder(const std::string& folder) = 0;
    virtual std::optional<std::int64_t> modified_ns(const std::string& path) = 0;
    virtual std::int64_t now_ns() = 0;  // wall clock, to age files by
    virtual std::uint64_t process_id() = 0;
    virtual bool process_alive(std::uint64_t pid) = 0;
    // A number no other save of any copy is likely to draw, for names.
    virtual std::uint64_t unique() = 0;
};

// The machine's own file system.
SettingsDisk& real_disk();

}  // namespace hr
