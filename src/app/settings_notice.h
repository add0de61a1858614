#pragma once
// What the rack tells about its settings file, one line at a time: that the
// file cannot be read, may not be written or was rejected, where rejected
// bytes are kept, or that a save failed. No GUI.
#include <optional>
#include <string>

#include "settings/settings_keeper.h"

namespace hr {

class SettingsNotice {
public:
    // What the keeper knows of the file, after every load, look and save.
    void file_status(const FileStatus& status);
    // The outcome of every save: nothing when it was written. A failure
    // shows again, even one dismissed before.
    void save_done(const std::optional<std::string>& error);
    // Whether the rack holds changes that are not in the file; asked only
    // while the file keeps saves out, the one time the line tells of them.
    void unsaved(bool unsaved) { unsaved_ = unsaved; }
    bool keeps_saves_out() const {
        return file_.kind == FileStatus::Kind::unreadable || file_.kind == FileStatus::Kind::read_only;
    }
    // The close button: the line now shown goes, until there is news; a
    // failed save's line makes way for what else there is to tell.
    void dismiss();

    // The line to show, or empty when there is nothing to say. The file's
    // trouble comes first when it keeps saves out; then a failed save; then a
    // rejected file.
    std::string text() const;
    bool shown() const { return !text().empty(); }

private:
    std::string text_now() const;

    FileStatus file_;
    std::optional<std::string> save_error_;  // the last save's
    bool unsaved_ = false;
    std::string dismissed_;  // the line the user closed
};

}  // namespace hr
