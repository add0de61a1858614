/*
 * Direct3D 11 state for one window, held in the single file-level State s that every function here
 * reads and writes. create() tries a hardware device and then WARP, makes the back buffer's render
 * target view, a premultiplied-alpha blend state and a point sampler; destroy() releases all of
 * them. For partial redraws, restore_frame fits the back buffer and copies the kept frame into it,
 * clear_rects covers cleared parts from a solid texture of the clear colour, and keep_rects copies
 * the drawn parts back into the kept frame before present. Texture ids handed out are shader
 * resource view pointers.
 */
#include "shell/renderer_dx11.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <d3d11.h>
#include <dxgi.h>
#include <imgui.h>
#include <imgui_impl_dx11.h>

#include <cstdio>
#include <cstring>
#include <set>

namespace hr::shell::dx11 {

namespace {

template <class T>
void release(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

// width and height are the size the back buffer was last resized to; 0 means not yet, so the first
// fit always resizes. smooth_textures holds the ids of textures that need bilinear sampling.
struct State {
    ID3D11Device* device = nullptr;
    ID3D11DeviceContext* context = nullptr;
    IDXGISwapChain* swap_chain = nullptr;
    ID3D11RenderTargetView* target = nullptr;
    ID3D11BlendState* premultiplied = nullptr;
    ID3D11SamplerState* nearest = nullptr;
    int width = 0, height = 0;
    // The kept frame, and a texture of the clear colour copied over the parts cleared.
    ID3D11Texture2D* frame = nullptr;
    ID3D11Texture2D* blank = nullptr;
    std::uint32_t blank_colour = 0;
    int frame_width = 0, frame_height = 0;
    std::string driver;
    std::set<std::uintptr_t> smooth_textures;
};

State s;

// The back buffer reference is dropped once the view is made; the view keeps the buffer alive.
bool make_target() {
    ID3D11Texture2D* back = nullptr;
    if (FAILED(s.swap_chain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&back))))
        return false;
    const HRESULT hr = s.device->CreateRenderTargetView(back, nullptr, &s.target);
    back->Release();
    return SUCCEEDED(hr);
}

// Two buffers, windowed, feature levels 11_0 down to 10_0. The device, context and swap chain are
// written straight into s, even on partial failure, which is why callers run destroy() after a
// failed attempt.
HRESULT create_on(HWND hwnd, D3D_DRIVER_TYPE type) {
    DXGI_SWAP_CHAIN_DESC sd{};
    sd.BufferCount = 2;
    sd.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;  // no sRGB conversion, as with OpenGL
    sd.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    sd.OutputWindow = hwnd;
    sd.SampleDesc.Count = 1;
    sd.Windowed = TRUE;
    sd.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1,
                                        D3D_FEATURE_LEVEL_10_0};
    D3D_FEATURE_LEVEL got{};
    return D3D11CreateDeviceAndSwapChain(nullptr, type, nullptr, 0, levels, UINT(std::size(levels)),
                                         D3D11_SDK_VERSION, &sd, &s.swap_chain, &s.device, &got,
                                         &s.context);
}

}  // namespace

std::optional<std::string> create(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_WINDOWS)
        return std::string("the window has no Windows handle");
    const HWND hwnd = info.info.win.window;

    // Hardware first. After a failure, destroy() clears whatever was half-made before WARP is
    // tried. driver names the last kind attempted.
    HRESULT hr = create_on(hwnd, D3D_DRIVER_TYPE_HARDWARE);
    s.driver = "hardware";
    if (FAILED(hr)) {
        destroy();
        hr = create_on(hwnd, D3D_DRIVER_TYPE_WARP);
        s.driver = "WARP";
    }
    if (FAILED(hr)) {
        destroy();
        char text[96];
        std::snprintf(text, sizeof text, "no Direct3D 11 device (HRESULT 0x%08lX)", static_cast<unsigned long>(hr));
        return std::string(text);
    }
    if (!make_target()) {
        destroy();
        return std::string("no Direct3D 11 render target");
    }

    // Colours arrive already multiplied by alpha, so the source is added whole. A source of (0.5,
    // 0, 0, 0.5) over white gives red 0.5 + 1 × 0.5 = 1.0 and green 0 + 1 × 0.5 = 0.5.
    D3D11_BLEND_DESC bd{};
    auto& rt = bd.RenderTarget[0];
    rt.BlendEnable = TRUE;
    rt.SrcBlend = D3D11_BLEND_ONE;
    rt.DestBlend = D3D11_BLEND_INV_SRC_ALPHA;
    rt.BlendOp = D3D11_BLEND_OP_ADD;
    rt.SrcBlendAlpha = D3D11_BLEND_ONE;
    rt.DestBlendAlpha = D3D11_BLEND_INV_SRC_ALPHA;
    rt.BlendOpAlpha = D3D11_BLEND_OP_ADD;
    rt.RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
    D3D11_SAMPLER_DESC sdesc{};
    // Point filtering with clamped edges; with MaxLOD at 0 only the top mip level is sampled.
    sdesc.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
    sdesc.AddressU = sdesc.AddressV = sdesc.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
    sdesc.ComparisonFunc = D3D11_COMPARISON_ALWAYS;
    sdesc.MaxLOD = 0;
    if (FAILED(s.device->CreateBlendState(&bd, &s.premultiplied)) ||
        FAILED(s.device->CreateSamplerState(&sdesc, &s.nearest))) {
        destroy();
        return std::string("no Direct3D 11 blend or sampler state");
    }
    return std::nullopt;
}

// Can be called on any partly made state, since release() skips nulls. Resetting width forces the
// next fit to resize; the smooth-texture ids are forgotten.
void destroy() {
    release_frame();
    release(s.nearest);
    release(s.premultiplied);
    release(s.target);
    release(s.swap_chain);
    release(s.context);
    release(s.device);
    s.width = s.height = 0;
    s.smooth_textures.clear();
}

const std::string& driver() { return s.driver; }

bool init() { return ImGui_ImplDX11_Init(s.device, s.context); }
void shutdown() { ImGui_ImplDX11_Shutdown(); }
void new_frame() { ImGui_ImplDX11_NewFrame(); }
void render(ImDrawData* data) { ImGui_ImplDX11_RenderDrawData(data); }
bool create_device_objects() { return ImGui_ImplDX11_CreateDeviceObjects(); }
// The backend only makes the font texture together with its other objects.
bool create_fonts() { return ImGui_ImplDX11_CreateDeviceObjects(); }
// Invalidating drops all of the backend's device objects, not only the font texture.
void destroy_fonts() { ImGui_ImplDX11_InvalidateDeviceObjects(); }

namespace {

void fit_back_buffer(int width, int height) {
    // Zero or negative sizes are ignored. The render target view must be released before
    // ResizeBuffers, which needs every reference to the back buffer gone. A buffer count of 0 and
    // an unknown format keep the current ones.
    if (width > 0 && height > 0 && (width != s.width || height != s.height)) {
        release(s.target);
        s.swap_chain->ResizeBuffers(0, UINT(width), UINT(height), DXGI_FORMAT_UNKNOWN, 0);
        make_target();
        s.width = width;
        s.height = height;
    }
}

// One mip level of RGBA8 with default usage. A null rgba makes the texture without initial data.
// The row pitch is 4 bytes per pixel, so 3200 for a width of 800.
ID3D11Texture2D* make_texture(int width, int height, UINT bind, const std::uint8_t* rgba) {
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = UINT(width);
    desc.Height = UINT(height);
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = bind;
    D3D11_SUBRESOURCE_DATA data{};
    data.pSysMem = rgba;
    data.SysMemPitch = UINT(width) * 4;
    ID3D11Texture2D* tex = nullptr;
    if (FAILED(s.device->CreateTexture2D(&desc, rgba ? &data : nullptr, &tex))) return nullptr;
    return tex;
}

}  // namespace

// Resizes the back buffer first if needed, then binds and clears it with alpha 1.
void clear(int width, int height, float r, float g, float b) {
    fit_back_buffer(width, height);
    if (!s.target) return;
    const float colour[4] = {r, g, b, 1.0f};
    s.context->OMSetRenderTargets(1, &s.target, nullptr);
    s.context->ClearRenderTargetView(s.target, colour);
}

// Returns false when the back buffer could not be given the frame's size. A kept frame of another
// size is dropped together with the blank texture.
bool restore_frame(int width, int height, bool& fresh) {
    fresh = false;
    fit_back_buffer(width, height);
    if (!s.target || width != s.width || height != s.height) return false;
    if (s.frame && (width != s.frame_width || height != s.frame_height)) release_frame();
    ID3D11Texture2D* back = nullptr;
    if (FAILED(s.swap_chain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&back))))
        return false;
    // A new kept frame has nothing to restore, so fresh tells the caller to redraw everything.
    if (!s.frame) {
        s.frame = make_texture(width, height, 0, nullptr);
        s.frame_width = width;
        s.frame_height = height;
        fresh = true;
    } else {
        // With the DISCARD swap effect the back buffer's contents are undefined after Present, so
        // the whole kept frame is copied in before drawing.
        s.context->CopyResource(back, s.frame);
    }
    back->Release();
    s.context->OMSetRenderTargets(1, &s.target, nullptr);
    return s.frame != nullptr;
}

namespace {

// Copies the rectangles from one texture to the same place in another.
void copy_rects(ID3D11Texture2D* to, ID3D11Texture2D* from, std::span<const PixelRect> rects) {
    for (const PixelRect& r : rects) {
        // The box covers the rectangle's pixels in the single depth slice 0..1, and each rectangle
        // lands at its own position in the destination.
        const D3D11_BOX box{UINT(r.x0), UINT(r.y0), 0, UINT(r.x1), UINT(r.y1), 1};
        s.context->CopySubresourceRegion(to, 0, UINT(r.x0), UINT(r.y0), 0, from, 0, &box);
    }
}

}  // namespace

void clear_rects(std::span<const PixelRect> rects, int, const float rgb[3]) {
    // Rounds each channel to a byte; 0.5 gives int(127.5 + 0.5) = 128. Red goes in the lowest
    // byte, matching RGBA8 in memory, with alpha 255.
    auto byte = [](float v) { return std::uint32_t(v <= 0 ? 0 : v >= 1 ? 255 : int(v * 255.0f + 0.5f)); };
    const std::uint32_t colour = byte(rgb[0]) | byte(rgb[1]) << 8 | byte(rgb[2]) << 16 | 0xFF000000u;
    // The blank texture has the kept frame's size, so it relies on restore_frame having run. It is
    // remade only when the colour changes or after release_frame. The height is unused because
    // Direct3D counts rows from the top.
    if (s.blank && s.blank_colour != colour) release(s.blank);
    if (!s.blank) {
        std::vector<std::uint32_t> texels(std::size_t(s.frame_width) * std::size_t(s.frame_height), colour);
        s.blank = make_texture(s.frame_width, s.frame_height, 0, reinterpret_cast<const std::uint8_t*>(texels.data()));
        s.blank_colour = colour;
    }
    ID3D11Texture2D* back = nullptr;
    if (!s.blank || FAILED(s.swap_chain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&back))))
        return;
    copy_rects(back, s.blank, rects);
    back->Release();
}

// Copies the freshly drawn rectangles from the back buffer into the kept frame, so the next
// restore_frame brings them back.
void keep_rects(std::span<const PixelRect> rects, int) {
    ID3D11Texture2D* back = nullptr;
    if (FAILED(s.swap_chain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&back)))) return;
    copy_rects(s.frame, back, rects);
    back->Release();
}

// The blank texture goes with the frame because it is sized to match it.
void release_frame() {
    release(s.frame);
    release(s.blank);
    s.frame_width = s.frame_height = 0;
}

// A sync interval of 1 waits for one vertical blank and 0 for none. The result is not checked.
void present(bool vsync) { s.swap_chain->Present(vsync ? 1 : 0, 0); }

// Returns 0 on any failure. The texture itself is released once its view exists, and ids made with
// smooth are recorded for premultiplied_blend.
std::uintptr_t create_texture(int width, int height, const std::uint8_t* rgba, bool smooth) {
    ID3D11Texture2D* tex = make_texture(width, height, D3D11_BIND_SHADER_RESOURCE, rgba);
    if (!tex) return 0;
    D3D11_SHADER_RESOURCE_VIEW_DESC view{};
    view.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    view.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    view.Texture2D.MipLevels = 1;
    ID3D11ShaderResourceView* srv = nullptr;
    const HRESULT hr = s.device->CreateShaderResourceView(tex, &view, &srv);
    tex->Release();  // the view keeps the texture
    if (FAILED(hr)) return 0;
    const auto id = reinterpret_cast<std::uintptr_t>(srv);
    if (smooth) s.smooth_textures.insert(id);
    return id;
}

// An id of 0 is ignored. Releasing the view also lets go of the texture it holds.
void delete_texture(std::uintptr_t id) {
    if (!id) return;
    s.smooth_textures.erase(id);
    reinterpret_cast<ID3D11ShaderResourceView*>(id)->Release();
}

// Runs as an ImGui draw callback. It scans the commands after this one up to the next callback,
// and if any of them uses a smooth texture it keeps the backend's bilinear sampler. For example,
// with this callback at index 2, plain commands at 3 and 4 and a callback at 5, only 3 and 4 are
// checked, and the nearest sampler is bound.
void premultiplied_blend(const ImDrawList* list, const ImDrawCmd* cmd) {
    const float factor[4] = {0, 0, 0, 0};
    s.context->OMSetBlendState(s.premultiplied, factor, 0xffffffffu);
    // One sampler serves the whole section (ImGui's backend binds a bilinear
    // one). Nearest suits textures made without smooth and the atlas's white
    // texel that plain shapes use; only smooth textures need bilinear.
    bool smooth = false;
    const int n = list->CmdBuffer.Size;
    for (int i = int(cmd - list->CmdBuffer.Data) + 1; i < n; ++i) {
        const ImDrawCmd& c = list->CmdBuffer[i];
        if (c.UserCallback) break;
        if (s.smooth_textures.count(reinterpret_cast<std::uintptr_t>(c.TextureId))) {
            smooth = true;
            break;
        }
    }
    if (!smooth) s.context->PSSetSamplers(0, 1, &s.nearest);
}

// The back buffer cannot be read by the CPU, so it is copied whole into a staging texture, which
// is mapped and read. Output rows are packed at width × 4 bytes, while mapped rows advance by
// RowPitch, which may be larger. Pixels outside the buffer stay zero: with x = -2, columns 0 and 1
// are left at 0. An empty request or a missing swap chain gives an empty vector.
std::vector<std::uint8_t> read_pixels(int x, int y, int width, int height) {
    std::vector<std::uint8_t> out;
    if (width <= 0 || height <= 0 || !s.swap_chain) return out;
    ID3D11Texture2D* back = nullptr;
    if (FAILED(s.swap_chain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&back))))
        return out;
    D3D11_TEXTURE2D_DESC desc{};
    back->GetDesc(&desc);
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    desc.MiscFlags = 0;
    ID3D11Texture2D* staging = nullptr;
    if (SUCCEEDED(s.device->CreateTexture2D(&desc, nullptr, &staging))) {
        s.context->CopyResource(staging, back);
        D3D11_MAPPED_SUBRESOURCE m{};
        if (SUCCEEDED(s.context->Map(staging, 0, D3D11_MAP_READ, 0, &m))) {
            out.assign(std::size_t(width) * std::size_t(height) * 4, 0);
            for (int row = 0; row < height; ++row) {
                const int sy = y + row;
                if (sy < 0 || sy >= int(desc.Height)) continue;
                for (int col = 0; col < width; ++col) {
                    const int sx = x + col;
                    if (sx < 0 || sx >= int(desc.Width)) continue;
                    const auto* p = static_cast<const std::uint8_t*>(m.pData) + std::size_t(sy) * m.RowPitch +
                                    std::size_t(sx) * 4;
                    std::memcpy(&out[(std::size_t(row) * std::size_t(width) + std::size_t(col)) * 4], p, 4);
                }
            }
            s.context->Unmap(staging, 0);
        }
        staging->Release();
    }
    back->Release();
    return out;
}

}  // namespace hr::shell::dx11
