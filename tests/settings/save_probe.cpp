// Loads and saves a known record through the settings keeper, as the program
// does, so that a test can run a save under another user's rights or with its
// file calls watched; prints what went wrong, if anything.
#include <cstdio>

#include "save_probe.h"
#include "settings/settings_keeper.h"

int main() {
    hr::SettingsKeeper keeper(hr::real_disk());
    keeper.load();
    const hr::SaveOutcome out = keeper.save(hr::probe_record());
    if (out.error) std::puts(out.error->c_str());
    return 0;
}
