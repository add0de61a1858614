// fonts_with by DirectWrite: first the font Windows itself falls back to for
// the character, then the fonts Windows ships for its own interface, and only
// when neither draws it every family of the system. That last walk is what
// finds a font the user installed, and Wine's fonts: Wine's fallback table
// names Windows fonts that a Wine prefix does not have.
#include <windows.h>
#include <dwrite_2.h>
#include <wrl/client.h>

#include <cstddef>
#include <cwchar>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/font_lookup.h"
#include "platform/windows/wide.h"

namespace hr::platform {

namespace {

using Microsoft::WRL::ComPtr;

constexpr std::size_t MAX_FONTS = 3;

// The fonts of Windows' own interface, CJK first: those are the scripts a
// missing glyph most often belongs to.
constexpr const wchar_t* UI_FAMILIES[] = {
    L"Yu Gothic UI", L"Meiryo UI", L"MS UI Gothic", L"Microsoft YaHei UI", L"Microsoft JhengHei UI",
    L"Malgun Gothic", L"SimSun", L"Segoe UI", L"Nirmala UI", L"Leelawadee UI", L"Ebrima", L"Gadugi",
    L"Segoe UI Symbol", L"Arial Unicode MS",
};

// What the fallback needs to read: the one character and the user's locale,
// by which it picks among the Japanese, Chinese and Korean forms of a Han
// character. Lives on the stack for one call, so it counts no references.
class OneCharacter final : public IDWriteTextAnalysisSource {
public:
    OneCharacter(const wchar_t* text, UINT32 length, const wchar_t* locale)
        : text_(text), length_(length), locale_(locale) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
        if (id == __uuidof(IUnknown) || id == __uuidof(IDWriteTextAnalysisSource)) {
            *out = static_cast<IDWriteTextAnalysisSource*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE GetTextAtPosition(UINT32 position, const WCHAR** text, UINT32* length) override {
        *text = position < length_ ? text_ + position : nullptr;
        *length = position < length_ ? length_ - position : 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTextBeforePosition(UINT32 position, const WCHAR** text,
                                                    UINT32* length) override {
        *text = position > 0 && position <= length_ ? text_ : nullptr;
        *length = position <= length_ ? position : 0;
        return S_OK;
    }
    DWRITE_READING_DIRECTION STDMETHODCALLTYPE GetParagraphReadingDirection() override {
        return DWRITE_READING_DIRECTION_LEFT_TO_RIGHT;
    }
    HRESULT STDMETHODCALLTYPE GetLocaleName(UINT32 position, UINT32* length, const WCHAR** locale) override {
        *length = position < length_ ? length_ - position : 0;
        *locale = locale_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetNumberSubstitution(UINT32 position, UINT32* length,
                                                    IDWriteNumberSubstitution** substitution) override {
        *length = position < length_ ? length_ - position : 0;
        *substitution = nullptr;
        return S_OK;
    }

private:
    const wchar_t* text_;
    UINT32 length_;
    const wchar_t* locale_;
};

struct DirectWrite {
    ComPtr<IDWriteFactory> factory;
    ComPtr<IDWriteFontCollection> fonts;   // the system's
    ComPtr<IDWriteFontFallback> fallback;  // none before Windows 8.1
    std::wstring locale;
};

// Made on first use and kept: the factory reads every installed font's name
// once. Never destroyed, as nothing may release into dwrite.dll at exit.
const DirectWrite* direct_write() {
    static const DirectWrite* const dw = []() -> const DirectWrite* {
        ComPtr<IDWriteFactory> factory;
        if (FAILED(DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, __uuidof(IDWriteFactory),
                                       reinterpret_cast<IUnknown**>(factory.GetAddressOf()))) ||
            !factory)
            return nullptr;
        auto* made = new DirectWrite;
        made->factory = factory;
        if (FAILED(factory->GetSystemFontCollection(&made->fonts, FALSE))) made->fonts.Reset();
        ComPtr<IDWriteFactory2> factory2;
        if (SUCCEEDED(factory.As(&factory2)) && FAILED(factory2->GetSystemFontFallback(&made->fallback)))
            made->fallback.Reset();
        wchar_t locale[LOCALE_NAME_MAX_LENGTH];
        made->locale = GetUserDefaultLocaleName(locale, LOCALE_NAME_MAX_LENGTH) > 0 ? locale : L"en-US";
        return made;
    }();
    return dw;
}

bool same_path(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), TRUE) == CSTR_EQUAL;
}

// The files found so far, one face each.
class Found {
public:
    explicit Found(UINT32 code_point) : code_point_(code_point) {}
    bool full() const { return files_.size() >= MAX_FONTS; }
    bool empty() const { return files_.empty(); }
    std::vector<FontFile> take() { return std::move(files_); }

    // Adds the font's file when the font draws the code point and the program
    // can read the file; false when it was not added.
    bool add(IDWriteFont* font) {
        BOOL has = FALSE;
        if (!font || full() || FAILED(font->HasCharacter(code_point_, &has)) || !has) return false;
        ComPtr<IDWriteFontFace> face;
        if (FAILED(font->CreateFontFace(&face))) return false;
        // ImGui's rasteriser reads OpenType files only (TrueType or CFF
        // outlines, single or collected), not Type 1, .fon or raw CFF.
        const DWRITE_FONT_FACE_TYPE type = face->GetType();
        if (type != DWRITE_FONT_FACE_TYPE_TRUETYPE && type != DWRITE_FONT_FACE_TYPE_CFF &&
            type != DWRITE_FONT_FACE_TYPE_OPENTYPE_COLLECTION)
            return false;
        UINT32 count = 0;
        if (FAILED(face->GetFiles(&count, nullptr)) || count != 1) return false;
        ComPtr<IDWriteFontFile> file;
        if (FAILED(face->GetFiles(&count, &file)) || !file) return false;
        const void* key = nullptr;
        UINT32 key_size = 0;
        ComPtr<IDWriteFontFileLoader> loader;
        ComPtr<IDWriteLocalFontFileLoader> local;
        // Fonts in memory or from a remote loader have no path to give.
        if (FAILED(file->GetReferenceKey(&key, &key_size)) || FAILED(file->GetLoader(&loader)) ||
            FAILED(loader.As(&local)))
            return false;
        UINT32 length = 0;
        if (FAILED(local->GetFilePathLengthFromKey(key, key_size, &length)) || length == 0) return false;
        std::wstring path(std::size_t(length) + 1, L'\0');
        if (FAILED(local->GetFilePathFromKey(key, key_size, path.data(), length + 1))) return false;
        path.resize(wcsnlen(path.c_str(), path.size()));
        if (path.empty()) return false;
        for (const std::wstring& seen : paths_)
            if (same_path(seen, path)) return false;
        std::string utf8 = win::narrow(path);
        if (utf8.empty()) return false;
        paths_.push_back(std::move(path));
        files_.push_back(FontFile{std::move(utf8), int(face->GetIndex())});
        return true;
    }

private:
    UINT32 code_point_;
    std::vector<FontFile> files_;
    std::vector<std::wstring> paths_;
};

void from_fallback(const DirectWrite& dw, std::wstring_view text, Found& found) {
    if (!dw.fallback) return;
    OneCharacter source(text.data(), UINT32(text.size()), dw.locale.c_str());
    UINT32 mapped = 0;
    ComPtr<IDWriteFont> font;
    FLOAT scale = 1;
    if (SUCCEEDED(dw.fallback->MapCharacters(&source, 0, UINT32(text.size()), dw.fonts.Get(), L"Segoe UI",
                                             DWRITE_FONT_WEIGHT_NORMAL, DWRITE_FONT_STYLE_NORMAL,
                                             DWRITE_FONT_STRETCH_NORMAL, &mapped, &font, &scale)))
        found.add(font.Get());
}

void from_ui_families(const DirectWrite& dw, Found& found) {
    for (const wchar_t* name : UI_FAMILIES) {
        if (found.full()) return;
        UINT32 index = 0;
        BOOL exists = FALSE;
        ComPtr<IDWriteFontFamily> family;
        ComPtr<IDWriteFont> font;
        if (SUCCEEDED(dw.fonts->FindFamilyName(name, &index, &exists)) && exists &&
            SUCCEEDED(dw.fonts->GetFontFamily(index, &family)) &&
            SUCCEEDED(family->GetFirstMatchingFont(DWRITE_FONT_WEIGHT_NORMAL, DWRITE_FONT_STRETCH_NORMAL,
                                                   DWRITE_FONT_STYLE_NORMAL, &font)))
            found.add(font.Get());
    }
}

void from_every_family(const DirectWrite& dw, Found& found) {
    const UINT32 families = dw.fonts->GetFontFamilyCount();
    for (UINT32 i = 0; i < families && !found.full(); ++i) {
        ComPtr<IDWriteFontFamily> family;
        if (FAILED(dw.fonts->GetFontFamily(i, &family))) continue;
        const UINT32 count = family->GetFontCount();
        for (UINT32 j = 0; j < count; ++j) {
            ComPtr<IDWriteFont> font;
            if (SUCCEEDED(family->GetFont(j, &font)) && found.add(font.Get())) break;
        }
    }
}

}  // namespace

std::vector<FontFile> fonts_with(char32_t code_point) {
    if (code_point == 0 || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) return {};
    const DirectWrite* dw = direct_write();
    if (!dw || !dw->fonts) return {};
    // UTF-16, a surrogate pair beyond the basic plane.
    wchar_t text[2];
    std::size_t length = 1;
    if (code_point < 0x10000) {
        text[0] = wchar_t(code_point);
    } else {
        text[0] = wchar_t(0xD800 + ((code_point - 0x10000) >> 10));
        text[1] = wchar_t(0xDC00 + ((code_point - 0x10000) & 0x3FF));
        length = 2;
    }
    Found found{UINT32(code_point)};
    from_fallback(*dw, std::wstring_view(text, length), found);
    from_ui_families(*dw, found);
    if (found.empty()) from_every_family(*dw, found);
    return found.take();
}

}  // namespace hr::platform
