// Saves a known record through save_settings, so that a test can run a save
// under another user's rights; prints what went wrong, if anything. With
// "--load-first" it loads through a SettingsStore first, as the program does,
// so that a rejected file is kept.
#include <cstdio>
#include <cstring>

#include "settings/settings_store.h"
#include "save_probe.h"

int main(int argc, char** argv) {
    hr::SaveError error;
    if (argc > 1 && std::strcmp(argv[1], "--load-first") == 0) {
        hr::SettingsStore store;
        store.load();
        error = store.save(hr::probe_record());
    } else {
        error = hr::save_settings(hr::probe_record());
    }
    if (error) std::puts(error->c_str());
    return 0;
}
