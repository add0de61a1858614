/*
 * Implements the settings disk seam for the real machine: each file, time and process call is
 * passed straight to the platform function of the same role, with no state of its own. The one
 * exception is unique(), which draws from a random engine owned by the object. real_disk() hands
 * out a single shared instance, so every caller uses the same engine.
 */
#include "settings/settings_disk.h"

#include <random>

#include "platform/clock.h"

namespace hr {
namespace {

class RealDisk final : public SettingsDisk {
public:
    platform::FileRead read(const std::string& path) override { return platform::read_file_status(path); }
    std::string resolve_links(const std::string& path) override { return platform::resolve_links(path); }
    bool is_read_only(const std::string& path) override { return platform::is_read_only(path); }
    bool create_folders(const std::string& path, std::string* why) override {
        return platform::create_folders(path, why);
    }
    bool write_new_file(const std::string& path, std::string_view bytes, const std::string& like,
                        std::string* why) override {
        return platform::write_new_file(path, bytes, like, why);
    }
    bool replace_file(const std::string& from, const std::string& to, std::string* why) override {
        return platform::replace_file(from, to, why);
    }
    bool move_to_new(const std::string& from, const std::string& to, std::string* why, bool* exists) override {
        return platform::move_to_new(from, to, why, exists);
    }
    bool remove_file(const std::string& path) override { return platform::remove_file(path); }
    std::vector<std::string> list_folder(const std::string& folder) override {
        return platform::list_folder(folder);
    }
    std::optional<std::int64_t> modified_ns(const std::string& path) override { return platform::modified_ns(path); }
    std::int64_t now_ns() override { return platform::system_time_ns(); }
    std::uint64_t process_id() override { return platform::process_id(); }
    bool process_alive(std::uint64_t pid) override { return platform::process_alive(pid); }
    // Each call advances the same engine, so draws within one run do not repeat a sequence.
    // Separate processes differ only as far as their seeds differ.
    std::uint64_t unique() override { return engine_(); }

private:
    // Seeded once from std::random_device when the object is built, then never reseeded.
    std::mt19937_64 engine_{std::random_device{}()};
};

}  // namespace

SettingsDisk& real_disk() {
    // A function-local static is built on the first call, and C++ makes that construction
    // thread-safe. Every later call returns the same object, and with it the same engine state.
    static RealDisk disk;
    return disk;
}

}  // namespace hr
