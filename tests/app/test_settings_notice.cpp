#include "app/settings_notice.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace hr {
namespace {

// One event for the notice, then the line it should show.
struct Step {
    enum Kind { Rejected, Saved, Failed, Dismiss } kind;
    std::string error;     // for Failed
    std::string expected;  // the line after the event; empty: none
};

constexpr const char* WILL_KEEP =
    "Settings file /cfg/settings.json could not be read (line 2, column 5: \"zone\" must be a text): showing the "
    "defaults. It will be kept as /cfg/settings.json.rejected before your first change is saved.";
constexpr const char* KEPT =
    "Settings file /cfg/settings.json could not be read (line 2, column 5: \"zone\" must be a text). It was kept "
    "as /cfg/settings.json.rejected.";
constexpr const char* DENIED = "cannot write /cfg/settings.tmp: permission denied";
constexpr const char* FULL = "cannot write /cfg/settings.tmp: no space left on device";

TEST(SettingsNotice, TellsOneThingAtATime) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"nothing to say", {{Step::Saved, "", ""}}},
        {"a rejected file, then the save that keeps it",
         {{Step::Rejected, "", WILL_KEEP},
          {Step::Saved, "", KEPT},
          {Step::Dismiss, "", ""},
          {Step::Saved, "", ""}}},
        {"dismissed before the first save stays away",
         {{Step::Rejected, "", WILL_KEEP}, {Step::Dismiss, "", ""}, {Step::Saved, "", ""}}},
        {"a failed save comes first; the file is not kept yet",
         {{Step::Rejected, "", WILL_KEEP},
          {Step::Failed, DENIED, std::string("Settings not saved: ") + DENIED},
          {Step::Dismiss, "", WILL_KEEP},
          {Step::Failed, DENIED, WILL_KEEP},
          {Step::Saved, "", KEPT}}},
        {"each kind of failure is told once",
         {{Step::Failed, DENIED, std::string("Settings not saved: ") + DENIED},
          {Step::Failed, DENIED, std::string("Settings not saved: ") + DENIED},
          {Step::Dismiss, "", ""},
          {Step::Failed, DENIED, ""},
          {Step::Failed, FULL, std::string("Settings not saved: ") + FULL},
          {Step::Dismiss, "", ""},
          {Step::Failed, FULL, ""},
          {Step::Failed, DENIED, ""}}},
        {"a save that goes through takes the failure away",
         {{Step::Failed, FULL, std::string("Settings not saved: ") + FULL},
          {Step::Saved, "", ""},
          {Step::Failed, DENIED, std::string("Settings not saved: ") + DENIED},
          {Step::Failed, FULL, std::string("Settings not saved: ") + FULL}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsNotice notice;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            switch (s.kind) {
                case Step::Rejected:
                    notice.file_rejected("/cfg/settings.json", "line 2, column 5: \"zone\" must be a text");
                    break;
                case Step::Saved: notice.save_done(std::nullopt); break;
                case Step::Failed: notice.save_done(s.error); break;
                case Step::Dismiss: notice.dismiss(); break;
            }
            EXPECT_EQ(notice.text(), s.expected) << "step " << i;
            EXPECT_EQ(notice.shown(), !s.expected.empty()) << "step " << i;
        }
    }
}

}  // namespace
}  // namespace hr
