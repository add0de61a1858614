// The time service: the worker loop in virtual time (fake clock, scripted
// messages and answers), corrected_now, and the real thread and channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <future>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "ntp/time_service.h"
#include "ntp/time_service_detail.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace hr {
namespace {

using namespace ntp_service;

constexpr std::int64_t S = 1'000'000'000;
constexpr std::int64_t MS = 1'000'000;
// True time (ns since 1970) at virtual monotonic time 0.
constexpr std::int64_t TRUE0 = 1'767'225'600 * S;

NtpResult sample(std::int64_t now, std::int64_t delay = 2 * MS, std::int64_t error = 0, std::int64_t offset = 0) {
    NtpSample s;
    s.received_at = now;
    s.server_time_ns = TRUE0 + now + error;
    s.delay_ns = delay;
    s.offset_ns = offset;
    s.stratum = 2;
    s.reference = "192.0.2.7";
    return NtpResult::success(s);
}

// Runs the worker on the test thread; time moves only when the worker waits
// or a query takes its (virtual) time.
struct VirtualWorld {
    struct Call {
        std::int64_t at;
        std::string server;
        NtpState state;  // the shared state as the query began
    };
    std::int64_t now = 0;
    std::int64_t end_at = 0;
    std::int64_t query_cost = 0;
    std::deque<std::pair<std::int64_t, NtpMessage>> script;
    std::function<NtpResult(const std::string& server, std::int64_t now)> respond;
    std::vector<Call> calls;
    std::vector<std::size_t> forgets;  // how many queries had run at each forget_keys
    std::vector<NtpState> waits;       // the shared state each time the worker waits
    SharedNtpState shared;
    // With a suspended-time seam: the machine sleeps at `at` for `length`,
    // and the clock (which counts sleep) moves on by as much.
    struct Sleep {
        std::int64_t at, length;
    };
    std::optional<std::int64_t> suspended;
    std::deque<Sleep> sleeps;

    void at(std::int64_t t, NtpMessage m) { script.emplace_back(t, std::move(m)); }

    void run(const std::string& main, const std::string& backup) {
        shared.state.main_server = main;
        shared.state.active_server = main;
        WorkerSeams seams;
        seams.monotonic_ns = [this] { return now; };
        seams.query = [this](std::string_view server, std::chrono::nanoseconds timeout) {
            EXPECT_EQ(timeout, std::chrono::seconds(3));
            // The worker must not hold the lock while a query runs.
            EXPECT_TRUE(shared.mutex.try_lock());
            NtpState st = shared.state;
            shared.mutex.unlock();
            calls.push_back({now, std::string(server), std::move(st)});
            now += query_cost;
            return respond(std::string(server), now);
        };
        seams.forget_keys = [this] {
            EXPECT_TRUE(shared.mutex.try_lock()) << "keys are dropped outside the lock";
            shared.mutex.unlock();
            forgets.push_back(calls.size());
        };
        if (suspended) seams.suspended_ns = [this] { return *suspended; };
        seams.wait = [this](std::int64_t deadline) -> Wake {
            EXPECT_TRUE(shared.mutex.try_lock()) << "the worker waits outside the lock";
            waits.push_back(shared.state);
            shared.mutex.unlock();
            if (!sleeps.empty() && sleeps.front().at <= deadline &&
                (script.empty() || sleeps.front().at < script.front().first)) {
                // A real wait on the monotonic clock sleeps with the machine
                // and comes back after it.
                now = std::max(now, sleeps.front().at) + sleeps.front().length;
                *suspended += sleeps.front().length;
                sleeps.pop_front();
                return TimedOut{};
            }
            if (!script.empty() && script.front().first <= deadline) {
                now = std::max(now, script.front().first);
                NtpMessage m = std::move(script.front().second);
                script.pop_front();
                return m;
            }
            if (deadline >= end_at) {
                now = std::max(now, end_at);
                return SenderGone{};
            }
            now = std::max(now, deadline);
            return TimedOut{};
        };
        run_worker(main, backup, shared, seams);
    }

    std::vector<std::int64_t> call_times() const {
        std::vector<std::int64_t> t;
        for (const Call& c : calls) t.push_back(c.at);
        return t;
    }
};

TEST(SntpTimeService, FailuresBackOff) {
    VirtualWorld w;
    w.query_cost = 3 * S;
    w.end_at = 500 * S;
    w.respond = [](const std::string&, std::int64_t) { return NtpResult::failure("no reply"); };
    w.run("192.0.2.10", "");

    const std::int64_t want_gaps[] = {8, 16, 32, 64, 64, 64};
    ASSERT_GE(w.calls.size(), std::size(want_gaps) + 1);
    EXPECT_EQ(w.calls[0].at, 0) << "the first cycle starts at once";
    for (std::size_t i = 0; i < std::size(want_gaps); ++i)
        EXPECT_EQ(w.calls[i + 1].at - (w.calls[i].at + w.query_cost), want_gaps[i] * S) << "after failure " << i + 1;
    for (const auto& c : w.calls) EXPECT_EQ(c.server, "192.0.2.10");
    const NtpState& st = w.shared.state;
    EXPECT_EQ(st.status, SyncState::NoSync);
    EXPECT_EQ(st.last_error, "no reply");
    EXPECT_FALSE(st.last_sync);
    EXPECT_FALSE(st.anchor.anchor_at);
}

TEST(SntpTimeService, PollNowKeepsEightSecondsFromTheLastStart) {
    VirtualWorld w;
    w.end_at = 100 * S;
    w.respond = [](const std::string&, std::int64_t now) { return sample(now); };
    w.at(3 * S, PollNow{});
    w.at(5 * S, PollNow{});   // absorbed by the cycle already due at 8 s
    w.at(28 * S, PollNow{});  // 20 s after the last start: at once
    w.run("main.example", "");
    EXPECT_EQ(w.call_times(), (std::vector<std::int64_t>{0, 8 * S, 28 * S, 92 * S}));
}

TEST(SntpTimeService, BackupTakesOverAndHistoryFollowsTheAnsweringServer) {
    VirtualWorld w;
    w.end_at = 200 * S;
    // Main is down for the first two cycles; the backup answers with a better delay.
    w.respond = [](const std::string& server, std::int64_t now) {
        if (server == "main.example") return now >= 100 * S ? sample(now, 50 * MS) : NtpResult::failure("no reply");
        return sample(now, 1 * MS);
    };
    w.run("main.example", "\t backup.example \xE3\x80\x80");

    ASSERT_GE(w.calls.size(), 5u);
    EXPECT_EQ(w.calls[0].server, "main.example");
    EXPECT_EQ(w.calls[1].server, "backup.example") << "the backup is asked trimmed";
    EXPECT_EQ(w.calls[2].server, "main.example") << "every cycle starts with main";
    EXPECT_EQ(w.calls[4].at, 128 * S);
    const NtpState& on_backup = w.calls[2].state;
    EXPECT_EQ(on_backup.status, SyncState::Locked);
    EXPECT_TRUE(on_backup.on_backup);
    EXPECT_EQ(on_backup.active_server, "backup.example");
    EXPECT_EQ(on_backup.main_server, "main.example");
    EXPECT_EQ(on_backup.delay_ns, 1 * MS);
    EXPECT_FALSE(on_backup.last_error);

    // Main answers again with a worse delay: the backup's samples are gone.
    const NtpState& st = w.shared.state;
    EXPECT_FALSE(st.on_backup);
    EXPECT_EQ(st.active_server, "main.example");
    EXPECT_EQ(st.delay_ns, 50 * MS);
}

TEST(SntpTimeService, CombinedErrorAndBackupEqualToMain) {
    {
        VirtualWorld w;
        w.end_at = 1;
        w.respond = [](const std::string& server, std::int64_t) {
            return NtpResult::failure(server == "main.example" ? "no reply" : "cannot find backup.example");
        };
        w.run("main.example", "  backup.example");
        EXPECT_EQ(w.shared.state.last_error, "no reply; backup backup.example: cannot find backup.example");
    }
    {
        VirtualWorld w;
        w.end_at = 1;
        w.respond = [](const std::string&, std::int64_t) { return NtpResult::failure("no reply"); };
        w.run("main.example", " main.example\t");
        ASSERT_EQ(w.calls.size(), 1u) << "a backup equal to main is never asked";
        EXPECT_EQ(w.shared.state.last_error, "no reply");
    }
    {
        VirtualWorld w;
        w.end_at = 1;
        w.respond = [](const std::string&, std::int64_t) { return NtpResult::failure("no reply"); };
        w.run("main.example", " \xC2\xA0 ");
        EXPECT_EQ(w.calls.size(), 1u) << "a blank backup is never asked";
    }
}

TEST(SntpTimeService, HistoryOfEightAndTheBestSample) {
    VirtualWorld w;
    w.end_at = 9 * 64 * S - 1;  // nine cycles
    int n = 0;
    // Sample 0 has the smallest delay; the rest tie, told apart by their offset.
    w.respond = [&](const std::string&, std::int64_t now) {
        const int k = n++;
        return sample(now, k == 0 ? 1 * MS : 5 * MS, 0, k);
    };
    w.run("main.example", "");
    ASSERT_EQ(w.calls.size(), 9u);
    const NtpState& after8 = w.calls[8].state;
    EXPECT_EQ(after8.delay_ns, 1 * MS);
    EXPECT_EQ(after8.offset_ns, 0);
    const NtpState& after9 = w.shared.state;
    EXPECT_EQ(after9.delay_ns, 5 * MS) << "the ninth sample pushed out the first";
    EXPECT_EQ(after9.offset_ns, 1) << "the oldest of equal delays";
}

// The poll history the worker publishes: one outcome per cycle, main, backup
// and failures alike, and the statistics the receiver's tooltip shows.
TEST(SntpTimeService, PollHistoryRecordsEachCycle) {
    VirtualWorld w;
    w.query_cost = 1 * S;
    w.end_at = 160 * S;
    int main_calls = 0;
    // Cycles start at 0, 65 (main down, backup answers), 131 (both down),
    // 141 (the retry, main answers); the servers change at 150.
    w.respond = [&](const std::string& server, std::int64_t now) {
        if (server == "main.example") {
            const int k = main_calls++;
            if (k == 0) return sample(now, 2 * MS, 0, 1 * MS);
            if (k == 3) return sample(now, 1 * MS, 0, 2 * MS);
            return NtpResult::failure("no reply");
        }
        if (server == "backup.example")
            return now < 100 * S ? sample(now, 3 * MS, 0, 4 * MS) : NtpResult::failure("timed out");
        return sample(now, 7 * MS, 0, 5 * MS);
    };
    w.at(150 * S, SetServers{"other.example", ""});
    w.run("main.example", "backup.example");

    EXPECT_FALSE(w.waits.front().history) << "nothing polled before the first cycle";
    EXPECT_EQ(w.waits.front().next_poll_at, 0) << "the first cycle is due at once";

    // The wait after the fourth cycle, before the servers change.
    auto before = std::find_if(w.waits.begin(), w.waits.end(), [](const NtpState& st) {
        return st.history && st.history->size() == 4;
    });
    ASSERT_NE(before, w.waits.end());
    const PollHistory& h = *before->history;
    EXPECT_EQ(before->next_poll_at, 206 * S);
    struct Want {
        std::int64_t at;
        const char* server;
        bool on_backup, ok;
        std::int64_t offset, delay;
        const char* error;
    };
    const Want want[] = {
        {1 * S, "main.example", false, true, 1 * MS, 2 * MS, ""},
        {67 * S, "backup.example", true, true, 4 * MS, 3 * MS, ""},
        {133 * S, "main.example", false, false, 0, 0, "no reply; backup backup.example: timed out"},
        {142 * S, "main.example", false, true, 2 * MS, 1 * MS, ""},
    };
    for (std::size_t i = 0; i < std::size(want); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(h[i].at, want[i].at);
        EXPECT_EQ(h[i].server, want[i].server);
        EXPECT_EQ(h[i].on_backup, want[i].on_backup);
        EXPECT_EQ(h[i].ok, want[i].ok);
        EXPECT_EQ(h[i].offset_ns, want[i].offset);
        EXPECT_EQ(h[i].delay_ns, want[i].delay);
        EXPECT_EQ(h[i].error, want[i].error);
        if (want[i].ok) {
            EXPECT_EQ(h[i].stratum, 2);
            EXPECT_EQ(h[i].reference, "192.0.2.7");
        }
    }
    const PollStats st = poll_stats(h);
    EXPECT_EQ(st.ok, 3);
    EXPECT_EQ(st.failed, 1);
    EXPECT_EQ(st.offset_min_ns, 1 * MS);
    EXPECT_EQ(st.offset_max_ns, 4 * MS);
    EXPECT_EQ(st.delay_min_ns, 1 * MS);
    EXPECT_EQ(st.delay_max_ns, 3 * MS);
    // Successive offsets 1, 4, 2 ms: differences 3 and -2, sqrt((9 + 4) / 2) ms.
    EXPECT_NEAR(st.jitter_ns, 2'549'509.757, 0.01);
    EXPECT_EQ(st.last_error, "no reply; backup backup.example: timed out");

    // SetServers starts a new history: the cycle it runs sees none.
    ASSERT_EQ(w.calls.back().server, "other.example");
    EXPECT_FALSE(w.calls.back().state.history);
    const NtpState& end = w.shared.state;
    ASSERT_TRUE(end.history);
    ASSERT_EQ(end.history->size(), 1u);
    EXPECT_EQ(end.history->front().server, "other.example");
    EXPECT_EQ(end.history->front().offset_ns, 5 * MS);
    EXPECT_EQ(end.next_poll_at, 215 * S);
    EXPECT_EQ(poll_stats(*end.history).jitter_ns, 0.0) << "one sample has no jitter";
}

TEST(SntpTimeService, PollHistoryKeepsTheLast64AndTheNextPollTime) {
    VirtualWorld w;
    w.end_at = (8 + 68 * 64) * S + 1;  // seventy cycles: 0, 8, then every 64 s
    int n = 0;
    // Offsets 0, 1, 0, 1 ... ms: every difference is 1 ms, and so is the jitter.
    w.respond = [&](const std::string&, std::int64_t now) { return sample(now, 2 * MS, 0, (n++ % 2) * MS); };
    w.at(3 * S, PollNow{});
    w.run("main.example", "");
    ASSERT_EQ(w.calls.size(), 70u);
    // The PollNow shortened the wait to 8 s after the first cycle's start.
    ASSERT_GE(w.waits.size(), 3u);
    EXPECT_EQ(w.waits[1].next_poll_at, 64 * S);
    EXPECT_EQ(w.waits[2].next_poll_at, 8 * S);
    const PollHistory& h = *w.shared.state.history;
    ASSERT_EQ(h.size(), 64u);
    EXPECT_EQ(h.front().at, w.calls[6].at) << "the six oldest cycles are gone";
    EXPECT_EQ(h.back().at, w.calls[69].at);
    const PollStats st = poll_stats(h);
    EXPECT_EQ(st.ok, 64);
    EXPECT_EQ(st.failed, 0);
    EXPECT_EQ(st.last_error, "");
    EXPECT_NEAR(st.jitter_ns, 1'000'000.0, 1e-6);
}

TEST(SntpTimeService, BestSampleIsCarriedForwardFromItsReception) {
    VirtualWorld w;
    w.end_at = 2 * 64 * S - 1;
    int n = 0;
    // The second sample is worse (larger delay) and 300 ms off: it must not win.
    w.respond = [&](const std::string&, std::int64_t now) {
        return n++ == 0 ? sample(now, 1 * MS) : sample(now, 9 * MS, 300 * MS);
    };
    w.run("main.example", "");
    const ClockAnchor& a = w.shared.state.anchor;
    ASSERT_TRUE(a.anchor_at);
    EXPECT_EQ(a.anchor_time_ns, TRUE0 + *a.anchor_at);
    EXPECT_EQ(a.slew_ns, 0);
}

TEST(SntpTimeService, CorrectedNowSlewsSmallCorrections) {
    const auto no_system_clock = [] {
        ADD_FAILURE() << "the system clock is not read once anchored";
        return std::int64_t(0);
    };
    const std::int64_t T = TRUE0;
    ClockAnchor ahead{10 * S, T, 400 * MS};
    EXPECT_EQ(corrected_now(ahead, 10 * S, no_system_clock), T + 400 * MS);
    EXPECT_EQ(corrected_now(ahead, 12 * S, no_system_clock), T + 2 * S + 300 * MS);
    EXPECT_EQ(corrected_now(ahead, 18 * S, no_system_clock), T + 8 * S);
    EXPECT_EQ(corrected_now(ahead, 60 * S, no_system_clock), T + 50 * S);
    EXPECT_EQ(corrected_now(ahead, 5 * S, no_system_clock), T + 400 * MS) << "before the anchor counts as at it";

    ClockAnchor behind{0, T, -300 * MS};
    EXPECT_EQ(corrected_now(behind, 2 * S, no_system_clock), T + 2 * S - 200 * MS);
    EXPECT_EQ(corrected_now(behind, 6 * S, no_system_clock), T + 6 * S);
    EXPECT_EQ(corrected_now(behind, 7 * S, no_system_clock), T + 7 * S);

    // Without an anchor: the system clock, never before 1970.
    EXPECT_EQ(corrected_now(ClockAnchor{}, 5 * S, [] { return std::int64_t(42); }), 42);
    EXPECT_EQ(corrected_now(ClockAnchor{}, 5 * S, [] { return std::int64_t(-42); }), 0);
    const std::int64_t before = platform::system_time_ns();
    const std::int64_t real = corrected_now(ClockAnchor{}, 0);
    EXPECT_GE(real, before);
    EXPECT_LE(real, platform::system_time_ns());
}

TEST(SntpTimeService, NewSamplesSlewOrStep) {
    struct Case {
        std::int64_t server_error;  // of the second sample against true time
        std::int64_t slew;
    } cases[] = {
        {+300 * MS, -300 * MS},  // true time 300 ms ahead of the display: catch up
        {-400 * MS, +400 * MS},
        {+500 * MS, -500 * MS},
        {+600 * MS, 0},  // too far: step
        {-600 * MS, 0},
    };
    for (const Case& c : cases) {
        VirtualWorld w;
        w.end_at = 64 * S + 1;
        int n = 0;
        w.respond = [&](const std::string&, std::int64_t now) {
            return n++ == 0 ? sample(now, 5 * MS) : sample(now, 1 * MS, c.server_error);
        };
        w.run("main.example", "");
        ASSERT_EQ(w.calls.size(), 2u);
        const ClockAnchor& a = w.shared.state.anchor;
        ASSERT_TRUE(a.anchor_at);
        EXPECT_EQ(*a.anchor_at, 64 * S);
        const std::int64_t target = TRUE0 + 64 * S + c.server_error;
        EXPECT_EQ(a.anchor_time_ns, target);
        EXPECT_EQ(a.slew_ns, c.slew) << c.server_error;
        const auto sys = [] { return std::int64_t(0); };
        if (c.slew != 0) {
            EXPECT_EQ(corrected_now(a, 64 * S, sys), TRUE0 + 64 * S) << "no jump at the new anchor";
        } else {
            EXPECT_EQ(corrected_now(a, 64 * S, sys), target) << "stepped";
        }
        const std::int64_t later = 64 * S + 20 * (c.slew < 0 ? -c.slew : c.slew);
        EXPECT_EQ(corrected_now(a, later, sys), target + (later - 64 * S)) << "caught up";
    }
}

// Samples that tell another time than the anchor, or another offset than the
// best sample, by more than the step limit: the history before them is void,
// so the first good poll afterwards shows true time and the new offset.
TEST(SntpTimeService, ASampleOnAnotherTimelineClearsTheHistory) {
    struct Case {
        const char* what;
        std::int64_t error, offset;  // of the samples after 150 s, which have the larger delay
        std::int64_t shown_error, shown_offset, shown_delay;
    } cases[] = {
        // The clock stood still for 60 s while true time went on.
        {"a sleep the clock did not count", 60 * S, 0, 60 * S, 0, 5 * MS},
        {"a server that stepped back", -2 * S, 0, -2 * S, 0, 5 * MS},
        {"the system clock stepped +1 h", 0, -3600 * S, 0, -3600 * S, 5 * MS},
        {"the system clock stepped -1 h", 0, 3600 * S, 0, 3600 * S, 5 * MS},
        // Within the step limit: the older, better samples stay and win.
        {"jitter", 400 * MS, -400 * MS, 0, 0, 2 * MS},
        {"jitter the other way", -400 * MS, 400 * MS, 0, 0, 2 * MS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VirtualWorld w;
        w.end_at = 200 * S;  // cycles at 0, 64, 128 and 192 s
        w.respond = [&](const std::string&, std::int64_t now) {
            return now < 150 * S ? sample(now, 2 * MS) : sample(now, 5 * MS, c.error, c.offset);
        };
        w.run("main.example", "");
        ASSERT_EQ(w.calls.size(), 4u);
        const NtpState& st = w.shared.state;
        ASSERT_TRUE(st.anchor.anchor_at);
        const std::int64_t shown = corrected_now(st.anchor, 200 * S, [] { return std::int64_t(0); });
        EXPECT_NEAR(double(shown - (TRUE0 + 200 * S + c.shown_error)), 0.0, double(MS));
        EXPECT_EQ(st.offset_ns, c.shown_offset);
        EXPECT_EQ(st.delay_ns, c.shown_delay);
        EXPECT_EQ(st.status, SyncState::Locked);
    }
}

TEST(SntpTimeService, SystemClockStepsAndBackShowEachOffsetAtTheNextPoll) {
    VirtualWorld w;
    w.end_at = 7 * 64 * S - 1;  // cycles at 0, 64 ... 384 s
    int n = 0;
    // Each sample is worse than the one before, so old ones win unless cleared.
    const std::int64_t offsets[] = {0, 0, -3600 * S, -3600 * S, -3600 * S, 0, 0};
    w.respond = [&](const std::string&, std::int64_t now) {
        const int k = n++;
        return sample(now, (2 + k) * MS, 0, offsets[k]);
    };
    w.run("main.example", "");
    ASSERT_EQ(w.calls.size(), 7u);
    for (std::size_t k = 0; k + 1 < w.calls.size(); ++k)
        EXPECT_EQ(w.calls[k + 1].state.offset_ns, offsets[k]) << "after cycle " << k;
    EXPECT_EQ(w.shared.state.offset_ns, 0);
    EXPECT_EQ(w.shared.state.delay_ns, 7 * MS) << "the history restarted at the step back";
}

// After a sleep the worker polls at once, not when the wait it was in ends;
// a growth of the suspended time below a second is not a sleep.
TEST(SntpTimeService, AResumePollsAtOnce) {
    VirtualWorld w;
    w.suspended = 5 * S;
    w.sleeps = {{20 * S, 500 * MS}, {70 * S, 20 * S}};
    w.end_at = 200 * S;
    w.respond = [](const std::string&, std::int64_t now) { return sample(now); };
    w.at(95 * S, PollNow{});  // 5 s after the resume's cycle: kept 8 s from it
    w.run("main.example", "");
    EXPECT_EQ(w.call_times(), (std::vector<std::int64_t>{0, 64 * S, 90 * S, 98 * S, 162 * S}));
}

// Time from a plain backup while the main server is nts:// is a downgrade
// that an attacker who blocks NTS can force: the state says why NTS failed
// for as long as the samples in use come from such a backup.
TEST(SntpTimeService, APlainBackupAfterAFailedNtsMainIsADowngrade) {
    constexpr const char* KE_FAILED = "NTS key exchange failed: certificate not trusted";
    struct Case {
        const char* main;
        const char* backup;
        bool downgrade;
    } cases[] = {
        {"nts://main.example", "backup.example", true},
        {"NTS://main.example:4460", " backup.example ", true},
        {"nts://main.example", "nts://backup.example", false},  // still authenticated
        {"main.example", "backup.example", false},              // nothing was authenticated
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.main + std::string(" / ") + c.backup);
        VirtualWorld w;
        // Main fails at 0 and 64 s and in the cycle that setting the servers
        // again runs at 100 s, and answers at 164 s.
        w.end_at = 200 * S;
        w.respond = [&](const std::string& server, std::int64_t now) {
            if (server != c.main) return sample(now);
            return now == 164 * S ? sample(now) : NtpResult::failure(KE_FAILED);
        };
        w.at(100 * S, SetServers{c.main, c.backup});
        w.run(c.main, c.backup);
        ASSERT_EQ(w.call_times(), (std::vector<std::int64_t>{0, 0, 64 * S, 64 * S, 100 * S, 100 * S, 164 * S}));
        const std::optional<std::string> want = c.downgrade ? std::optional<std::string>(KE_FAILED) : std::nullopt;
        EXPECT_TRUE(w.calls[2].state.on_backup);
        EXPECT_EQ(w.calls[2].state.status, SyncState::Locked);
        EXPECT_EQ(w.calls[2].state.nts_failure, want) << "after the first cycle";
        EXPECT_FALSE(w.calls[4].state.nts_failure) << "new servers start without";
        EXPECT_EQ(w.calls[6].state.nts_failure, want) << "after the new servers' first cycle";
        EXPECT_FALSE(w.shared.state.nts_failure) << "main answered";
    }
}

TEST(SntpTimeService, HoldoverRunsOnTheLastAnchor) {
    VirtualWorld w;
    w.end_at = 64 * S + 1;
    int n = 0;
    w.respond = [&](const std::string&, std::int64_t now) {
        return n++ == 0 ? sample(now) : NtpResult::failure("server clock is not synchronised");
    };
    w.run("main.example", "");
    const NtpState& st = w.shared.state;
    EXPECT_EQ(st.status, SyncState::Holdover);
    EXPECT_EQ(st.last_error, "server clock is not synchronised");
    EXPECT_EQ(st.last_sync, 0);
    ASSERT_TRUE(st.anchor.anchor_at);
    EXPECT_EQ(*st.anchor.anchor_at, 0);
    EXPECT_EQ(st.stratum, 2);
    // The display keeps running on the monotonic clock, whatever the system clock does.
    std::int64_t system_clock = TRUE0;
    const auto sys = [&] { return system_clock; };
    const std::int64_t t1 = corrected_now(st.anchor, 1000 * S, sys);
    system_clock += 3600 * S;
    EXPECT_EQ(corrected_now(st.anchor, 1000 * S, sys), t1);
    EXPECT_EQ(corrected_now(st.anchor, 1001 * S, sys), t1 + S);
    EXPECT_EQ(t1, TRUE0 + 1000 * S);
}

TEST(SntpTimeService, SetServers) {
    VirtualWorld w;
    w.end_at = 300 * S;
    w.query_cost = 1 * S;
    w.respond = [](const std::string& server, std::int64_t now) {
        if (server == "old.example") return now < 2 * S ? sample(now, 1 * MS) : NtpResult::failure("no reply");
        if (server == "same.example") return sample(now, 40 * MS);
        return NtpResult::failure("cannot find new.example");
    };
    // Failures of old.example at 65, 74, 91, 124 s (count reaches 4).
    w.at(150 * S, SetServers{"new.example", ""});
    w.at(150 * S + 1, SetServers{"same.example", ""});  // each SetServers polls on its own
    w.run("old.example", "");

    ASSERT_GE(w.calls.size(), 8u);
    EXPECT_EQ(w.calls[5].server, "new.example");
    EXPECT_EQ(w.calls[5].at, 150 * S);
    const NtpState& at_set = w.calls[5].state;
    EXPECT_EQ(at_set.main_server, "new.example");
    EXPECT_FALSE(at_set.last_error) << "cleared before the new server is asked";
    EXPECT_EQ(at_set.status, SyncState::Holdover) << "status, anchor and last sync stay";
    EXPECT_EQ(at_set.last_sync, 1 * S);
    EXPECT_TRUE(at_set.anchor.anchor_at);

    EXPECT_EQ(w.calls[6].server, "same.example");
    EXPECT_EQ(w.calls[6].state.last_error, std::nullopt);
    // same.example answers; the next poll is 64 s after that cycle ends.
    EXPECT_EQ(w.calls[6].at, 151 * S) << "after the first SetServers' cycle";
    EXPECT_EQ(w.calls[7].at, 152 * S + 64 * S);
    EXPECT_EQ(w.shared.state.status, SyncState::Locked);
    EXPECT_EQ(w.shared.state.active_server, "same.example");
    EXPECT_EQ(w.shared.state.delay_ns, 40 * MS);
}

TEST(SntpTimeService, SetServersDropsWhatTheQueryKeepsBeforeTheNextPoll) {
    VirtualWorld w;
    w.end_at = 200 * S;
    w.respond = [](const std::string&, std::int64_t now) { return sample(now); };
    w.at(30 * S, PollNow{});
    w.at(100 * S, SetServers{"nts://b.example", ""});
    w.at(110 * S, SetServers{"nts://b.example", "nts://c.example"});
    w.run("nts://a.example", "");
    // Polls at 0, 30, 94 s, then one per SetServers; cycles and manual polls keep the keys.
    ASSERT_GE(w.calls.size(), 5u);
    EXPECT_EQ(w.calls[3].at, 100 * S);
    EXPECT_EQ(w.forgets, (std::vector<std::size_t>{3, 4}));
}

TEST(SntpTimeService, SetServersResetsBackoffAndHistory) {
    VirtualWorld w;
    w.end_at = 200 * S;
    w.respond = [](const std::string& server, std::int64_t now) {
        if (server == "a.example") return now == 0 ? sample(now, 1 * MS) : sample(now, 30 * MS);
        return NtpResult::failure("no reply");
    };
    w.at(10 * S, SetServers{"a.example", ""});  // same main: history cleared
    w.at(20 * S, SetServers{"dead.example", ""});
    w.at(21 * S, PollNow{});  // within 8 s of the last start: waits for 28 s
    w.run("a.example", "");
    ASSERT_GE(w.calls.size(), 5u);
    EXPECT_EQ(w.calls[2].state.delay_ns, 30 * MS) << "the older 1 ms sample was dropped";
    EXPECT_EQ(w.calls[2].at, 20 * S);
    EXPECT_EQ(w.calls[3].at, 28 * S) << "first failure waits 8 s: the manual poll comes at the same moment";
    EXPECT_EQ(w.calls[4].at, 28 * S + 16 * S);
}

TEST(SntpTimeService, PollNowCountsFromTheStartOfTheLastCycle) {
    // Each query takes 3 s. Counted from the end of a cycle instead, the first
    // PollNow would poll at 11 s and the second at 19 s.
    VirtualWorld w;
    w.query_cost = 3 * S;
    w.end_at = 90 * S;
    w.respond = [](const std::string&, std::int64_t now) { return sample(now); };
    w.at(5 * S, PollNow{});   // 5 s after the start at 0: waits for 8 s
    w.at(17 * S, PollNow{});  // 9 s after the start at 8, 6 s after its end: at once
    w.run("main.example", "");
    EXPECT_EQ(w.call_times(), (std::vector<std::int64_t>{0, 8 * S, 17 * S, 20 * S + 64 * S}));
}

TEST(SntpTimeService, SuccessAndSetServersResetTheFailureCount) {
    struct Case {
        const char* name;
        std::vector<bool> answers;  // per call: true for a sample
        std::vector<std::pair<std::int64_t, NtpMessage>> script;
        std::vector<std::int64_t> call_times;
    };
    const Case cases[] = {
        // Failure (wait 8), success (wait 64), failure: waits 8 again, not 16.
        {"success", {false, true, false, false}, {}, {0, 8 * S, 72 * S, 80 * S}},
        // Two failures (waits 8, 16), then new servers: their failure waits 8, not 32.
        {"SetServers",
         {false, false, false, false},
         {{10 * S, SetServers{"main.example", ""}}},
         {0, 8 * S, 10 * S, 18 * S}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualWorld w;
        w.end_at = c.call_times.back() + 1;
        for (const auto& [t, m] : c.script) w.at(t, m);
        std::size_t n = 0;
        w.respond = [&](const std::string&, std::int64_t now) {
            const bool ok = n < c.answers.size() && c.answers[n];
            ++n;
            return ok ? sample(now) : NtpResult::failure("no reply");
        };
        w.run("main.example", "");
        EXPECT_EQ(w.call_times(), c.call_times);
    }
}

TEST(SntpTimeService, ChannelIsFirstInFirstOut) {
    Channel ch;
    std::int64_t now = 0;
    const std::function<std::int64_t()> clock = [&] { return now; };
    ch.push(SetServers{"a", "b"});
    ch.push(PollNow{});
    ch.push(SetServers{"c", ""});
    Wake w1 = ch.receive_until(0, clock);
    Wake w2 = ch.receive_until(0, clock);
    Wake w3 = ch.receive_until(0, clock);
    ASSERT_TRUE(std::holds_alternative<NtpMessage>(w1));
    EXPECT_EQ(std::get<SetServers>(std::get<NtpMessage>(w1)).main, "a");
    EXPECT_TRUE(std::holds_alternative<PollNow>(std::get<NtpMessage>(w2)));
    EXPECT_EQ(std::get<SetServers>(std::get<NtpMessage>(w3)).main, "c");
    EXPECT_TRUE(std::holds_alternative<TimedOut>(ch.receive_until(0, clock)));

    // A real wait runs to its deadline on the monotonic clock.
    const std::function<std::int64_t()> mono = [] { return platform::monotonic_ns(); };
    const std::int64_t start = platform::monotonic_ns();
    EXPECT_TRUE(std::holds_alternative<TimedOut>(ch.receive_until(start + 30 * MS, mono)));
    EXPECT_GE(platform::monotonic_ns(), start + 30 * MS);

    ch.close_sender();
    EXPECT_TRUE(std::holds_alternative<SenderGone>(ch.receive_until(start + 60 * S, mono)));
    ch.close_receiver();
    EXPECT_FALSE(ch.push(PollNow{})) << "nobody left to receive";
}

// The real thread, with a fake query: start, messages, snapshots from this
// thread while the worker writes, and the end when the handle goes.
TEST(SntpWorkerThread, RunsAndEndsWithTheHandle) {
    auto ended = std::make_shared<std::promise<void>>();
    std::future<void> ended_f = ended->get_future();
    std::mutex seen_mutex;
    std::vector<std::string> seen_servers;
    std::string thread_name;

    TimeServiceSeams seams;
    seams.query = [&](std::string_view server, std::chrono::nanoseconds) {
        {
            std::lock_guard lock(seen_mutex);
            seen_servers.emplace_back(server);
            thread_name = platform::current_thread_name();
        }
        if (server == "dead.example") return NtpResult::failure("no reply");
        return sample(platform::monotonic_ns(), 1 * MS, -TRUE0 + 1'700'000'000 * S);
    };
    seams.on_exit = [ended] { ended->set_value(); };

    auto wait_for = [](const NtpHandle& h, auto pred) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            if (pred(snapshot(h))) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    };

    {
        NtpHandle h = start_time_service("main.example", "", seams);
        const NtpState first = snapshot(h);
        EXPECT_EQ(first.main_server, "main.example");
        EXPECT_EQ(first.active_server, "main.example");
        ASSERT_TRUE(wait_for(h, [](const NtpState& s) { return s.status == SyncState::Locked; }));

        h.send(SetServers{"dead.example", ""});
        ASSERT_TRUE(wait_for(h, [](const NtpState& s) { return s.status == SyncState::Holdover; }));
        const NtpState st = snapshot(h);
        EXPECT_EQ(st.main_server, "dead.example");
        EXPECT_EQ(st.last_error, "no reply");
        for (int i = 0; i < 50; ++i) h.send(PollNow{});
        for (int i = 0; i < 20; ++i) {
            h.send(SetServers{i % 2 ? "main.example" : "dead.example", ""});
            (void)corrected_now(snapshot(h).anchor, platform::monotonic_ns());
        }
        // Every SetServers polls once, in order.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            {
                std::lock_guard lock(seen_mutex);
                if (seen_servers.size() >= 22 || std::chrono::steady_clock::now() > end) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(wait_for(h, [](const NtpState& s) { return s.status == SyncState::Locked; }));
        NtpHandle moved = std::move(h);
        h.send(PollNow{});  // a moved-from handle ignores sends
        EXPECT_EQ(ended_f.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    }
    ASSERT_EQ(ended_f.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the worker ends once the handle is gone";
    std::lock_guard lock(seen_mutex);
    EXPECT_EQ(thread_name, "ntp");
    EXPECT_EQ(seen_servers.front(), "main.example");
    ASSERT_GE(seen_servers.size(), 22u);
    EXPECT_EQ(seen_servers.back(), "main.example");
}

TEST(SntpWorkerThread, ThreadStartFailureIsFatal) {
    TimeServiceSeams seams;
    seams.query = [](std::string_view, std::chrono::nanoseconds) { return NtpResult::failure("unused"); };
    seams.spawn = [](std::function<void()>) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    try {
        (void)start_time_service("main.example", "", seams);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("start NTP thread", 0), 0u) << e.what();
    }
}

}  // namespace
}  // namespace hr
