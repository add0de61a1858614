/*
 * An in-memory SettingsDisk for tests: a map from absolute path to an entry that is a file, a
 * folder or a link, which the keeper reads and writes through the overridden calls while a test
 * sets it up with put, folder and link and inspects it with at, content, replaced and temporaries.
 * Each overridden call except the clock, process id, liveness and unique counter adds one to
 * calls, and the call whose number equals crash_at throws Crash, so a test can stop a save at any
 * chosen step and look at what is left. fail_writes and fail_folder_flush inject failures without
 * stopping the process.
 */
#pragma once
// A file system in memory behind the keeper's seam: files, folders, links,
// files that cannot be read or may not be written, and a crash at any call.
// Paths are "/"-separated and absolute.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "settings/settings_disk.h"

namespace hr::test {

// Thrown where the process dies: nothing after it happens.
struct Crash {};

class ModelDisk final : public SettingsDisk {
public:
    // modified is stamped from now only by put, so folders and links keep 0.
    struct Entry {
        enum class Kind { file, folder, link } kind = Kind::file;
        std::string bytes;      // file: content; link: target
        bool unreadable = false;
        bool read_only = false;
        std::int64_t modified = 0;
    };
    std::map<std::string, Entry> entries;
    // No shown call advances this, so every file put in one moment shares a time until a test
    // changes it.
    std::int64_t now = 1'000'000'000'000'000'000;  // wall clock, ns
    std::uint64_t pid = 100;
    // process_alive answers from this set: a pid counts as running only while a test keeps it
    // here.
    std::set<std::uint64_t> alive{100};
    std::uint64_t next_unique = 1;
    std::uint64_t calls = 0;                 // every call so far
    // Compared after the counter is raised, so a value of 1 kills the very first counted call.
    std::optional<std::uint64_t> crash_at;   // the call that dies
    // The new file is still created, holding the first half of the bytes, as a full disk would
    // leave it.
    std::optional<std::string> fail_writes;  // every new file fails with this
    std::optional<std::string> fail_folder_flush;  // moves happen, then report this
    // Every move onto a settings file (no temporary or kept copy), with what
    // it replaced.
    struct Replaced {
        std::optional<std::string> before;
        std::string after;
    };
    // Filled by move; before is nullopt when the target was absent or was not a file.
    std::vector<Replaced> replaced;

    // The outside world's hands, not counted as calls.
    void put(const std::string& path, std::string bytes) {
        Entry e;
        e.bytes = std::move(bytes);
        e.modified = now;
        // Replaces any entry already at path, so unreadable and read_only go back to false.
        entries[path] = e;
    }
    void folder(const std::string& path) {
        Entry e;
        e.kind = Entry::Kind::folder;
        entries[path] = e;
    }
    void link(const std::string& path, const std::string& target) {
        Entry e;
        e.kind = Entry::Kind::link;
        e.bytes = target;
        entries[path] = e;
    }
    const Entry* at(const std::string& path) const {
        auto it = entries.find(path);
        return it == entries.end() ? nullptr : &it->second;
    }
    std::optional<std::string> content(const std::string& path) const {
        const Entry* e = at(follow(path));
        if (!e || e->kind != Entry::Kind::file) return std::nullopt;
        return e->bytes;
    }
    // Only an exact path key is looked up: a link at "/a" to "/b" does not make "/a/x" lead to
    // "/b/x". After 40 hops the path reached so far is returned, so a cycle ends instead of
    // looping.
    std::string follow(std::string path) const {
        for (int i = 0; i < 40; ++i) {
            const Entry* e = at(path);
            if (!e || e->kind != Entry::Kind::link) return path;
            path = e->bytes;
        }
        return path;
    }
    // "/a/b" gives "/a"; "/a", or a path with no slash at all, gives "/".
    static std::string parent(const std::string& path) {
        const std::size_t slash = path.rfind('/');
        return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    }

    platform::FileRead read(const std::string& path) override {
        step();
        platform::FileRead r;
        const Entry* e = at(follow(path));
        // A missing file returns the FileRead as default-constructed, which keeps it apart from a
        // file that exists but cannot be read.
        if (!e) return r;
        r.status = platform::FileRead::Status::unreadable;
        if (e->kind == Entry::Kind::folder) {
            r.reason = "is a folder";
        } else if (e->unreadable) {
            r.reason = "permission denied";
        } else {
            r.status = platform::FileRead::Status::ok;
            r.bytes = e->bytes;
        }
        return r;
    }
    std::string resolve_links(const std::string& path) override {
        step();
        return follow(path);
    }
    bool is_read_only(const std::string& path) override {
        step();
        const Entry* e = at(follow(path));
        return e && e->kind == Entry::Kind::file && e->read_only;
    }
    bool create_folders(const std::string& path, std::string* why) override {
        step();
        // Walks upward from path to "/", making each missing folder; a link or file anywhere on
        // the way fails, since entries are checked without following links. For "/a/b" on an empty
        // disk, "/a/b" is made first, then "/a".
        for (std::string p = path; p != "/"; p = parent(p)) {
            const Entry* e = at(p);
            if (e && e->kind != Entry::Kind::folder) return fail(why, "not a folder");
            if (!e) folder(p);
        }
        return true;
    }
    bool write_new_file(const std::string& path, std::string_view bytes, const std::string& like,
                        std::string* why) override {
        // The crash check comes before the other checks, so a crash leaves half the bytes even
        // where the call would have failed: 10 bytes leave 5.
        if (crash_next()) {
            // Dies half way: the new file holds half the bytes.
            put(path, std::string(bytes.substr(0, bytes.size() / 2)));
            throw Crash{};
        }
        if (at(path)) return fail(why, "file exists");
        const Entry* dir = at(parent(path));
        if (!dir || dir->kind != Entry::Kind::folder) return fail(why, "no such file or directory");
        if (fail_writes) {
            put(path, std::string(bytes.substr(0, bytes.size() / 2)));
            return fail(why, *fail_writes);
        }
        put(path, std::string(bytes));
        // The new file takes read_only from like only when like is a file; otherwise it stays
        // writable.
        if (const Entry* l = at(like); l && l->kind == Entry::Kind::file) entries[path].read_only = l->read_only;
        return true;
    }
    bool replace_file(const std::string& from, const std::string& to, std::string* why) override {
        step();
        const Entry* src = at(from);
        if (!src) return fail(why, "no such file or directory");
        const Entry* dst = at(to);
        // Links are not followed here: moving onto a link replaces the link entry itself.
        if (dst && dst->kind == Entry::Kind::folder) return fail(why, "is a folder");
        return move(from, to, why);
    }
    bool move_to_new(const std::string& from, const std::string& to, std::string* why, bool* exists) override {
        step();
        // exists becomes true only when the target is already there, so a caller can tell that
        // apart from a missing source.
        if (exists) *exists = false;
        if (!at(from)) return fail(why, "no such file or directory");
        if (at(to)) {
            if (exists) *exists = true;
            return fail(why, "file exists");
        }
        return move(from, to, why);
    }
    bool remove_file(const std::string& path) override {
        step();
        const Entry* e = at(path);
        // Folders stay; files and links are removed without following the link.
        if (!e || e->kind == Entry::Kind::folder) return false;
        entries.erase(path);
        return true;
    }
    std::vector<std::string> list_folder(const std::string& path) override {
        step();
        std::vector<std::string> names;
        // Direct children only: with path "/d", "/d/x" is listed as "x" but "/d/x/y" is not; names
        // come out in the map's sorted order.
        const std::string prefix = path == "/" ? "/" : path + "/";
        for (const auto& [p, e] : entries)
            if (p.starts_with(prefix) && p.find('/', prefix.size()) == std::string::npos)
                names.push_back(p.substr(prefix.size()));
        return names;
    }
    std::optional<std::int64_t> modified_ns(const std::string& path) override {
        step();
        const Entry* e = at(follow(path));
        if (!e) return std::nullopt;
        return e->modified;
    }
    std::int64_t now_ns() override { return now; }
    std::uint64_t process_id() override { return pid; }
    bool process_alive(std::uint64_t p) override { return alive.count(p) != 0; }
    std::uint64_t unique() override { return next_unique++; }

    // Temporary files of saves ("*.tmp") anywhere.
    std::vector<std::string> temporaries() const {
        std::vector<std::string> out;
        for (const auto& [p, e] : entries)
            if (p.ends_with(".tmp")) out.push_back(p);
        return out;
    }

private:
    static bool fail(std::string* why, const std::string& text) {
        if (why) *why = text;
        return false;
    }
    bool crash_next() { return ++calls == crash_at; }
    void step() {
        if (crash_next()) throw Crash{};
    }
    bool move(const std::string& from, const std::string& to, std::string* why) {
        Entry moved = entries[from];
        const Entry* dst = at(to);
        // A move onto a ".tmp" name or a name holding ".rejected" is not recorded, so replaced
        // shows only settings files being overwritten.
        if (!to.ends_with(".tmp") && to.find(".rejected") == std::string::npos) replaced.push_back({dst && dst->kind == Entry::Kind::file ? std::optional(dst->bytes) : std::nullopt, moved.bytes});
        // A replace keeps the target's attributes, as ReplaceFileW does.
        if (dst && dst->kind == Entry::Kind::file) moved.read_only = dst->read_only;
        entries.erase(from);
        // The moved entry keeps its own modified time.
        entries[to] = moved;
        // The move has already happened when this failure is reported.
        if (fail_folder_flush) return fail(why, *fail_folder_flush);
        return true;
    }
};

}  // namespace hr::test
