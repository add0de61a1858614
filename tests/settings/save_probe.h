#pragma once
#include "settings/settings.h"

namespace hr {

// The record that save_probe writes.
inline Settings probe_record() {
    Settings s = default_settings();
    s.server = "probe";
    s.clocks[0].label = "written by the probe";
    return s;
}

}  // namespace hr
