#include "app/server_form.h"

#include <array>
#include <cstdint>
#include <string>

#include <imgui.h>

#include "app/text_field.h"

namespace hr {
namespace {

// Decodes one UTF-8 sequence at s[i]; returns its length, 0 when malformed.
std::size_t utf8_at(std::string_view s, std::size_t i, char32_t& cp) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return 0;
    cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c >> 6) != 0x2) return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    return len;
}

bool is_space(char32_t c) {
    static constexpr std::array<char32_t, 8> wide = {0x85, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return true;
    if (c >= 0x2000 && c <= 0x200A) return true;
    for (char32_t w : wide) {
        if (c == w) return true;
    }
    return false;
}

}  // namespace

std::string_view trim_space(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        char32_t cp = 0;
        const std::size_t n = utf8_at(s, begin, cp);
        if (n == 0 || !is_space(cp)) break;
        begin += n;
    }
    std::size_t end = s.size();
    while (end > begin) {
        // Step back to the start of the last sequence.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) >> 6) == 0x2) --start;
        char32_t cp = 0;
        const std::size_t n = utf8_at(s, start, cp);
        if (n != end - start || !is_space(cp)) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

bool apply_servers(ServerFields f) {
    const std::string main{trim_space(f.server_input)};
    if (main.empty()) return false;
    const std::string backup{trim_space(f.backup_input)};
    f.settings.server = main;
    f.settings.backup = backup;  // present even when empty: "no backup" is a choice
    if (f.send) f.send(SetServers{main, backup});
    return true;
}

void draw_server_form(ServerFields f) {
    // The rack lays its units out without spacing; the form uses the toolkit's.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImGuiStyle().ItemSpacing);
    ImGui::TextUnformatted("Main NTP server (name or address):");
    bool enter = text_field("##main", nullptr, f.server_input, ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::TextUnformatted("Backup, used when the main server is down:");
    enter |= text_field("##backup", nullptr, f.backup_input, ImGuiInputTextFlags_EnterReturnsTrue);

    // Apply runs before "Default" is drawn, so Enter applies what was typed.
    if (ImGui::Button("Apply") || enter) {
        apply_servers(f);
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button("Default")) {
        f.server_input = DEFAULT_MAIN_SERVER;
        f.backup_input = DEFAULT_BACKUP_SERVER;
    }
    ImGui::PopStyleVar();
}

}  // namespace hr
