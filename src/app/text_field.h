#pragma once
// The rack's single-line text fields (the zone window's search and name, the
// server form), each editing a std::string in place.
#include <string>
#include <string_view>

#include <imgui.h>

namespace hr {

// The text as a field shows it: up to the first NUL, with each malformed UTF-8
// sequence as U+FFFD.
std::string field_text(std::string_view text);

// A field with a hint shown while it is empty (hint may be null). Returns what
// ImGui::InputText returns: with ImGuiInputTextFlags_EnterReturnsTrue, whether
// Enter was pressed; else whether the text changed.
// - Escape ends the edit and keeps the text typed so far, where ImGui 1.86
//   puts back the text the field held when editing began.
// - The text stays as it is, byte for byte, until the user changes it, even
//   one the field cannot hold exactly (a NUL, malformed UTF-8); what a change
//   writes has no NUL and is valid UTF-8.
bool text_field(const char* id, const char* hint, std::string& text, ImGuiInputTextFlags flags = 0);

}  // namespace hr
