// The keeper against a model of its world: random, replayable runs of user
// changes in two copies, hand edits (good, rejected, unreadable, deleted,
// replaced by a link or a folder), full disks and crashes at every file call
// of a save. After every step: no content a person wrote is lost, the file is
// never partial, and a save that went through is what the file holds.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <set>
#include <string>

#include "settings/settings_json.h"
#include "settings/settings_keeper.h"
#include "support/model_disk.h"

namespace hr {
namespace {

constexpr const char* PATH = "/cfg/settings.json";
// Clocks a hand edit adds carry ids from here; users never remove them, so a
// save that drops one lost a person's edit.
constexpr std::uint64_t MARK = 1'000'000;

struct Copy {
    std::unique_ptr<SettingsKeeper> keeper;
    Settings live, saved;
    std::uint64_t pid = 0;
};

std::set<std::uint64_t> marks(const Settings& s) {
    std::set<std::uint64_t> out;
    for (const ClockCfg& c : s.clocks)
        if (c.id >= MARK) out.insert(c.id);
    return out;
}

std::optional<Settings> parse(const std::string& bytes) {
    std::string why;
    std::optional<Settings> s = read_settings_file(bytes, why);
    if (s) s = repair_settings(std::move(*s));
    return s;
}

// What the runs did, to show they reach what they check.
struct Tally {
    int saves = 0, failed_saves = 0, merges = 0, crashes = 0, kept = 0, adopted = 0, hand_edits = 0;
};

class KeeperModel {
public:
    KeeperModel(std::uint32_t seed, Tally& tally) : rng_(seed), tally_(tally) {
        disk_.folder("/cfg");
        disk_.folder("/dots");
        for (Copy& c : copies_) start(c);
    }

    void run(int steps) {
        for (int i = 0; i < steps && !::testing::Test::HasFailure(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            step();
        }
        if (::testing::Test::HasFailure()) return;
        // Quiet at last: a readable file, time for crashed writers to be
        // known dead, a save from each copy; no temporary file is left.
        disk_.fail_writes.reset();
        disk_.fail_folder_flush.reset();
        disk_.entries.erase(PATH);
        disk_.now += 120'000'000'000;
        for (Copy& c : copies_) {
            change(c);
            save(c);
        }
        // Those beside a link's old target are not looked for.
        for (const std::string& t : disk_.temporaries()) EXPECT_FALSE(t.starts_with("/cfg/")) << "left behind: " << t;
    }

private:
    test::ModelDisk disk_;
    std::mt19937 rng_;
    Tally& tally_;
    Copy copies_[2];
    std::uint64_t next_pid_ = 100;
    int hand_edits_ = 0;
    std::vector<std::optional<std::string>> slots_before_;

    int roll(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    void start(Copy& c) {
        c.pid = next_pid_++;
        disk_.alive.insert(c.pid);
        disk_.pid = c.pid;
        c.keeper = std::make_unique<SettingsKeeper>(disk_, [] { return std::optional<std::string>(PATH); });
        c.live = c.saved = c.keeper->load();
    }

    void change(Copy& c) {
        Settings& s = c.live;
        ClockCfg& any = s.clocks[std::size_t(roll(int(s.clocks.size())))];
        switch (roll(5)) {
            case 0: any.hour24 = !any.hour24; break;
            case 1: any.style = Style(roll(STYLE_COUNT)); break;
            case 2: s.clocks.push_back(ClockCfg{s.next_id++, "UTC", "", Style::Led, {1, 2, 3}, true}); break;
            case 3:
                // Users remove only their own clocks (see MARK).
                for (std::size_t i = 0; i < s.clocks.size() && s.clocks.size() > 1; ++i) {
                    if (s.clocks[i].id < MARK) {
                        s.clocks.erase(s.clocks.begin() + std::ptrdiff_t(i));
                        break;
                    }
                }
                break;
            default:
                if (s.clocks.size() > 1) std::swap(s.clocks.front(), s.clocks.back());
                break;
        }
    }

    std::optional<std::string> slot(int n) { return disk_.content(rejected_path(disk_.follow(PATH), n)); }

    void save(Copy& c) {
        if (c.live == c.saved) return;
        disk_.pid = c.pid;
        const std::size_t moves = disk_.replaced.size();
        const SaveOutcome out = c.keeper->save(c.live);
        if (out.error) {
            ++tally_.failed_saves;
            return;
        }
        ++tally_.saves;
        if (out.merged) ++tally_.merges;
        if (out.merged) c.live = *out.merged;
        c.saved = c.live;
        // What the file holds is this save, whole.
        EXPECT_EQ(disk_.content(PATH), write_settings_json(c.live)) << "a save that went through";
        check_replaced(moves);
    }

    // What each move onto the file replaced was read and understood (its hand
    // edits are in what replaced it) or kept.
    void check_replaced(std::size_t from) {
        for (std::size_t i = from; i < disk_.replaced.size(); ++i) {
            const test::ModelDisk::Replaced& r = disk_.replaced[i];
            if (!r.before) continue;
            const std::optional<Settings> before = parse(*r.before);
            if (!before) {
                bool kept = false;
                for (int n = 1; n <= REJECTED_KEPT; ++n) kept = kept || slot(n) == *r.before;
                EXPECT_TRUE(kept) << "replaced without being kept: " << *r.before;
                ++tally_.kept;
                continue;
            }
            const std::optional<Settings> after = parse(r.after);
            ASSERT_TRUE(after) << r.after;
            for (std::uint64_t m : marks(*before))
                EXPECT_TRUE(marks(*after).count(m)) << "a hand edit's clock " << m << " was lost";
        }
    }

    void look(Copy& c) {
        disk_.pid = c.pid;
        const bool unsaved = c.live != c.saved;
        const std::optional<Settings> now = c.keeper->look(unsaved);
        if (!now) return;
        EXPECT_FALSE(unsaved) << "a rack with a change of its own was replaced";
        EXPECT_EQ(parse(disk_.content(PATH).value_or("")), now);
        c.live = c.saved = *now;
        ++tally_.adopted;
    }

    void hand_edit() {
        const std::string target = disk_.follow(PATH);
        const int n = ++hand_edits_;
        ++tally_.hand_edits;
        switch (roll(8)) {
            case 0:
            case 1: {
                // A good edit on what the file holds: one more clock.
                std::optional<Settings> s = parse(disk_.content(PATH).value_or(""));
                if (!s) s = default_settings();
                s->clocks.push_back(ClockCfg{MARK + std::uint64_t(n), "Asia/Tokyo", "hand " + std::to_string(n),
                                             Style::Nixie, {9, 9, 9}, false});
                if (disk_.at(target) && disk_.at(target)->kind == test::ModelDisk::Entry::Kind::folder) return;
                disk_.put(target, write_settings_json(*s));
                break;
            }
            case 2:
                if (disk_.at(target) && disk_.at(target)->kind == test::ModelDisk::Entry::Kind::folder) return;
                disk_.put(target, "{ \"server\": broken " + std::to_string(n));
                break;
            case 3:
                if (auto it = disk_.entries.find(target); it != disk_.entries.end()) it->second.unreadable ^= true;
                break;
            case 4:
                if (auto it = disk_.entries.find(target); it != disk_.entries.end()) it->second.read_only ^= true;
                break;
            case 5: disk_.entries.erase(target); break;
            case 6: {
                // Into a dotfiles folder, behind a link.
                if (disk_.at(PATH) && disk_.at(PATH)->kind != test::ModelDisk::Entry::Kind::file) return;
                const std::string moved = "/dots/rack" + std::to_string(n) + ".json";
                if (std::optional<std::string> bytes = disk_.content(PATH)) disk_.put(moved, *bytes);
                disk_.link(PATH, moved);
                break;
            }
            default:
                // A folder where the file was, or back again.
                if (disk_.at(PATH) && disk_.at(PATH)->kind == test::ModelDisk::Entry::Kind::folder)
                    disk_.entries.erase(PATH);
                else if (!disk_.at(PATH))
                    disk_.folder(PATH);
                break;
        }
    }

    void crash(Copy& c) {
        change(c);
        disk_.crash_at = disk_.calls + 1 + std::uint64_t(roll(16));
        try {
            save(c);
        } catch (const test::Crash&) {
            ++tally_.crashes;
            disk_.alive.erase(c.pid);
            disk_.crash_at.reset();
            start(c);
            return;
        }
        disk_.crash_at.reset();
    }

    void step() {
        std::vector<std::optional<std::string>> slots_before;
        for (int n = 1; n <= REJECTED_KEPT; ++n) slots_before.push_back(slot(n));
        const std::string target_before = disk_.follow(PATH);
        disk_.now += std::int64_t(roll(30'000)) * 1'000'000;
        Copy& c = copies_[roll(2)];
        switch (roll(10)) {
            case 0:
            case 1:
            case 2: change(c); break;
            case 3:
            case 4: save(c); break;
            case 5: look(c); break;
            case 6:
            case 7: hand_edit(); break;
            case 8: crash(c); break;
            default:
                // A disk that fills up or empties, a folder flush that fails.
                if (roll(2)) {
                    disk_.fail_writes = disk_.fail_writes ? std::nullopt : std::optional<std::string>("no space left on device");
                } else {
                    disk_.fail_folder_flush =
                        disk_.fail_folder_flush ? std::nullopt : std::optional<std::string>("input/output error");
                }
                break;
        }
        // The file is never partial: whatever it holds is whole JSON or a hand edit.
        if (std::optional<std::string> bytes = disk_.content(PATH); bytes && !bytes->starts_with("{ \"server\": broken")) {
            EXPECT_TRUE(parse(*bytes)) << "partial or empty: " << *bytes;
        }
        // A kept copy is written over only to make room among a full set.
        if (disk_.follow(PATH) == target_before) {
            bool full = true;
            for (const auto& s : slots_before) full = full && s.has_value();
            for (int n = 1; n <= REJECTED_KEPT; ++n) {
                if (slots_before[std::size_t(n - 1)] && slot(n) != slots_before[std::size_t(n - 1)]) {
                    EXPECT_TRUE(full) << rejected_path(PATH, n) << " written over";
                }
            }
        }
        // Living copies leave no temporary file after a step.
        for (const std::string& t : disk_.temporaries()) {
            for (const Copy& k : copies_)
                EXPECT_EQ(t.find("." + std::to_string(k.pid) + "-"), std::string::npos) << t;
        }
    }
};

TEST(SettingsKeeperModel, NoStepLosesWhatAPersonWrote) {
    // A failing seed replays alone with HR_KEEPER_SEED.
    std::vector<std::uint32_t> seeds;
    if (const char* one = std::getenv("HR_KEEPER_SEED")) {
        seeds.push_back(std::uint32_t(std::strtoul(one, nullptr, 10)));
    } else {
        for (std::uint32_t s = 1; s <= 300; ++s) seeds.push_back(s);
    }
    Tally t;
    for (std::uint32_t seed : seeds) {
        SCOPED_TRACE("HR_KEEPER_SEED=" + std::to_string(seed));
        KeeperModel(seed, t).run(400);
        if (::testing::Test::HasFailure()) return;
    }
    std::printf("[ measured ] %zu runs: %d saves (%d merged), %d failed, %d crashes, %d rejected files kept, "
                "%d files shown, %d hand edits\n",
                seeds.size(), t.saves, t.merges, t.failed_saves, t.crashes, t.kept, t.adopted, t.hand_edits);
    // Runs that never crash, merge or keep would check nothing of those.
    if (seeds.size() > 1) {
        EXPECT_GT(t.crashes, 1000);
        EXPECT_GT(t.merges, 100);
        EXPECT_GT(t.kept, 100);
    }
}

}  // namespace
}  // namespace hr
