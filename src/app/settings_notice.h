#pragma once
// What the rack tells about its settings file, one line at a time: that the
// file could not be read and where its bytes go, or that a save failed. No GUI.
#include <optional>
#include <set>
#include <string>

#include "settings/settings_store.h"

namespace hr {

class SettingsNotice {
public:
    // The file was there at start but could not be used.
    void file_rejected(std::string path, std::string reason);
    // The outcome of every save: nothing when it was written.
    void save_done(const SaveError& error);
    // The close button: the line now shown goes. A save error of the same
    // text is not shown again.
    void dismiss();

    // The line to show, or empty when there is nothing to say. A failed save
    // comes before the rejected file.
    std::string text() const;
    bool shown() const { return save_error_.has_value() || (rejected_ && !rejected_->dismissed); }

private:
    struct Rejected {
        std::string path;
        std::string reason;
        bool kept = false;  // a save went through, so its bytes are beside it
        bool dismissed = false;
    };
    std::optional<Rejected> rejected_;
    SaveError save_error_;  // the last save's, while not dismissed
    std::set<std::string> dismissed_errors_;
};

}  // namespace hr
