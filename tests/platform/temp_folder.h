#pragma once
// Test helpers: a private folder removed at the end of the test, and an
// environment variable put back as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include "platform/files.h"

namespace hr::test {

class TempFolder {
public:
    TempFolder() {
        namespace fs = std::filesystem;
        std::random_device rd;
        std::mt19937_64 gen(rd());
        for (int tries = 0; tries < 100; ++tries) {
            fs::path p = fs::temp_directory_path() / ("hr-test-" + std::to_string(gen()));
            std::error_code ec;
            if (fs::create_directory(p, ec)) {
                path_ = p;
                return;
            }
        }
        ADD_FAILURE() << "no temporary folder";
    }
    ~TempFolder() {
        namespace fs = std::filesystem;
        std::error_code ec;
        // Give back write access first so that nothing stays behind.
        for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // A path inside the folder, as the UTF-8 text the program uses.
    std::string operator/(const std::string& rel) const { return (path_ / rel).string(); }

private:
    std::filesystem::path path_;
};

class EnvVar {
public:
    explicit EnvVar(const char* name) : name_(name), saved_(platform::get_env(name)) {}
    ~EnvVar() {
        if (saved_)
            platform::set_env(name_, *saved_);
        else
            platform::unset_env(name_);
    }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;
    void set(const std::string& v) { ASSERT_TRUE(platform::set_env(name_, v)); }
    void unset() { platform::unset_env(name_); }

private:
    const char* name_;
    std::optional<std::string> saved_;
};

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void spit(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace hr::test
