#pragma once
// Which font draws each character beyond the always-baked ones: the DejaVu
// font compiled in when it has it, else a font of the system. The system is
// asked once per character and each of its font files is read once; both are
// given to the constructor, so this stays free of system calls.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "gfx/painter.h"
#include "platform/font_lookup.h"

namespace hr::shell {

// A font file of the system and the face in it (collections hold several),
// as the system's lookup gives them.
using FontPlace = platform::FontFile;

// One font added to a baked size: its bytes, the face, and the code points it
// is baked for (ImGui's ranges: pairs of first and last, then 0).
struct FontPart {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    int index = 0;
    std::vector<char32_t> ranges;
};

// Per family: the compiled-in font first, then the system's fonts merged into it.
struct FontPlan {
    std::vector<FontPart> proportional;
    std::vector<FontPart> monospace;
};

// The always-baked ranges alone, with the compiled-in fonts: the plan when no
// text brings anything else.
FontPlan base_plan();

class FontSources {
public:
    // Candidates for a code point, best first.
    using Lookup = std::function<std::vector<FontPlace>(char32_t code_point)>;
    // A whole file, or nothing.
    using Reader = std::function<std::optional<std::string>(const std::string& path)>;

    FontSources(Lookup lookup, Reader read);
    ~FontSources();
    FontSources(const FontSources&) = delete;
    FontSources& operator=(const FontSources&) = delete;

    // The plan for the always-baked ranges and these code points. Parts point
    // into fonts this object keeps: it must outlive every atlas built from them.
    FontPlan plan(std::span<const char32_t> extra);

    // How often the system was asked, and how many of its files were read.
    int lookups() const { return lookups_; }
    int files_read() const { return files_read_; }

private:
    struct Face;
    const Face* system_face(char32_t code_point);
    const Face* load(const FontPlace& place);
    std::vector<FontPart> family(const std::vector<const Face*>& chain, std::span<const char32_t> extra);

    Lookup lookup_;
    Reader read_;
    std::unique_ptr<Face> sans_, mono_;
    std::map<std::string, std::shared_ptr<const std::string>> files_;    // null: unreadable
    std::map<std::pair<std::string, int>, std::unique_ptr<Face>> faces_;  // null: unusable
    std::map<char32_t, const Face*> chosen_;                                // null: none has it
    int lookups_ = 0;
    int files_read_ = 0;
};

}  // namespace hr::shell
