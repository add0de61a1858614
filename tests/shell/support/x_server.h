#pragma once
// A private X server for tests that open windows, so windows of tests running
// alongside never mix. It runs with -noreset: a shared server resets when its
// last client leaves and drops connections made meanwhile, which SDL takes for
// "no display".
#include <filesystem>
#include <string>

namespace hr::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

std::string shell_quote(const std::string& s);

class XServer {
public:
    XServer();  // 1920 x 1080, 24 bits
    // screen as Xvfb takes it ("WxHxD"); resources, when not empty, are merged
    // into the server's resource database with xrdb, as a desktop publishes them.
    XServer(const std::string& screen, const std::string& resources);
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    bool ok() const { return !display_.empty(); }
    const std::string& display() const { return display_; }  // ":N"
    bool resources_merged() const { return merged_; }

private:
    TempDir dir_;
    std::string display_;
    std::string pid_;
    bool merged_ = false;
};

}  // namespace hr::test
