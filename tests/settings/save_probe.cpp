// Saves a known record through save_settings, so that a test can run a save
// under another user's rights.
#include "settings/settings_store.h"
#include "save_probe.h"

int main() {
    hr::save_settings(hr::probe_record());
    return 0;
}
