#include "shell/render/renderer_dx11.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <d3d11.h>
#include <dxgi1_2.h>
#include <imgui.h>
#include <imgui_impl_dx11.h>
#include <imgui_impl_sdl.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "shell/render/render_backend.h"

namespace hr::shell {
namespace {

constexpr Projection DIRECT3D{direct3d_scissor, direct3d_vertex_scale};

template <class T>
void release(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

std::string hresult_text(const char* what, HRESULT hr) {
    char text[128];
    std::snprintf(text, sizeof text, "%s (HRESULT 0x%08lX)", what, static_cast<unsigned long>(hr));
    return text;
}

std::string utf8(const wchar_t* w) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string out(std::size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
    out.resize(std::size_t(n - 1));
    return out;
}

class Dx11Renderer;
Dx11Renderer* active = nullptr;  // for the blend callback: one window per process

}  // namespace

// Set by tests: the next swap finds the device removed, and so many devices
// after that cannot be made.
bool lose_device_for_test = false;
int devices_failing_for_test = 0;

namespace {

class Dx11Renderer final : public RenderBackend {
public:
    Dx11Renderer() { active = this; }
    ~Dx11Renderer() override {
        drop_device();
        for (auto& [id, t] : textures_) forget(id, t);
        if (active == this) active = nullptr;
    }

    const char* name() const override { return "Direct3D 11"; }
    std::uint32_t window_flags() const override { return 0; }
    std::optional<std::string> create(SDL_Window* window, bool vsync) override {
        window_ = window;
        vsync_ = vsync;
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_WINDOWS)
            return std::string("the window has no Windows handle");
        hwnd_ = info.info.win.window;
        return make_device();
    }
    std::string version() const override { return "Direct3D 11 (" + driver_ + ", " + swap_effect_ + ")"; }
    bool vsync() const override { return vsync_; }
    RendererFacts facts() const override {
        RendererFacts f;
        f.identity = adapter_;
        f.swap_control = vsync_;
        return f;
    }

    bool init_platform(SDL_Window* window) override { return ImGui_ImplSDL2_InitForD3D(window); }
    bool init() override {
        imgui_up_ = ImGui_ImplDX11_Init(device_, context_);
        return imgui_up_;
    }
    void shutdown() override {
        if (imgui_up_) ImGui_ImplDX11_Shutdown();
        imgui_up_ = false;
    }
    // Without a device (one that was lost could not be made again yet) frames
    // are built but not drawn, and each swap tries again now and then.
    void new_frame() override {
        if (imgui_up_) ImGui_ImplDX11_NewFrame();
    }
    void render(ImDrawData* data) override {
        if (!imgui_up_ || !target_) return;
        if (!remap_.empty())
            for (int l = 0; l < data->CmdListsCount; ++l)
                for (ImDrawCmd& c : data->CmdLists[l]->CmdBuffer) {
                    auto it = remap_.find(reinterpret_cast<std::uintptr_t>(c.TextureId));
                    if (it != remap_.end()) c.TextureId = reinterpret_cast<ImTextureID>(it->second);
                }
        // ImGui 1.86's backend sizes viewport and scissor from DisplaySize alone.
        to_pixels(*data);
        const std::vector<SavedCommands> saved = sample_per_texture(*data);
        ImGui_ImplDX11_RenderDrawData(data);
        for (const SavedCommands& k : saved) k.list->CmdBuffer = k.commands;
    }
    bool create_device_objects() override {
        textures_changed();
        return imgui_up_ && ImGui_ImplDX11_CreateDeviceObjects();
    }
    // The backend only makes the font texture together with its other objects.
    bool create_fonts() override { return create_device_objects(); }
    void destroy_fonts() override {
        textures_changed();
        if (imgui_up_) ImGui_ImplDX11_InvalidateDeviceObjects();
    }

    void drawable_size(int& width, int& height) const override { SDL_GetWindowSizeInPixels(window_, &width, &height); }

    std::uintptr_t create_texture(int width, int height, const std::uint8_t* rgba, bool smooth) override {
        textures_changed();
        ID3D11ShaderResourceView* view = device_ ? make_view(width, height, rgba) : nullptr;
        if (!view) return 0;
        const auto id = reinterpret_cast<std::uintptr_t>(view);
        Texture& t = textures_[id];
        t.width = width;
        t.height = height;
        t.texels.assign(rgba, rgba + std::size_t(width) * std::size_t(height) * 4);
        t.smooth = smooth;
        t.view = view;
        if (smooth) smooth_.insert(id);
        return id;
    }
    void delete_texture(std::uintptr_t id) override {
        auto it = textures_.find(id);
        if (it == textures_.end()) return;
        textures_changed();
        smooth_.erase(reinterpret_cast<std::uintptr_t>(it->second.view));
        remap_.erase(id);
        forget(id, it->second);
        textures_.erase(it);
    }
    void update_texture(std::uintptr_t id, int width, int height, const std::uint8_t* rgba) override {
        auto it = textures_.find(id);
        if (it == textures_.end()) return;
        textures_changed();
        Texture& t = it->second;
        t.texels.assign(rgba, rgba + std::size_t(width) * std::size_t(height) * 4);
        if (!device_) return;  // made with the device, from the texels kept
        ID3D11ShaderResourceView* view = make_view(t.width, t.height, t.texels.data());
        if (!view) return;
        // The first view's address stays the id; later views are mapped to.
        if (t.view != reinterpret_cast<ID3D11ShaderResourceView*>(id)) {
            smooth_.erase(reinterpret_cast<std::uintptr_t>(t.view));
            release(t.view);
        }
        t.view = view;
        remap_[id] = view;
        if (t.smooth) smooth_.insert(reinterpret_cast<std::uintptr_t>(view));
    }
    ImDrawCallback blend_section() const override { return premultiplied_blend; }
    const Projection& projection() const override { return DIRECT3D; }

    void clear(int width, int height, const float rgb[3]) override {
        resize_back_buffer(width, height);
        if (!target_) return;
        const float colour[4] = {rgb[0], rgb[1], rgb[2], 1.0f};
        context_->OMSetRenderTargets(1, &target_, nullptr);
        context_->ClearRenderTargetView(target_, colour);
    }
    void clear_rects(std::span<const PixelRect> rects, int, const float rgb[3]) override {
        if (!device_) return;
        auto byte = [](float v) { return std::uint32_t(v <= 0 ? 0 : v >= 1 ? 255 : int(v * 255.0f + 0.5f)); };
        const std::uint32_t colour = byte(rgb[0]) | byte(rgb[1]) << 8 | byte(rgb[2]) << 16 | 0xFF000000u;
        if (blank_ && (blank_colour_ != colour || blank_width_ != width_ || blank_height_ != height_)) release(blank_);
        if (!blank_) {
            std::vector<std::uint32_t> texels(std::size_t(width_) * std::size_t(height_), colour);
            blank_ = make_texture(width_, height_, 0, reinterpret_cast<const std::uint8_t*>(texels.data()));
            blank_colour_ = colour;
            blank_width_ = width_;
            blank_height_ = height_;
        }
        ID3D11Texture2D* back = back_buffer();
        if (!blank_ || !back) return release(back);
        copy_rects(back, blank_, rects);
        back->Release();
    }
    bool fit_back_buffer(int width, int height) override {
        resize_back_buffer(width, height);
        if (!target_ || width != width_ || height != height_) return false;
        context_->OMSetRenderTargets(1, &target_, nullptr);
        return true;
    }

    // Targets are textures; one whose device was lost is made anew (fresh).
    int make_target(int target, int width, int height, bool& fresh) override {
        fresh = false;
        if (!device_ || width <= 0 || height <= 0) return 0;
        if (target <= 0 || target > int(targets_.size()) || !targets_[std::size_t(target) - 1].used) {
            target = 0;
            for (std::size_t i = 0; i < targets_.size() && !target; ++i)
                if (!targets_[i].used) target = int(i) + 1;
            if (!target) {
                targets_.emplace_back();
                target = int(targets_.size());
            }
        }
        Target& t = targets_[std::size_t(target) - 1];
        t.used = true;
        if (t.texture && t.width == width && t.height == height) return target;
        release(t.texture);
        t.texture = make_texture(width, height, 0, nullptr);
        t.width = width;
        t.height = height;
        fresh = true;
        if (t.texture) return target;
        t.used = false;
        return 0;
    }
    void drop_target(int target) override {
        if (Target* t = find(target)) {
            release(t->texture);
            *t = Target{};
        }
    }
    void copy_to_target(int target, std::span<const TargetCopy> copies, int) override { copy(target, copies, true); }
    void copy_from_target(int target, std::span<const TargetCopy> copies, int) override { copy(target, copies, false); }

    SwapResult swap() override {
        if (!swap_chain_) return try_device_again();
        return checked(lose_device_for_test ? DXGI_ERROR_DEVICE_REMOVED : swap_chain_->Present(vsync_ ? 1 : 0, 0));
    }
    SwapResult swap_rects(std::span<const PixelRect> rects) override {
        // Dirty rectangles are for the flip model, and never for its first present.
        if (!swap_chain1_ || !flip_ || !presented_ || rects.empty() || lose_device_for_test) return swap();
        std::vector<RECT> dirty;
        for (const PixelRect& r : rects) dirty.push_back(RECT{r.x0, r.y0, r.x1, r.y1});
        DXGI_PRESENT_PARAMETERS p{};
        p.DirtyRectsCount = UINT(dirty.size());
        p.pDirtyRects = dirty.data();
        return checked(swap_chain1_->Present1(vsync_ ? 1 : 0, 0, &p));
    }

    std::vector<std::uint8_t> read_pixels(int x, int y, int width, int height) const override;

    static void premultiplied_blend(const ImDrawList* list, const ImDrawCmd* cmd);
    static void sample_nearest(const ImDrawList* list, const ImDrawCmd* cmd);
    static void sample_linear(const ImDrawList* list, const ImDrawCmd* cmd);
    struct SavedCommands {
        ImDrawList* list;
        ImVector<ImDrawCmd> commands;
    };
    std::vector<SavedCommands> sample_per_texture(ImDrawData& data) const;

private:
    struct Texture {
        int width = 0, height = 0;
        std::vector<std::uint8_t> texels;  // premultiplied, to make it again on a new device
        bool smooth = false;
        ID3D11ShaderResourceView* view = nullptr;  // on the current device
    };

    // Lets go of a texture's views: the one on the current device and the
    // first one, whose address is the id.
    static void forget(std::uintptr_t id, Texture& t) {
        auto* first = reinterpret_cast<ID3D11ShaderResourceView*>(id);
        if (t.view && t.view != first) t.view->Release();
        first->Release();
        t.view = nullptr;
    }
    std::optional<std::string> make_device();
    bool make_swap_chain();
    void drop_device();
    SwapResult checked(HRESULT hr);
    SwapResult try_device_again();
    void make_device_objects();
    ID3D11Texture2D* back_buffer() const {
        ID3D11Texture2D* back = nullptr;
        if (!swap_chain_ || FAILED(swap_chain_->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&back))))
            return nullptr;
        return back;
    }
    bool make_target() {
        ID3D11Texture2D* back = back_buffer();
        if (!back) return false;
        const HRESULT hr = device_->CreateRenderTargetView(back, nullptr, &target_);
        back->Release();
        return SUCCEEDED(hr);
    }
    void resize_back_buffer(int width, int height) {
        if (swap_chain_ && width > 0 && height > 0 && (width != width_ || height != height_)) {
            release(target_);
            swap_chain_->ResizeBuffers(0, UINT(width), UINT(height), DXGI_FORMAT_UNKNOWN, 0);
            make_target();
            width_ = width;
            height_ = height;
            presented_ = false;
        }
    }
    ID3D11Texture2D* make_texture(int width, int height, UINT bind, const std::uint8_t* rgba) const {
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
        if (FAILED(device_->CreateTexture2D(&desc, rgba ? &data : nullptr, &tex))) return nullptr;
        return tex;
    }
    ID3D11ShaderResourceView* make_view(int width, int height, const std::uint8_t* rgba) const {
        ID3D11Texture2D* tex = make_texture(width, height, D3D11_BIND_SHADER_RESOURCE, rgba);
        if (!tex) return nullptr;
        D3D11_SHADER_RESOURCE_VIEW_DESC view{};
        view.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
        view.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
        view.Texture2D.MipLevels = 1;
        ID3D11ShaderResourceView* srv = nullptr;
        const HRESULT hr = device_->CreateShaderResourceView(tex, &view, &srv);
        tex->Release();  // the view keeps the texture
        return SUCCEEDED(hr) ? srv : nullptr;
    }
    struct Target {
        ID3D11Texture2D* texture = nullptr;
        int width = 0, height = 0;
        bool used = false;
    };
    Target* find(int target) {
        if (target <= 0 || target > int(targets_.size()) || !targets_[std::size_t(target) - 1].used) return nullptr;
        return &targets_[std::size_t(target) - 1];
    }
    // Rectangles between a target and the back buffer; a whole one of the
    // same size in one go.
    void copy(int target, std::span<const TargetCopy> copies, bool to_target) {
        Target* t = find(target);
        if (!t || !t->texture || copies.empty()) return;
        ID3D11Texture2D* back = back_buffer();
        if (!back) return;
        const PixelRect all{0, 0, width_, height_};
        if (copies.size() == 1 && t->width == width_ && t->height == height_ && copies[0].back == all &&
            copies[0].target == all) {
            context_->CopyResource(to_target ? t->texture : back, to_target ? back : t->texture);
        } else {
            for (const TargetCopy& c : copies) {
                const PixelRect& from = to_target ? c.back : c.target;
                const PixelRect& to = to_target ? c.target : c.back;
                const D3D11_BOX box{UINT(from.x0), UINT(from.y0), 0, UINT(from.x1), UINT(from.y1), 1};
                context_->CopySubresourceRegion(to_target ? t->texture : back, 0, UINT(to.x0), UINT(to.y0), 0,
                                                to_target ? back : t->texture, 0, &box);
            }
        }
        back->Release();
    }
    // Copies the rectangles from one texture to the same place in another.
    void copy_rects(ID3D11Texture2D* to, ID3D11Texture2D* from, std::span<const PixelRect> rects) const {
        for (const PixelRect& r : rects) {
            const D3D11_BOX box{UINT(r.x0), UINT(r.y0), 0, UINT(r.x1), UINT(r.y1), 1};
            context_->CopySubresourceRegion(to, 0, UINT(r.x0), UINT(r.y0), 0, from, 0, &box);
        }
    }

    SDL_Window* window_ = nullptr;
    HWND hwnd_ = nullptr;
    bool vsync_ = false;
    bool imgui_up_ = false;
    ID3D11Device* device_ = nullptr;
    ID3D11DeviceContext* context_ = nullptr;
    IDXGISwapChain* swap_chain_ = nullptr;
    IDXGISwapChain1* swap_chain1_ = nullptr;  // flip model only
    bool flip_ = false;
    bool presented_ = false;  // a whole present since the buffers were made
    ID3D11RenderTargetView* target_ = nullptr;
    bool imgui_wanted_ = false;  // ImGui's objects, to be made again with the next device
    int swaps_without_device_ = 0;
    static constexpr int RETRY_EVERY_SWAPS = 60;
    ID3D11BlendState* premultiplied_ = nullptr;
    ID3D11SamplerState* nearest_ = nullptr;
    ID3D11SamplerState* linear_ = nullptr;
    int width_ = 0, height_ = 0;
    // Render targets, and a texture of the clear colour copied over the parts cleared.
    std::vector<Target> targets_;  // target n at n - 1
    ID3D11Texture2D* blank_ = nullptr;  // the back buffer's size, for clear_rects
    std::uint32_t blank_colour_ = 0;
    int blank_width_ = 0, blank_height_ = 0;
    std::string driver_, adapter_, swap_effect_;
    // Textures by id (the view first made for them). After a new device an id
    // maps to its view there; the first views stay alive until the texture is
    // deleted, so no new view can take the address of an id still in use.
    std::map<std::uintptr_t, Texture> textures_;
    std::map<std::uintptr_t, ID3D11ShaderResourceView*> remap_;
    std::set<std::uintptr_t> smooth_;  // views (current) of smooth textures
};

std::optional<std::string> Dx11Renderer::make_device() {
    if (devices_failing_for_test > 0) {
        --devices_failing_for_test;
        return std::string("no Direct3D 11 device (test)");
    }
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0};
    D3D_FEATURE_LEVEL got{};
    HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, levels, UINT(std::size(levels)),
                                   D3D11_SDK_VERSION, &device_, &got, &context_);
    driver_ = "hardware";
    if (FAILED(hr)) {
        drop_device();
        hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_WARP, nullptr, 0, levels, UINT(std::size(levels)),
                               D3D11_SDK_VERSION, &device_, &got, &context_);
        driver_ = "WARP";
    }
    if (FAILED(hr)) {
        drop_device();
        return hresult_text("no Direct3D 11 device", hr);
    }
    if (!make_swap_chain()) {
        drop_device();
        return std::string("no Direct3D 11 swap chain");
    }
    if (!make_target()) {
        drop_device();
        return std::string("no Direct3D 11 render target");
    }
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
    sdesc.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
    sdesc.AddressU = sdesc.AddressV = sdesc.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
    sdesc.ComparisonFunc = D3D11_COMPARISON_ALWAYS;
    sdesc.MaxLOD = 0;
    D3D11_SAMPLER_DESC ldesc = sdesc;
    ldesc.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
    if (FAILED(device_->CreateBlendState(&bd, &premultiplied_)) || FAILED(device_->CreateSamplerState(&sdesc, &nearest_)) ||
        FAILED(device_->CreateSamplerState(&ldesc, &linear_))) {
        drop_device();
        return std::string("no Direct3D 11 blend or sampler state");
    }
    return std::nullopt;
}

// The flip model where the system has it, DISCARD otherwise. The adapter's
// name is what the presenter is chosen from.
bool Dx11Renderer::make_swap_chain() {
    IDXGIDevice* dxgi = nullptr;
    IDXGIAdapter* adapter = nullptr;
    IDXGIFactory* factory = nullptr;
    IDXGIFactory2* factory2 = nullptr;
    bool ok = false;
    if (SUCCEEDED(device_->QueryInterface(__uuidof(IDXGIDevice), reinterpret_cast<void**>(&dxgi))) &&
        SUCCEEDED(dxgi->GetAdapter(&adapter)) &&
        SUCCEEDED(adapter->GetParent(__uuidof(IDXGIFactory), reinterpret_cast<void**>(&factory)))) {
        DXGI_ADAPTER_DESC desc{};
        if (SUCCEEDED(adapter->GetDesc(&desc))) adapter_ = utf8(desc.Description);
        if (SUCCEEDED(factory->QueryInterface(__uuidof(IDXGIFactory2), reinterpret_cast<void**>(&factory2)))) {
            DXGI_SWAP_CHAIN_DESC1 sd{};
            sd.Format = DXGI_FORMAT_R8G8B8A8_UNORM;  // no sRGB conversion, as with OpenGL
            sd.SampleDesc.Count = 1;
            sd.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
            sd.BufferCount = 2;
            for (DXGI_SWAP_EFFECT effect : {DXGI_SWAP_EFFECT_FLIP_DISCARD, DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL}) {
                sd.SwapEffect = effect;
                if (SUCCEEDED(factory2->CreateSwapChainForHwnd(device_, hwnd_, &sd, nullptr, nullptr, &swap_chain1_))) {
                    swap_chain1_->QueryInterface(__uuidof(IDXGISwapChain), reinterpret_cast<void**>(&swap_chain_));
                    flip_ = true;
                    swap_effect_ = effect == DXGI_SWAP_EFFECT_FLIP_DISCARD ? "flip discard" : "flip sequential";
                    ok = swap_chain_ != nullptr;
                    break;
                }
            }
        }
        if (!ok) {
            release(swap_chain1_);
            DXGI_SWAP_CHAIN_DESC sd{};
            sd.BufferCount = 2;
            sd.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
            sd.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
            sd.OutputWindow = hwnd_;
            sd.SampleDesc.Count = 1;
            sd.Windowed = TRUE;
            sd.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
            flip_ = false;
            swap_effect_ = "discard";
            ok = SUCCEEDED(factory->CreateSwapChain(device_, &sd, &swap_chain_));
        }
    }
    release(factory2);
    release(factory);
    release(adapter);
    release(dxgi);
    width_ = height_ = 0;
    presented_ = false;
    return ok;
}

void Dx11Renderer::drop_device() {
    for (Target& t : targets_) release(t.texture);  // made anew, fresh, when asked for again
    release(blank_);
    release(nearest_);
    release(linear_);
    release(premultiplied_);
    release(target_);
    release(swap_chain1_);
    release(swap_chain_);
    release(context_);
    release(device_);
    width_ = height_ = 0;
}

// A lost device is made again with everything on it: ImGui's objects and the
// textures, which keep their ids (render() maps them to their new views).
SwapResult Dx11Renderer::checked(HRESULT hr) {
    if (hr != DXGI_ERROR_DEVICE_REMOVED && hr != DXGI_ERROR_DEVICE_RESET) {
        if (SUCCEEDED(hr)) presented_ = true;
        return SwapResult::Shown;
    }
    lose_device_for_test = false;
    imgui_wanted_ = imgui_wanted_ || imgui_up_;
    shutdown();
    for (auto& [id, t] : textures_)  // the first views stay: their addresses are ids
        if (t.view != reinterpret_cast<ID3D11ShaderResourceView*>(id)) release(t.view);
    drop_device();
    swaps_without_device_ = 0;
    if (make_device()) return SwapResult::Shown;  // nothing to draw with yet: see try_device_again
    make_device_objects();
    return SwapResult::DeviceRemade;
}

// A driver being updated or reset can refuse a device for a while: the
// frames go on undrawn, and about once a second another device is tried.
SwapResult Dx11Renderer::try_device_again() {
    if (++swaps_without_device_ < RETRY_EVERY_SWAPS) return SwapResult::Shown;
    swaps_without_device_ = 0;
    drop_device();
    if (make_device()) return SwapResult::Shown;
    make_device_objects();
    return SwapResult::DeviceRemade;
}

void Dx11Renderer::make_device_objects() {
    textures_changed();
    smooth_.clear();
    for (auto& [id, t] : textures_) {
        t.view = make_view(t.width, t.height, t.texels.data());
        if (!t.view) continue;
        remap_[id] = t.view;
        if (t.smooth) smooth_.insert(reinterpret_cast<std::uintptr_t>(t.view));
    }
    // ImGui's objects are made by its next frame, or by the window's bake
    // of the fonts for the new device, which comes first.
    if (imgui_wanted_) init();
    imgui_wanted_ = false;
}

std::vector<std::uint8_t> Dx11Renderer::read_pixels(int x, int y, int width, int height) const {
    std::vector<std::uint8_t> out;
    if (width <= 0 || height <= 0 || !device_) return out;
    ID3D11Texture2D* back = back_buffer();
    if (!back) return out;
    D3D11_TEXTURE2D_DESC desc{};
    back->GetDesc(&desc);
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    desc.MiscFlags = 0;
    ID3D11Texture2D* staging = nullptr;
    if (SUCCEEDED(device_->CreateTexture2D(&desc, nullptr, &staging))) {
        context_->CopyResource(staging, back);
        D3D11_MAPPED_SUBRESOURCE m{};
        if (SUCCEEDED(context_->Map(staging, 0, D3D11_MAP_READ, 0, &m))) {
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
            context_->Unmap(staging, 0);
        }
        staging->Release();
    }
    back->Release();
    return out;
}

// Premultiplied blending, ONE and INV_SRC_ALPHA for colour and alpha, up to
// the next ImDrawCallback_ResetRenderState. The sampler inside it is set per
// texture (sample_per_texture).
void Dx11Renderer::premultiplied_blend(const ImDrawList*, const ImDrawCmd*) {
    Dx11Renderer& r = *active;
    const float factor[4] = {0, 0, 0, 0};
    r.context_->OMSetBlendState(r.premultiplied_, factor, 0xffffffffu);
}

void Dx11Renderer::sample_nearest(const ImDrawList*, const ImDrawCmd*) {
    active->context_->PSSetSamplers(0, 1, &active->nearest_);
}

void Dx11Renderer::sample_linear(const ImDrawList*, const ImDrawCmd*) {
    active->context_->PSSetSamplers(0, 1, &active->linear_);
}

// ImGui's backend binds one bilinear sampler for everything, where OpenGL
// keeps the filter with each texture. Inside premultiplied sections every
// change of filter gets a command of its own that sets the sampler, as the
// texture asks: nearest for textures made without smooth and for the atlas's
// white texel of plain shapes, bilinear for smooth ones. Commands without
// indices move nothing, and the lists are given back as they were.
std::vector<Dx11Renderer::SavedCommands> Dx11Renderer::sample_per_texture(ImDrawData& data) const {
    std::vector<SavedCommands> saved;
    for (int l = 0; l < data.CmdListsCount; ++l) {
        ImDrawList* list = data.CmdLists[l];
        ImVector<ImDrawCmd> out;
        bool in_section = false, changed = false;
        int filter = -1;  // unknown, 0 nearest, 1 linear
        for (const ImDrawCmd& c : list->CmdBuffer) {
            if (c.UserCallback == premultiplied_blend) {
                in_section = true;
                filter = -1;
            } else if (c.UserCallback) {
                in_section = false;
            } else if (in_section) {
                const int want = smooth_.count(reinterpret_cast<std::uintptr_t>(c.TextureId)) ? 1 : 0;
                if (want != filter) {
                    ImDrawCmd set = c;
                    set.ElemCount = 0;
                    set.UserCallback = want ? sample_linear : sample_nearest;
                    set.UserCallbackData = nullptr;
                    out.push_back(set);
                    filter = want;
                    changed = true;
                }
            }
            out.push_back(c);
        }
        if (!changed) continue;
        saved.push_back({list, list->CmdBuffer});
        list->CmdBuffer.swap(out);
    }
    return saved;
}

}  // namespace

std::unique_ptr<RenderBackend> make_direct3d11_renderer() { return std::make_unique<Dx11Renderer>(); }

}  // namespace hr::shell
