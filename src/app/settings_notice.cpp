#include "app/settings_notice.h"

#include <utility>

namespace hr {

void SettingsNotice::file_rejected(std::string path, std::string reason) {
    rejected_ = Rejected{std::move(path), std::move(reason)};
}

void SettingsNotice::save_done(const SaveError& error) {
    if (!error) {
        // The store keeps a rejected file with the first save that goes through.
        if (rejected_) rejected_->kept = true;
        save_error_.reset();
        return;
    }
    // Each kind of failure is told once: an autosave would repeat it at every change.
    if (dismissed_errors_.count(*error)) {
        save_error_.reset();
    } else {
        save_error_ = error;
    }
}

void SettingsNotice::dismiss() {
    if (save_error_) {
        dismissed_errors_.insert(*save_error_);
        save_error_.reset();
    } else if (rejected_) {
        rejected_->dismissed = true;
    }
}

std::string SettingsNotice::text() const {
    if (save_error_) return "Settings not saved: " + *save_error_;
    if (!rejected_ || rejected_->dismissed) return {};
    const std::string file = "Settings file " + rejected_->path + " could not be read (" + rejected_->reason + ")";
    const std::string copy = rejected_path(rejected_->path);
    // True at each moment: the copy is made just before the first save.
    if (rejected_->kept) return file + ". It was kept as " + copy + ".";
    return file + ": showing the defaults. It will be kept as " + copy + " before your first change is saved.";
}

}  // namespace hr
