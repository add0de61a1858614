#pragma once
// The system's own fonts, for characters that the fonts compiled into the
// program lack (CJK, for one). Only the main thread calls these.
#include <string>
#include <vector>

namespace hr::platform {

struct FontFile {
    std::string path;  // UTF-8
    int index = 0;     // the face within a collection (.ttc), else 0
};

// Font files of the system that draw the code point, best first, at most a
// few; empty when none does or the system cannot tell.
std::vector<FontFile> fonts_with(char32_t code_point);

}  // namespace hr::platform
