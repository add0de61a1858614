#include "shell/gl_calls.h"

#include <SDL.h>
#include <SDL_opengl.h>

#include <algorithm>

namespace hr::shell::gl {
namespace {

PFNGLBLENDFUNCSEPARATEPROC blend_func_separate = nullptr;

// Framebuffer objects: core from OpenGL 3.0, and ARB_framebuffer_object before.
struct FramebufferCalls {
    PFNGLGENFRAMEBUFFERSPROC gen = nullptr;
    PFNGLDELETEFRAMEBUFFERSPROC del = nullptr;
    PFNGLBINDFRAMEBUFFERPROC bind = nullptr;
    PFNGLFRAMEBUFFERTEXTURE2DPROC texture_2d = nullptr;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC status = nullptr;
    PFNGLBLITFRAMEBUFFERPROC blit = nullptr;
    bool ok = false;
};
FramebufferCalls fb;

struct KeptFrame {
    GLuint framebuffer = 0;
    GLuint texture = 0;
    int width = 0, height = 0;
    int failed_width = -1, failed_height = -1;  // no retry every frame at a size that failed
};
KeptFrame kept;

template <class F>
void fetch(F& f, const char* name) {
    f = reinterpret_cast<F>(SDL_GL_GetProcAddress(name));
}

bool has_framebuffer_objects() {
    GLint major = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);  // an error before 3.0, leaving 0
    for (int i = 0; i < 8 && glGetError() != GL_NO_ERROR; ++i) {
    }
    return major >= 3 || SDL_GL_ExtensionSupported("GL_ARB_framebuffer_object");
}

// Copies the rectangles (all of it when none are given) from one framebuffer
// to another, pixel for pixel, leaving the window's framebuffer bound.
void copy_rects(GLuint from, GLuint to, std::span<const PixelRect> rects, int width, int height) {
    const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    glDisable(GL_SCISSOR_TEST);
    fb.bind(GL_READ_FRAMEBUFFER, from);
    fb.bind(GL_DRAW_FRAMEBUFFER, to);
    if (rects.empty()) fb.blit(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    for (const PixelRect& r : rects) {
        const int y0 = height - r.y1, y1 = height - r.y0;
        fb.blit(r.x0, y0, r.x1, y1, r.x0, y0, r.x1, y1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    fb.bind(GL_FRAMEBUFFER, 0);
    if (scissor) glEnable(GL_SCISSOR_TEST);
}

}  // namespace

bool load() {
    blend_func_separate =
        reinterpret_cast<PFNGLBLENDFUNCSEPARATEPROC>(SDL_GL_GetProcAddress("glBlendFuncSeparate"));
    fb = FramebufferCalls{};
    kept = KeptFrame{};
    if (has_framebuffer_objects()) {
        fetch(fb.gen, "glGenFramebuffers");
        fetch(fb.del, "glDeleteFramebuffers");
        fetch(fb.bind, "glBindFramebuffer");
        fetch(fb.texture_2d, "glFramebufferTexture2D");
        fetch(fb.status, "glCheckFramebufferStatus");
        fetch(fb.blit, "glBlitFramebuffer");
        fb.ok = fb.gen && fb.del && fb.bind && fb.texture_2d && fb.status && fb.blit;
    }
    return blend_func_separate != nullptr;
}

void premultiplied_blend(const ImDrawList*, const ImDrawCmd*) {
    blend_func_separate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

unsigned create_texture(int width, int height, const std::uint8_t* rgba, bool smooth) {
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    const GLint filter = smooth ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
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
    glDisable(GL_SCISSOR_TEST);
    glClearColor(r, g, b, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

bool restore_frame(int width, int height, bool& fresh) {
    fresh = false;
    if (!fb.ok || width <= 0 || height <= 0) return false;
    if (kept.framebuffer && (kept.width != width || kept.height != height)) release_frame();
    if (!kept.framebuffer) {
        if (width == kept.failed_width && height == kept.failed_height) return false;
        GLint previous = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
        glGenTextures(1, &kept.texture);
        glBindTexture(GL_TEXTURE_2D, kept.texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, GLuint(previous));
        fb.gen(1, &kept.framebuffer);
        fb.bind(GL_FRAMEBUFFER, kept.framebuffer);
        fb.texture_2d(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, kept.texture, 0);
        const bool complete = fb.status(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        fb.bind(GL_FRAMEBUFFER, 0);
        if (!complete) {
            release_frame();
            kept.failed_width = width;
            kept.failed_height = height;
            return false;
        }
        kept.width = width;
        kept.height = height;
        fresh = true;
        return true;
    }
    copy_rects(kept.framebuffer, 0, std::span<const PixelRect>(), width, height);
    return true;
}

void clear_rects(std::span<const PixelRect> rects, int height, const float rgb[3]) {
    GLfloat colour[4];
    GLint box[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, colour);
    glGetIntegerv(GL_SCISSOR_BOX, box);
    const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    glEnable(GL_SCISSOR_TEST);
    glClearColor(rgb[0], rgb[1], rgb[2], 1.0f);
    for (const PixelRect& r : rects) {
        glScissor(r.x0, height - r.y1, r.x1 - r.x0, r.y1 - r.y0);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glClearColor(colour[0], colour[1], colour[2], colour[3]);
    glScissor(box[0], box[1], box[2], box[3]);
    if (!scissor) glDisable(GL_SCISSOR_TEST);
}

void keep_rects(std::span<const PixelRect> rects, int height) {
    copy_rects(0, kept.framebuffer, rects, kept.width, height);
}

void release_frame() {
    if (kept.framebuffer) fb.del(1, &kept.framebuffer);
    if (kept.texture) glDeleteTextures(1, &kept.texture);
    kept.framebuffer = kept.texture = 0;
    kept.width = kept.height = 0;
}

std::vector<std::uint8_t> read_pixels(int x, int y, int width, int height, int framebuffer_height) {
    std::vector<std::uint8_t> bottom_up(std::size_t(width) * std::size_t(height) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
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
    return v ? v : "";
}

}  // namespace hr::shell::gl
