#include "shell/gl_calls.h"

#include <SDL.h>
#include <SDL_opengl.h>

#include <algorithm>

namespace hr::shell::gl {
namespace {

PFNGLBLENDFUNCSEPARATEPROC blend_func_separate = nullptr;

}  // namespace

bool load() {
    blend_func_separate =
        reinterpret_cast<PFNGLBLENDFUNCSEPARATEPROC>(SDL_GL_GetProcAddress("glBlendFuncSeparate"));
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
