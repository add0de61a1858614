/*
 * Tests the rack's app logic without a window: clock list actions and their effect on the zone
 * editor, the window size fit, and the debounced autosave with its retry rules. The helpers build
 * Settings with next_id fixed at 100 and clocks whose zone spells their id, so a lost or mixed-up
 * field shows at once. The autosave tests pass explicit nanosecond timestamps and a recording or
 * failing SaveFn to autosave and save_if_changed. They then check the written copies and
 * SaveState's saved, dirty_since and failed fields.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/frame_logic.h"

namespace hr {
namespace {

// The zone is derived from the id (id 7 gets "Zone/7"), so the check at the end of the table test
// can tell whether each clock's fields travelled with it.
ClockCfg clock(std::uint64_t id) {
    ClockCfg c;
    c.id = id;
    c.zone = "Zone/" + std::to_string(id);
    return c;
}

// next_id is set to 100 so the table test can check that no action changes it.
Settings rack(std::initializer_list<std::uint64_t> ids) {
    Settings s;
    s.server = "127.0.0.1";
    s.next_id = 100;
    for (auto id : ids) s.clocks.push_back(clock(id));
    return s;
}

// Flattens the clock list to its ids in order, which is what the table cases compare.
std::vector<std::uint64_t> ids(const Settings& s) {
    std::vector<std::uint64_t> out;
    for (const auto& c : s.clocks) out.push_back(c.id);
    return out;
}

// before and editor_before set up the rack and the open editor; after, editor_after and resize are
// what apply_clock_action must leave and return.
struct ActionCase {
    const char* name;
    std::vector<std::uint64_t> before;
    std::optional<std::uint64_t> editor_before;
    ClockAction action;
    std::vector<std::uint64_t> after;
    std::optional<std::uint64_t> editor_after;
    bool resize;
};

// From the cases: a move at a boundary or past the end changes nothing, removing the only clock is
// refused, and only a removal that happens asks for a resize.
TEST(ApplyClockAction, Table) {
    const std::vector<ActionCase> cases = {
        {"up moves clock", {1, 2, 3}, std::nullopt, MoveUp{2}, {1, 3, 2}, std::nullopt, false},
        {"up on first does nothing", {1, 2, 3}, std::nullopt, MoveUp{0}, {1, 2, 3}, std::nullopt, false},
        {"up past end does nothing", {1, 2}, std::nullopt, MoveUp{5}, {1, 2}, std::nullopt, false},
        {"down moves clock", {1, 2, 3}, std::nullopt, MoveDown{0}, {2, 1, 3}, std::nullopt, false},
        {"down on last does nothing", {1, 2, 3}, std::nullopt, MoveDown{2}, {1, 2, 3}, std::nullopt, false},
        {"move keeps editor", {1, 2}, 2, MoveDown{0}, {2, 1}, 2, false},
        {"remove middle", {1, 2, 3}, std::nullopt, Remove{1}, {1, 3}, std::nullopt, true},
        {"remove only clock does nothing", {7}, 7, Remove{0}, {7}, 7, false},
        {"remove closes its editor", {1, 2}, 2, Remove{1}, {1}, std::nullopt, true},
        {"remove keeps other editor", {1, 2}, 1, Remove{1}, {1}, 1, true},
        {"remove past end does nothing", {1, 2}, 1, Remove{2}, {1, 2}, 1, false},
        {"change zone opens editor", {1, 2}, std::nullopt, ChangeZone{2}, {1, 2}, 2, false},
        {"change zone replaces editor", {1, 2}, 1, ChangeZone{2}, {1, 2}, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from an empty rack and pushing c.before makes the list exactly the case's, with
        // next_id still 100.
        Settings s = rack({});
        for (auto id : c.before) s.clocks.push_back(clock(id));
        std::optional<ZoneEditor> editor;
        if (c.editor_before) {
            // The search is set to "old search" with focus off, so a fresh editor from ChangeZone
            // (empty search, focus on) can be told apart from a kept one.
            editor = open_zone_editor(*c.editor_before);
            editor->search = "old search";
            editor->focus_search = false;
        }
        const bool resize = apply_clock_action(c.action, s, editor);
        EXPECT_EQ(ids(s), c.after);
        EXPECT_EQ(resize, c.resize);
        EXPECT_EQ(s.next_id, 100u) << "ids are never reused or handed out here";
        // ASSERT ends the test when presence differs, before c.editor_after is dereferenced below.
        ASSERT_EQ(editor.has_value(), c.editor_after.has_value());
        if (editor) {
            EXPECT_EQ(editor->clock_id, *c.editor_after);
            if (std::holds_alternative<ChangeZone>(c.action)) {
                EXPECT_EQ(editor->search, "");
                EXPECT_TRUE(editor->focus_search);
            } else {
                EXPECT_EQ(editor->search, "old search");
            }
        }
        // Every clock keeps its own fields through a move.
        for (const auto& k : s.clocks) EXPECT_EQ(k.zone, "Zone/" + std::to_string(k.id));
    }
}

// From these cases: height is 64 plus 132 per clock plus any notice, capped at monitor height
// minus 90 and never under 196; width falls back to 1040 and is raised to at least 860.
TEST(FitSize, WidthAndHeight) {
    using V = gfx::Vec2;
    // Unknown sizes: the fallback width, no height cap.
    EXPECT_EQ(fit_size(1, std::nullopt, std::nullopt), (V{1040, 196}));
    // 12 clocks with no monitor: 64 + 1584 = 1648, left uncapped.
    EXPECT_EQ(fit_size(12, std::nullopt, std::nullopt), (V{1040, 64 + 132 * 12}));
    // A window the user widened keeps its width; a narrow report is raised to the minimum.
    EXPECT_EQ(fit_size(2, V{1500, 300}, std::nullopt), (V{1500, 328}));
    // The reported width of 700 is below the minimum, so it becomes 860.
    EXPECT_EQ(fit_size(2, V{700, 300}, std::nullopt), (V{860, 328}));
    // The monitor caps the height at its height minus 90.
    EXPECT_EQ(fit_size(12, V{1040, 196}, V{1920, 1080}), (V{1040, 990}));
    // 7 clocks: 64 + 924 = 988, just under the cap of 1080 - 90 = 990.
    EXPECT_EQ(fit_size(7, V{1040, 196}, V{1920, 1080}), (V{1040, 988}));
    EXPECT_EQ(fit_size(3, std::nullopt, V{1920, 1080}), (V{1040, 460}));
    // Never below the window's minimum height, even on a tiny monitor.
    EXPECT_EQ(fit_size(3, std::nullopt, V{800, 200}), (V{1040, 196}));
    // A notice line adds its height, within the same cap.
    EXPECT_EQ(fit_size(2, V{1040, 300}, std::nullopt, 22), (V{1040, 64 + 22 + 132 * 2}));
    // 12 clocks plus a 22 notice want 1670; the same cap of 990 applies.
    EXPECT_EQ(fit_size(12, V{1040, 196}, V{1920, 1080}, 22), (V{1040, 990}));
}

// Keeps a copy of every Settings it is handed and reports success; the lambda captures this, so
// the recorder must outlive every SaveFn it gives out.
struct SaveRecorder {
    std::vector<Settings> writes;
    SaveFn fn() {
        return [this](const Settings& s) {
            writes.push_back(s);
            return true;
        };
    }
};

TEST(Autosave, WaitsStrictlyMoreThanTheDelay) {
    SaveRecorder rec;
    Settings live = rack({1});
    // The saved record starts equal to live, with both optional fields empty.
    SaveState st{live, std::nullopt, std::nullopt};
    const std::int64_t t0 = 5'000'000'000;

    // At exactly the 800 ms delay nothing is written; one nanosecond later the write happens.
    EXPECT_FALSE(autosave(st, live, t0, rec.fn()));
    EXPECT_FALSE(st.dirty_since) << "clean record starts no timer";

    live.clocks[0].hour24 = false;
    EXPECT_FALSE(autosave(st, live, t0, rec.fn()));
    EXPECT_EQ(st.dirty_since, t0);
    EXPECT_FALSE(autosave(st, live, t0 + 800'000'000, rec.fn()));
    EXPECT_TRUE(rec.writes.empty());
    EXPECT_TRUE(autosave(st, live, t0 + 800'000'001, rec.fn()));
    ASSERT_EQ(rec.writes.size(), 1u);
    EXPECT_EQ(rec.writes[0], live);
    EXPECT_EQ(st.saved, live);
    EXPECT_FALSE(st.dirty_since);
    // After a successful write the state is clean again, so a much later frame writes nothing.
    EXPECT_FALSE(autosave(st, live, t0 + 9'000'000'000, rec.fn()));
    EXPECT_EQ(rec.writes.size(), 1u);
}

// Edits land at 0, 100, …, 1400 ms, each followed by autosave at the same time. The 900 ms frame
// is the first more than 800 ms after the first edit, so it writes 10 x's. The 1000 ms edit
// restarts the timer, and 1400 ms is only 400 ms later.
TEST(Autosave, BurstOfEditsIsWrittenOnceFromItsFirstChange) {
    SaveRecorder rec;
    Settings live = rack({1});
    SaveState st{live, std::nullopt, std::nullopt};
    std::int64_t t = 0;
    // Typing a label: one edit every 100 ms for 1.5 s.
    for (int i = 0; i < 15; ++i) {
        live.clocks[0].label += "x";
        autosave(st, live, t, rec.fn());
        t += 100'000'000;
    }
    // The first write came at the first frame more than 0.8 s after the first edit.
    ASSERT_EQ(rec.writes.size(), 1u);
    EXPECT_EQ(rec.writes[0].clocks[0].label, std::string(10, 'x')) << "edits up to the 0.9 s frame";
    // The rest is pending from the edit after that save.
    EXPECT_EQ(st.dirty_since, 1'000'000'000);
    // 2500 ms is 1500 ms after the pending edit, past the delay, so the rest is written.
    autosave(st, live, t + 1'000'000'000, rec.fn());
    ASSERT_EQ(rec.writes.size(), 2u);
    EXPECT_EQ(rec.writes[1], live);
}

// Reverting hour24 at 500 ms makes live equal saved again, yet dirty_since stays 0. The colour
// change is therefore written at 800 ms + 1 ns, timed from the first edit.
TEST(Autosave, RevertedEditKeepsItsTimer) {
    SaveRecorder rec;
    Settings live = rack({1});
    SaveState st{live, std::nullopt, std::nullopt};
    live.clocks[0].hour24 = false;
    autosave(st, live, 0, rec.fn());
    live.clocks[0].hour24 = true;
    autosave(st, live, 500'000'000, rec.fn());
    EXPECT_EQ(st.dirty_since, 0);
    live.clocks[0].colour = {1, 2, 3};
    EXPECT_TRUE(autosave(st, live, 800'000'001, rec.fn()));
    EXPECT_EQ(rec.writes.size(), 1u);
}

// A failed save stays a change: tried again at the next change, when the file
// has news, and at close; never counted as saved.
TEST(Autosave, FailedWriteStaysAChangeAndIsRetriedAtTheRightTimes) {
    int calls = 0;
    bool works = false;
    const SaveFn save = [&](const Settings&) {
        ++calls;
        return works;
    };
    const Settings clean = rack({1});
    Settings live = clean;
    SaveState st{live, std::nullopt, std::nullopt};
    live.server = "127.0.0.2";
    autosave(st, live, 0, save);
    // The write is tried and fails, yet autosave returns true, so the result means a write was
    // tried, not that it succeeded.
    EXPECT_TRUE(autosave(st, live, 900'000'000, save));
    autosave(st, live, 5'000'000'000, save);
    EXPECT_EQ(calls, 1) << "the same content is not hammered at the disk";
    EXPECT_EQ(st.saved, clean);

    // The next change: tried again after the delay.
    live.server = "127.0.0.3";
    // A new change starts a fresh delay: no call at 6.0 s, one at 6.9 s.
    autosave(st, live, 6'000'000'000, save);
    EXPECT_EQ(calls, 1);
    autosave(st, live, 6'900'000'000, save);
    EXPECT_EQ(calls, 2);

    // News from the file: tried again, and this time it goes through.
    works = true;
    // After retry the same content is tried again only once the delay has passed: the 7.0 s frame
    // makes no call and the 7.9 s frame does.
    st.retry();
    autosave(st, live, 7'000'000'000, save);
    autosave(st, live, 7'900'000'000, save);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(st.saved, live);
    EXPECT_FALSE(st.failed);

    // At close, a failed change is tried whatever happened before.
    works = false;
    live.server = "127.0.0.4";
    autosave(st, live, 8'000'000'000, save);
    autosave(st, live, 8'900'000'000, save);
    EXPECT_EQ(calls, 4);
    // save_if_changed tries again even though the autosave at 8.9 s just failed with the same
    // content.
    EXPECT_TRUE(save_if_changed(st, live, save));
    EXPECT_EQ(calls, 5);
}

TEST(SaveIfChanged, WritesRecentEditAtClose) {
    SaveRecorder rec;
    Settings live = rack({1});
    SaveState st{live, std::nullopt, std::nullopt};
    // Nothing differs from the saved record, so no write is made and the result is false.
    EXPECT_FALSE(save_if_changed(st, live, rec.fn()));
    EXPECT_TRUE(rec.writes.empty());
    live.clocks[0].style = Style::Nixie;
    autosave(st, live, 0, rec.fn());
    // Only 300 ms have passed, so the edit is still pending when save_if_changed runs.
    autosave(st, live, 300'000'000, rec.fn());
    EXPECT_TRUE(rec.writes.empty());
    EXPECT_TRUE(save_if_changed(st, live, rec.fn()));
    ASSERT_EQ(rec.writes.size(), 1u);
    EXPECT_EQ(rec.writes[0].clocks[0].style, Style::Nixie);
}

}  // namespace
}  // namespace hr
