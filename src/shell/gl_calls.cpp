/*
 * Wraps the OpenGL calls the shell makes itself: glBlendFuncSeparate loaded through SDL, RGBA
 * textures, clears, pixel read-back, and KeptTarget, a framebuffer object that keeps a copy of the
 * last frame. KeptTarget's constructor fetches the framebuffer entry points only when the context
 * offers them. make() creates the texture and framebuffer at the window size, restore() copies the
 * kept frame into the window's framebuffer, and keep(), store() and load() copy rectangles between
 * the two. PixelRect rows run top down, so copies, clears and reads flip y against the framebuffer
 * height.
 */
#include "shell/gl_calls.h"

#include <SDL.h>
#include <SDL_opengl.h>

#include <algorithm>

namespace hr::shell::gl {
namespace {

// Set by load(); premultiplied_blend calls it, so load() must have succeeded before that callback
// runs.
PFNGLBLENDFUNCSEPARATEPROC blend_func_separate = nullptr;

template <class F>
void fetch(F& f, const char* name) {
    f = reinterpret_cast<F>(SDL_GL_GetProcAddress(name));
}

bool has_framebuffer_objects() {
    GLint major = 0;
    // Before GL 3.0 this query is an error and major stays 0.
    glGetIntegerv(GL_MAJOR_VERSION, &major);  // an error before 3.0, leaving 0
    // Drains the pending errors, at most eight, so later glGetError checks do not see this one.
    for (int i = 0; i < 8 && glGetError() != GL_NO_ERROR; ++i) {
    }
    return major >= 3 || SDL_GL_ExtensionSupported("GL_ARB_framebuffer_object");
}

}  // namespace

bool load() {
    blend_func_separate =
        reinterpret_cast<PFNGLBLENDFUNCSEPARATEPROC>(SDL_GL_GetProcAddress("glBlendFuncSeparate"));
    return blend_func_separate != nullptr;
}

void premultiplied_blend(const ImDrawList*, const ImDrawCmd*) {
    // Source factor one for both colour and alpha: result = src + dst * (1 - src alpha).
    blend_func_separate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

unsigned create_texture(int width, int height, const std::uint8_t* rgba, bool smooth) {
    GLint previous = 0;
    // The previous binding is saved and restored, so whatever was bound stays bound.
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    const GLint filter = smooth ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Rows are read tightly packed; this unpack setting stays in effect after the call.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glBindTexture(GL_TEXTURE_2D, GLuint(previous));
    return id;
}

void delete_texture(unsigned id) {
    GLuint t = id;
    glDeleteTextures(1, &t);
}

void clear(int width, int height, float r, float g, float b) {
    glViewport(0, 0, width, height);
    // The scissor test stays disabled afterwards.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(r, g, b, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

KeptTarget::KeptTarget() {
    // Without framebuffer objects ok_ stays false, and make() then always fails.
    if (!has_framebuffer_objects()) return;
    fetch(gen_, "glGenFramebuffers");
    fetch(del_, "glDeleteFramebuffers");
    fetch(bind_, "glBindFramebuffer");
    fetch(texture_2d_, "glFramebufferTexture2D");
    fetch(status_, "glCheckFramebufferStatus");
    fetch(blit_, "glBlitFramebuffer");
    ok_ = gen_ && del_ && bind_ && texture_2d_ && status_ && blit_;
}

// Copies the rectangles (all of it when none are given) from one framebuffer
// to another, pixel for pixel, leaving the window's framebuffer bound.
void KeptTarget::copy_rects(unsigned from, unsigned to, std::span<const PixelRect> rects, int width, int height) {
    // Blits obey the scissor test, so it is off during the copy and restored after.
    const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    glDisable(GL_SCISSOR_TEST);
    bind_(GL_READ_FRAMEBUFFER, from);
    bind_(GL_DRAW_FRAMEBUFFER, to);
    // An empty span copies the whole frame.
    if (rects.empty()) blit_(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    for (const PixelRect& r : rects) {
        // Top-down to GL rows: with height 100, PixelRect rows 10..30 become GL rows 70..90.
        const int y0 = height - r.y1, y1 = height - r.y0;
        blit_(r.x0, y0, r.x1, y1, r.x0, y0, r.x1, y1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    // Binding 0 to GL_FRAMEBUFFER resets both the read and the draw binding.
    bind_(GL_FRAMEBUFFER, 0);
    if (scissor) glEnable(GL_SCISSOR_TEST);
}

bool KeptTarget::make(int width, int height) {
    if (!ok_ || width <= 0 || height <= 0) return false;
    // A size change drops the old target so that a new one is made below.
    if (framebuffer_ && (width_ != width || height_ != height)) release();
    if (framebuffer_) return true;
    // A size that failed once is not retried; any other size is.
    if (width == failed_width_ && height == failed_height_) return false;
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // No data is given, so the contents are undefined until something is copied in.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, GLuint(previous));
    gen_(1, &framebuffer_);
    bind_(GL_FRAMEBUFFER, framebuffer_);
    texture_2d_(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
    const bool complete = status_(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    bind_(GL_FRAMEBUFFER, 0);
    // An incomplete framebuffer is deleted and its size recorded as failed.
    if (!complete) {
        release();
        failed_width_ = width;
        failed_height_ = height;
        return false;
    }
    width_ = width;
    height_ = height;
    return true;
}

bool KeptTarget::restore(int width, int height, bool& fresh) {
    fresh = false;
    // Taken before make(), which may replace the target when the size changed.
    const bool had = framebuffer_ && width_ == width && height_ == height;
    if (!make(width, height)) return false;
    fresh = !had;
    // When fresh, nothing is copied and the whole frame has to be drawn.
    if (had) copy_rects(framebuffer_, 0, std::span<const PixelRect>(), width, height);
    return true;
}

// One rectangle from one framebuffer to another, in GL's rows.
void KeptTarget::copy(unsigned from, const PixelRect& a, unsigned to, const PixelRect& b) {
    const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    glDisable(GL_SCISSOR_TEST);
    bind_(GL_READ_FRAMEBUFFER, from);
    bind_(GL_DRAW_FRAMEBUFFER, to);
    blit_(a.x0, a.y0, a.x1, a.y1, b.x0, b.y0, b.x1, b.y1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    bind_(GL_FRAMEBUFFER, 0);
    if (scissor) glEnable(GL_SCISSOR_TEST);
}

void KeptTarget::store(const PixelRect& back, int back_height, const PixelRect& place) {
    // The back-buffer rectangle is flipped into GL rows; place is used as given.
    if (framebuffer_) copy(0, {back.x0, back_height - back.y1, back.x1, back_height - back.y0}, framebuffer_, place);
}

void KeptTarget::load(const PixelRect& place, const PixelRect& back, int back_height) {
    if (framebuffer_) copy(framebuffer_, place, 0, {back.x0, back_height - back.y1, back.x1, back_height - back.y0});
}

void KeptTarget::keep(std::span<const PixelRect> rects, int height) {
    // With no rectangles this copies the whole kept size.
    if (framebuffer_) copy_rects(0, framebuffer_, rects, width_, height);
}

void KeptTarget::release() {
    if (framebuffer_) del_(1, &framebuffer_);
    if (texture_) glDeleteTextures(1, &texture_);
    // Clearing the size makes the next make() build a new target; the failed size stays recorded.
    framebuffer_ = texture_ = 0;
    width_ = height_ = 0;
}

void clear_rects(std::span<const PixelRect> rects, int height, const float rgb[3]) {
    GLfloat colour[4];
    GLint box[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, colour);
    // The clear colour, scissor box and scissor enable are saved here and put back after the
    // clears.
    glGetIntegerv(GL_SCISSOR_BOX, box);
    const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    glEnable(GL_SCISSOR_TEST);
    glClearColor(rgb[0], rgb[1], rgb[2], 1.0f);
    for (const PixelRect& r : rects) {
        // glScissor takes the bottom-left corner and a size: rect rows 10..30 at height 100 give y
        // 70, height 20.
        glScissor(r.x0, height - r.y1, r.x1 - r.x0, r.y1 - r.y0);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glClearColor(colour[0], colour[1], colour[2], colour[3]);
    glScissor(box[0], box[1], box[2], box[3]);
    if (!scissor) glDisable(GL_SCISSOR_TEST);
}

std::vector<std::uint8_t> read_pixels(int x, int y, int width, int height, int framebuffer_height) {
    std::vector<std::uint8_t> bottom_up(std::size_t(width) * std::size_t(height) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    // The top-down y is converted to GL's bottom row; GL returns rows bottom first.
    glReadPixels(x, framebuffer_height - y - height, width, height, GL_RGBA, GL_UNSIGNED_BYTE,
                 bottom_up.data());
    std::vector<std::uint8_t> out(bottom_up.size());
    const std::size_t row = std::size_t(width) * 4;
    for (int r = 0; r < height; ++r)
        std::copy_n(bottom_up.data() + std::size_t(height - 1 - r) * row, row, out.data() + std::size_t(r) * row);
    return out;
}

std::string version() {
    const auto* v = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    // An empty string when GL returns null.
    return v ? v : "";
}

std::string renderer() {
    const auto* v = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    return v ? v : "";
}

}  // namespace hr::shell::gl
