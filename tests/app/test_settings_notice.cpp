/*
 * Tests SettingsNotice, which shows one line of text built from the settings file's status and
 * from the outcome of saves. Events arrive through file_status, save_done (nullopt on success, an
 * error text on failure), unsaved and dismiss. After each event, text() gives the line and shown()
 * must be true exactly when that line is non-empty. Each case replays a list of events on a fresh
 * notice and checks both after every step.
 */
#include "app/settings_notice.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace hr {
namespace {

using K = FileStatus::Kind;

// Every status names the same path. kept_as says where a rejected file has already been kept, and
// keep_as says where it will be kept before the next save.
FileStatus status(K kind, std::string reason = {}, bool at_start = false, std::string kept_as = {},
                  std::string keep_as = {}) {
    FileStatus s;
    s.kind = kind;
    s.path = "/cfg/settings.json";
    s.reason = std::move(reason);
    s.at_start = at_start;
    s.kept_as = std::move(kept_as);
    s.keep_as = std::move(keep_as);
    return s;
}

// One event for the notice, then the line it should show.
struct Step {
    // Saved_all stands for a successful save followed by unsaved(false).
    enum Kind { File, Saved, Failed, Unsaved, Saved_all, Dismiss } kind;
    FileStatus file;       // for File
    std::string error;     // for Failed
    std::string expected;  // the line after the event; empty: none
};

const std::string REASON = "line 2, column 5: \"zone\" must be a text";
// The AT_START statuses expect the "showing the defaults" wording, and the LATER ones expect the
// "rack stays as it was" wording. The KEPT ones, with kept_as set, expect the past-tense line.
const FileStatus REJECTED_AT_START = status(K::rejected, REASON, true, "", "/cfg/settings.json.rejected");
const FileStatus KEPT_AT_START = status(K::rejected, REASON, true, "/cfg/settings.json.rejected");
const FileStatus REJECTED_LATER = status(K::rejected, REASON, false, "", "/cfg/settings.json.rejected.2");
const FileStatus KEPT_LATER = status(K::rejected, REASON, false, "/cfg/settings.json.rejected.2");
const FileStatus UNREADABLE_AT_START = status(K::unreadable, "permission denied", true);
const FileStatus UNREADABLE = status(K::unreadable, "permission denied");
const FileStatus READ_ONLY = status(K::read_only, "read-only");
const FileStatus FINE = status(K::fine);

const std::string WILL_KEEP =
    "Settings file /cfg/settings.json could not be read (" + REASON +
    "): showing the defaults. It will be kept as /cfg/settings.json.rejected before your first change is saved.";
const std::string KEPT =
    "Settings file /cfg/settings.json could not be read (" + REASON + "). It was kept as /cfg/settings.json.rejected.";
const std::string CHANGED = "Settings file /cfg/settings.json was changed and could not be read (" + REASON +
                            "): the rack stays as it was. It will be kept as /cfg/settings.json.rejected.2 before "
                            "your next change is saved.";
const std::string CHANGED_KEPT = "Settings file /cfg/settings.json was changed and could not be read (" + REASON +
                                 "). It was kept as /cfg/settings.json.rejected.2.";
const std::string NO_READ_START =
    "Settings file /cfg/settings.json cannot be read (permission denied): showing the defaults. It is not replaced "
    "while it cannot be read.";
const std::string NO_READ =
    "Settings file /cfg/settings.json cannot be read (permission denied). It is not replaced while it cannot be read.";
const std::string NO_READ_UNSAVED =
    "Settings file /cfg/settings.json cannot be read (permission denied): your changes are not saved. They will be, "
    "once it can be read.";
const std::string RO_UNSAVED = "Settings file /cfg/settings.json is read-only: your changes are not saved.";
// DENIED and FULL are the error texts passed to save_done for a failed save.
const std::string DENIED = "cannot write /cfg/settings.1-0000000000000001.tmp: permission denied";
const std::string FULL = "cannot write /cfg/settings.1-0000000000000002.tmp: no space left on device";

TEST(SettingsNotice, FollowsTheFileAndTheSaves) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // A save failure takes over the line, and dismissing it falls back to the file's notice. A
    // success does not end a rejected-file notice until the file is reported kept. While the file
    // is unreadable, its notice outranks a failed save, which shows once the file is fine again. A
    // dismissed unreadable notice stays hidden until the file has been fine in between. A
    // read-only file says nothing until a change cannot be saved.
    const Case cases[] = {
        {"nothing to say", {{Step::Saved, {}, "", ""}}},
        {"a rejected file, then the save that keeps it",
         {{Step::File, REJECTED_AT_START, "", WILL_KEEP},
          {Step::File, KEPT_AT_START, "", KEPT},
          {Step::Dismiss, {}, "", ""},
          {Step::Saved, {}, "", ""}}},
        {"a failed save comes first; the file is not kept yet",
         {{Step::File, REJECTED_AT_START, "", WILL_KEEP},
          {Step::Failed, {}, DENIED, "Settings not saved: " + DENIED},
          {Step::Dismiss, {}, "", WILL_KEEP},
          {Step::Saved, {}, "", WILL_KEEP},
          {Step::File, KEPT_AT_START, "", KEPT}}},
        {"a failure dismissed comes back when a save fails again",
         {{Step::Failed, {}, DENIED, "Settings not saved: " + DENIED},
          {Step::Dismiss, {}, "", ""},
          {Step::Failed, {}, DENIED, "Settings not saved: " + DENIED},
          {Step::Failed, {}, FULL, "Settings not saved: " + FULL},
          {Step::Saved, {}, "", ""}}},
        {"changed by hand while running, kept at the next save, then fixed by hand",
         {{Step::File, REJECTED_LATER, "", CHANGED},
          {Step::File, KEPT_LATER, "", CHANGED_KEPT},
          {Step::File, FINE, "", ""}}},
        {"fixed by hand after a rejected start: the notice goes",
         {{Step::File, REJECTED_AT_START, "", WILL_KEEP}, {Step::File, FINE, "", ""}}},
        {"unreadable at start, a change, readable again",
         {{Step::File, UNREADABLE_AT_START, "", NO_READ_START},
          {Step::Unsaved, {}, "", NO_READ_UNSAVED},
          {Step::Failed, {}, "cannot read /cfg/settings.json (permission denied), so it is not replaced",
           NO_READ_UNSAVED},
          {Step::File, FINE, "", "Settings not saved: cannot read /cfg/settings.json (permission denied), so it is "
                                 "not replaced"},
          {Step::Saved_all, {}, "", ""}}},
        {"unreadable while running, dismissed, then told again when it goes bad again",
         {{Step::File, UNREADABLE, "", NO_READ},
          {Step::Dismiss, {}, "", ""},
          {Step::File, UNREADABLE, "", ""},
          {Step::File, FINE, "", ""},
          {Step::File, UNREADABLE, "", NO_READ}}},
        {"read-only: told only when a change cannot be saved",
         {{Step::File, READ_ONLY, "", ""}, {Step::Unsaved, {}, "", RO_UNSAVED}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh notice per case, so no state carries over between cases.
        SettingsNotice notice;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            switch (s.kind) {
                case Step::File: notice.file_status(s.file); break;
                case Step::Saved: notice.save_done(std::nullopt); break;
                case Step::Saved_all:
                    notice.save_done(std::nullopt);
                    notice.unsaved(false);
                    break;
                case Step::Failed: notice.save_done(s.error); break;
                case Step::Unsaved: notice.unsaved(true); break;
                case Step::Dismiss: notice.dismiss(); break;
            }
            // The step index in the message tells which event in the case went wrong.
            EXPECT_EQ(notice.text(), s.expected) << "step " << i;
            EXPECT_EQ(notice.shown(), !s.expected.empty()) << "step " << i;
        }
    }
}

}  // namespace
}  // namespace hr
