// Feeds arbitrary bytes to the settings reader. Whatever it accepts must
// survive a write and a second read unchanged, and the text written for it
// must be stable. Whatever it rejects gets a reason with its place, on one line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "settings/settings_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string why;
    auto parsed = hr::read_settings_json(text, why);
    if (parsed.has_value() != why.empty()) std::abort();
    if (!parsed) {
        if (why.rfind("line ", 0) != 0 || why.find('\n') != std::string::npos) std::abort();
        return 0;
    }
    std::string written = hr::write_settings_json(*parsed);
    auto again = hr::read_settings_json(written);
    if (!again || !(*again == *parsed)) std::abort();
    if (hr::write_settings_json(*again) != written) std::abort();
    if (!parsed->clocks.empty()) {
        hr::Settings repaired = hr::repair_settings(*parsed);
        if (!repaired.backup) std::abort();
        if (hr::read_settings_json(hr::write_settings_json(repaired)) != repaired) std::abort();
    }
    return 0;
}
