/*
 * Keeps the latest file status, save outcome and unsaved flag, and builds from them the one line
 * the rack shows about its settings. text_now composes that line afresh on every call. text hides
 * it only while it is word for word the line last dismissed, so a dismissal lasts until the
 * wording changes.
 */
#include "app/settings_notice.h"

namespace hr {

void SettingsNotice::file_status(const FileStatus& status) {
    // A different status is news: the dismissed line is forgotten, so the new line shows even when
    // its words match the old one.
    if (status != file_) dismissed_.clear();
    file_ = status;
}

void SettingsNotice::save_done(const std::optional<std::string>& error) {
    save_error_ = error;
    if (error) dismissed_.clear();
}

void SettingsNotice::dismiss() {
    // A failed save is dropped rather than hidden, so the next thing to tell, such as a rejected
    // file, shows at once. While the file keeps saves out, its own line comes first and is hidden
    // instead.
    if (save_error_ && !keeps_saves_out()) {
        save_error_.reset();
        return;
    }
    dismissed_ = text_now();
}

std::string SettingsNotice::text() const {
    std::string t = text_now();
    return t == dismissed_ ? std::string() : t;
}

std::string SettingsNotice::text_now() const {
    using K = FileStatus::Kind;
    const std::string file = "Settings file " + file_.path;
    switch (file_.kind) {
        case K::unreadable: {
            const std::string head = file + " cannot be read (" + file_.reason + ")";
            if (unsaved_) return head + ": your changes are not saved. They will be, once it can be read.";
            if (file_.at_start) return head + ": showing the defaults. It is not replaced while it cannot be read.";
            return head + ". It is not replaced while it cannot be read.";
        }
        case K::read_only:
            // Made read-only on purpose (a kiosk's locked rack): told only
            // when a change cannot be saved.
            if (unsaved_) return file + " is read-only: your changes are not saved.";
            return {};
        default: break;
    }
    // Unreachable for an unreadable or read-only file, whose cases have all returned above.
    if (save_error_) return "Settings not saved: " + *save_error_;
    if (file_.kind != K::rejected) return {};
    const std::string head = file_.at_start ? file + " could not be read (" + file_.reason + ")"
                                            : file + " was changed and could not be read (" + file_.reason + ")";
    if (!file_.kept_as.empty()) return head + ". It was kept as " + file_.kept_as + ".";
    const std::string will = "It will be kept as " + file_.keep_as;
    if (file_.at_start) return head + ": showing the defaults. " + will + " before your first change is saved.";
    return head + ": the rack stays as it was. " + will + " before your next change is saved.";
}

}  // namespace hr
