#include "app/text_field.h"

#include "text/utf8.h"

namespace hr {
namespace {

// With 16-bit characters ImGui 1.86 turns every character beyond the BMP into
// U+FFFD, and its byte counts then leave NULs in the text it writes back.
static_assert(IM_UNICODE_CODEPOINT_MAX == 0x10FFFF, "ImGui must be built with IMGUI_USE_WCHAR32");

int field_callback(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* s = static_cast<std::string*>(data->UserData);
        s->resize(static_cast<std::size_t>(data->BufTextLen));
        data->Buf = s->data();
    } else if (data->EventFlag == ImGuiInputTextFlags_CallbackCharFilter) {
        // A lone surrogate (io.AddInputCharacter takes any number) is no
        // character, and would be written as malformed UTF-8.
        return data->EventChar >= 0xD800 && data->EventChar <= 0xDFFF;
    }
    return 0;
}

}  // namespace

std::string field_text(std::string_view text) {
    return text::valid_utf8(text.substr(0, text.find('\0')));
}

bool text_field(const char* id, const char* hint, std::string& text, ImGuiInputTextFlags flags) {
    const std::string before = text;
    // ImGui reads a text it cannot hold exactly its own way and writes that
    // back as soon as the field has the focus; it gets the text as it shows
    // it, and the text is replaced only when the user changes that.
    const std::string shown = field_text(text);
    const bool exact = shown == text;
    std::string edited = shown;
    std::string& buffer = exact ? text : edited;
    const bool result = ImGui::InputTextWithHint(
        id, hint, buffer.data(), buffer.capacity() + 1,
        flags | ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_CallbackCharFilter, field_callback, &buffer);
    if (!exact && edited != shown) text = edited;
    if (text != before) text = field_text(text);
    if (ImGui::IsItemDeactivated() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) text = before;
    return result;
}

}  // namespace hr
