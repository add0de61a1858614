/*
 * Thin OpenGL helpers for the shell's renderer; a GL context must be current for every call. It
 * loads entry points through SDL_GL_GetProcAddress and makes and updates textures. Target holds an
 * offscreen framebuffer with a texture and blits rectangles between it and the window's
 * framebuffer. AtlasDraw draws rectangles of an atlas texture into the bound framebuffer with a
 * small shader. Callers give rectangles with y running down from the top, and each function flips
 * them to GL's bottom-up rows using the framebuffer height. Most functions save the GL state they
 * change and restore it afterwards.
 */
#include "shell/render/gl_calls.h"

#include <SDL.h>
#include <SDL_opengl.h>

#include <algorithm>
#include <cstddef>

namespace hr::shell::gl {
namespace {

// Stays null until load() finds it. premultiplied_blend calls it without a check, so load() must
// have returned true first.
PFNGLBLENDFUNCSEPARATEPROC blend_func_separate = nullptr;

template <class F>
void fetch(F& f, const char* name) {
    // F is the pointer type to fill; the result is null when the entry point is not found.
    f = reinterpret_cast<F>(SDL_GL_GetProcAddress(name));
}

bool has_framebuffer_objects() {
    GLint major = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);  // an error before 3.0, leaving 0
    // The loop drains up to eight queued errors, so the invalid-enum error from the query on a
    // pre-3.0 context is not seen by a later glGetError. The bound keeps the loop finite.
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

// This has the ImGui draw-callback signature, so its arguments go unused. Source colour is added
// as is and the destination is scaled by one minus source alpha. For example, src (0.5,0,0,0.5)
// over dst (0,0,1,1) gives (0.5,0,0.5,1).
void premultiplied_blend(const ImDrawList*, const ImDrawCmd*) {
    blend_func_separate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

// smooth chooses linear over nearest filtering, and edge clamping keeps border texels from
// sampling the opposite side. The unpack alignment is left at 1 afterwards.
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
    // Restores the caller's binding on the active texture unit.
    glBindTexture(GL_TEXTURE_2D, GLuint(previous));
    return id;
}

void delete_texture(unsigned id) {
    GLuint t = id;
    glDeleteTextures(1, &t);
}

// rgba must hold width × height × 4 bytes, written from texel (0,0) into a texture at least that
// large.
void update_texture(unsigned id, int width, int height, const std::uint8_t* rgba) {
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glBindTexture(GL_TEXTURE_2D, GLuint(previous));
}

// The full viewport with scissor off lets glClear reach every pixel. The scissor test stays off
// and the clear colour stays changed afterwards.
void clear(int width, int height, float r, float g, float b) {
    glViewport(0, 0, width, height);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(r, g, b, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

// Entry points are fetched only where framebuffer objects exist. Otherwise ok_ stays false, and
// make() always returns false.
Target::Target() {
    if (!has_framebuffer_objects()) return;
    fetch(gen_, "glGenFramebuffers");
    fetch(del_, "glDeleteFramebuffers");
    fetch(bind_, "glBindFramebuffer");
    fetch(texture_2d_, "glFramebufferTexture2D");
    fetch(status_, "glCheckFramebufferStatus");
    fetch(blit_, "glBlitFramebuffer");
    ok_ = gen_ && del_ && bind_ && texture_2d_ && status_ && blit_;
}

// Returns true when a framebuffer of this size exists, and remakes it for a new size. The last
// size that failed completeness is remembered: a failure at 2048×4096 makes the next 2048×4096
// request return false at once, while any other size tries again.
bool Target::make(int width, int height) {
    if (!ok_ || width <= 0 || height <= 0) return false;
    if (framebuffer_ && (width_ != width || height_ != height)) release();
    if (framebuffer_) return true;
    if (width == failed_width_ && height == failed_height_) return false;
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // A null data pointer allocates the storage and leaves its contents undefined.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, GLuint(previous));
    gen_(1, &framebuffer_);
    bind_(GL_FRAMEBUFFER, framebuffer_);
    texture_2d_(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
    // The check runs while bound, then binding goes back to 0 so the window's framebuffer stays
    // current.
    const bool complete = status_(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    bind_(GL_FRAMEBUFFER, 0);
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

// Rectangles between the target and the window's framebuffer, with one
// binding for all (a software renderer may flush its work at each change of
// target).
void Target::copy(std::span<const TargetCopy> copies, int back_height, bool to_target) {
    // Does nothing before make() succeeds or after release().
    if (!framebuffer_ || copies.empty()) return;
    const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    glDisable(GL_SCISSOR_TEST);
    bind_(GL_READ_FRAMEBUFFER, to_target ? 0 : framebuffer_);
    bind_(GL_DRAW_FRAMEBUFFER, to_target ? framebuffer_ : 0);
    for (const TargetCopy& c : copies) {
        const PixelRect& p = c.target;
        // Only the window rectangle is flipped. With back_height 600, back rows 100..150 become GL
        // rows 450..500. The target rectangle is used as given, so a rectangle stored and later
        // loaded at the same place comes back upright.
        const PixelRect b{c.back.x0, back_height - c.back.y1, c.back.x1, back_height - c.back.y0};
        // With equal-sized rectangles, GL_NEAREST copies pixels one to one, without scaling.
        if (to_target)
            blit_(b.x0, b.y0, b.x1, b.y1, p.x0, p.y0, p.x1, p.y1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        else
            blit_(p.x0, p.y0, p.x1, p.y1, b.x0, b.y0, b.x1, b.y1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    // Binding GL_FRAMEBUFFER resets both the read and draw bindings to the window.
    bind_(GL_FRAMEBUFFER, 0);
    if (scissor) glEnable(GL_SCISSOR_TEST);
}

// Zeroing the names makes a repeated call do nothing and lets make() start over. The failed size
// is kept.
void Target::release() {
    if (framebuffer_) del_(1, &framebuffer_);
    if (texture_) glDeleteTextures(1, &texture_);
    framebuffer_ = texture_ = 0;
    width_ = height_ = 0;
}

namespace {

// File-level pointers shared by every AtlasDraw; each constructor fetches them again.
PFNGLCREATESHADERPROC create_shader;
PFNGLSHADERSOURCEPROC shader_source;
PFNGLCOMPILESHADERPROC compile_shader;
PFNGLGETSHADERIVPROC get_shader;
PFNGLDELETESHADERPROC delete_shader;
PFNGLCREATEPROGRAMPROC create_program;
PFNGLATTACHSHADERPROC attach_shader;
PFNGLBINDATTRIBLOCATIONPROC bind_attrib;
PFNGLBINDFRAGDATALOCATIONPROC bind_frag_data;
PFNGLLINKPROGRAMPROC link_program;
PFNGLGETPROGRAMIVPROC get_program;
PFNGLDELETEPROGRAMPROC delete_program;
PFNGLUSEPROGRAMPROC use_program;
PFNGLGETUNIFORMLOCATIONPROC uniform_location;
PFNGLUNIFORM1IPROC uniform_1i;
PFNGLUNIFORM2FPROC uniform_2f;
PFNGLGENVERTEXARRAYSPROC gen_vertex_arrays;
PFNGLBINDVERTEXARRAYPROC bind_vertex_array;
PFNGLDELETEVERTEXARRAYSPROC delete_vertex_arrays;
PFNGLGENBUFFERSPROC gen_buffers;
PFNGLBINDBUFFERPROC bind_buffer;
PFNGLBUFFERDATAPROC buffer_data;
PFNGLDELETEBUFFERSPROC delete_buffers;
PFNGLVERTEXATTRIBPOINTERPROC attrib_pointer;
PFNGLVERTEXATTRIBIPOINTERPROC attrib_i_pointer;
PFNGLENABLEVERTEXATTRIBARRAYPROC enable_attrib;
PFNGLACTIVETEXTUREPROC active_texture;

// GLSL 1.50. Window pixel positions map to clip space by position/size*2-1, so x=0 gives -1 and
// x=width gives 1. shift reaches the fragments flat, the same across a rectangle.
constexpr const char* ATLAS_VERTEX = R"(#version 150
uniform vec2 size;
in vec2 position;
in ivec2 shift;
flat out ivec2 texel_shift;
void main() {
    texel_shift = shift;
    gl_Position = vec4(position / size * 2.0 - 1.0, 0.0, 1.0);
}
)";
// Each fragment reads the atlas texel at its own pixel plus the shift, unfiltered. ivec2 truncates
// the pixel centre (10.5,450.5) to (10,450).
constexpr const char* ATLAS_FRAGMENT = R"(#version 150
uniform sampler2D atlas;
flat in ivec2 texel_shift;
out vec4 colour;
void main() { colour = texelFetch(atlas, ivec2(gl_FragCoord.xy) + texel_shift, 0); }
)";

// Returns 0 when compilation fails; the info log is not read.
unsigned compile(unsigned kind, const char* source) {
    const unsigned shader = create_shader(kind);
    shader_source(shader, 1, &source, nullptr);
    compile_shader(shader);
    GLint done = 0;
    get_shader(shader, GL_COMPILE_STATUS, &done);
    if (done) return shader;
    delete_shader(shader);
    return 0;
}

}  // namespace

AtlasDraw::AtlasDraw() {
    fetch(create_shader, "glCreateShader");
    fetch(shader_source, "glShaderSource");
    fetch(compile_shader, "glCompileShader");
    fetch(get_shader, "glGetShaderiv");
    fetch(delete_shader, "glDeleteShader");
    fetch(create_program, "glCreateProgram");
    fetch(attach_shader, "glAttachShader");
    fetch(bind_attrib, "glBindAttribLocation");
    fetch(bind_frag_data, "glBindFragDataLocation");
    fetch(link_program, "glLinkProgram");
    fetch(get_program, "glGetProgramiv");
    fetch(delete_program, "glDeleteProgram");
    fetch(use_program, "glUseProgram");
    fetch(uniform_location, "glGetUniformLocation");
    fetch(uniform_1i, "glUniform1i");
    fetch(uniform_2f, "glUniform2f");
    fetch(gen_vertex_arrays, "glGenVertexArrays");
    fetch(bind_vertex_array, "glBindVertexArray");
    fetch(delete_vertex_arrays, "glDeleteVertexArrays");
    fetch(gen_buffers, "glGenBuffers");
    fetch(bind_buffer, "glBindBuffer");
    fetch(buffer_data, "glBufferData");
    fetch(delete_buffers, "glDeleteBuffers");
    fetch(attrib_pointer, "glVertexAttribPointer");
    fetch(attrib_i_pointer, "glVertexAttribIPointer");
    fetch(enable_attrib, "glEnableVertexAttribArray");
    fetch(active_texture, "glActiveTexture");
    // Any missing entry point leaves program_ at 0, and draw() then does nothing.
    if (!(create_shader && shader_source && compile_shader && get_shader && delete_shader && create_program &&
          attach_shader && bind_attrib && bind_frag_data && link_program && get_program && delete_program &&
          use_program && uniform_location && uniform_1i && uniform_2f && gen_vertex_arrays && bind_vertex_array &&
          delete_vertex_arrays && gen_buffers && bind_buffer && buffer_data && delete_buffers && attrib_pointer &&
          attrib_i_pointer && enable_attrib && active_texture))
        return;
    const unsigned vs = compile(GL_VERTEX_SHADER, ATLAS_VERTEX), fs = compile(GL_FRAGMENT_SHADER, ATLAS_FRAGMENT);
    if (vs && fs) {
        const unsigned program = create_program();
        attach_shader(program, vs);
        attach_shader(program, fs);
        // Locations are bound before linking so 0 and 1 match the attribute pointers set below,
        // and colour writes to draw buffer 0.
        bind_attrib(program, 0, "position");
        bind_attrib(program, 1, "shift");
        bind_frag_data(program, 0, "colour");
        link_program(program);
        GLint linked = 0;
        get_program(program, GL_LINK_STATUS, &linked);
        if (linked)
            program_ = program;
        else
            delete_program(program);
    }
    // The linked program keeps its shaders, so these can go right away.
    if (vs) delete_shader(vs);
    if (fs) delete_shader(fs);
    if (!program_) return;
    size_at_ = uniform_location(program_, "size");
    atlas_at_ = uniform_location(program_, "atlas");
    // The caller's vertex array and array buffer are saved, to be rebound once the setup is
    // recorded.
    GLint last_array = 0, last_buffer = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &last_array);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &last_buffer);
    gen_vertex_arrays(1, &vertex_array_);
    gen_buffers(1, &buffer_);
    bind_vertex_array(vertex_array_);
    bind_buffer(GL_ARRAY_BUFFER, buffer_);
    enable_attrib(0);
    enable_attrib(1);
    attrib_pointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(offsetof(Vertex, x)));
    // The integer pointer hands shift to the ivec2 input unconverted. Both pointers are recorded
    // in vertex_array_.
    attrib_i_pointer(1, 2, GL_INT, sizeof(Vertex), reinterpret_cast<void*>(offsetof(Vertex, shift_x)));
    bind_vertex_array(GLuint(last_array));
    bind_buffer(GL_ARRAY_BUFFER, GLuint(last_buffer));
}

AtlasDraw::~AtlasDraw() {
    if (buffer_) delete_buffers(1, &buffer_);
    if (vertex_array_) delete_vertex_arrays(1, &vertex_array_);
    if (program_) delete_program(program_);
}

// Draws into the bound draw framebuffer, whose size is width × height; atlas is a texture name.
void AtlasDraw::draw(unsigned atlas, std::span<const TargetCopy> copies, int width, int height) {
    if (!program_ || copies.empty() || width <= 0 || height <= 0) return;
    vertices_.clear();
    for (const TargetCopy& c : copies) {
        // The window's rectangle in GL's rows, and how far its texels lie.
        const int x0 = c.back.x0, x1 = c.back.x1, y0 = height - c.back.y1, y1 = height - c.back.y0;
        const std::int32_t sx = c.target.x0 - x0, sy = c.target.y0 - y0;
        const Vertex a{float(x0), float(y0), sx, sy}, b{float(x1), float(y0), sx, sy};
        const Vertex d{float(x0), float(y1), sx, sy}, e{float(x1), float(y1), sx, sy};
        // Each rectangle becomes two triangles, a-b-e and a-e-d.
        vertices_.insert(vertices_.end(), {a, b, e, a, e, d});
    }
    GLint last_program = 0, last_array = 0, last_buffer = 0, last_texture = 0, last_active = 0, viewport[4];
    glGetIntegerv(GL_CURRENT_PROGRAM, &last_program);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &last_array);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &last_buffer);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &last_active);
    glGetIntegerv(GL_VIEWPORT, viewport);
    const GLboolean blend = glIsEnabled(GL_BLEND), scissor = glIsEnabled(GL_SCISSOR_TEST);
    active_texture(GL_TEXTURE0);
    // Read after selecting unit 0, so the saved binding is the one about to be replaced.
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &last_texture);

    // With blending off, texels replace pixels instead of mixing. With scissor off, rectangles
    // outside the caller's box still draw.
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    glViewport(0, 0, width, height);
    use_program(program_);
    uniform_2f(size_at_, float(width), float(height));
    uniform_1i(atlas_at_, 0);
    glBindTexture(GL_TEXTURE_2D, atlas);
    bind_vertex_array(vertex_array_);
    bind_buffer(GL_ARRAY_BUFFER, buffer_);
    // The buffer is specified anew on every call to hold this call's vertices.
    buffer_data(GL_ARRAY_BUFFER, GLsizeiptr(vertices_.size() * sizeof(Vertex)), vertices_.data(), GL_STREAM_DRAW);
    glDrawArrays(GL_TRIANGLES, 0, GLsizei(vertices_.size()));

    glBindTexture(GL_TEXTURE_2D, GLuint(last_texture));
    active_texture(GLenum(last_active));
    bind_buffer(GL_ARRAY_BUFFER, GLuint(last_buffer));
    bind_vertex_array(GLuint(last_array));
    use_program(GLuint(last_program));
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    if (blend) glEnable(GL_BLEND);
    if (scissor) glEnable(GL_SCISSOR_TEST);
}

// Rectangles run y-down: at height 600, rows 100..150 become a scissor at y 450, 50 high. The
// clear colour, scissor box and scissor state are restored afterwards.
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

// Returns top-down RGBA rows of a y-down rectangle from the bound framebuffer's back buffer. With
// y 0, height 10 and framebuffer height 600, it reads GL rows 590..599. Pack alignment 1 keeps
// rows tight, and it is left set.
std::vector<std::uint8_t> read_pixels(int x, int y, int width, int height, int framebuffer_height) {
    std::vector<std::uint8_t> bottom_up(std::size_t(width) * std::size_t(height) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(x, framebuffer_height - y - height, width, height, GL_RGBA, GL_UNSIGNED_BYTE,
                 bottom_up.data());
    std::vector<std::uint8_t> out(bottom_up.size());
    const std::size_t row = std::size_t(width) * 4;
    // Row r of out is row height-1-r of what GL returned, so the top row comes first.
    for (int r = 0; r < height; ++r)
        std::copy_n(bottom_up.data() + std::size_t(height - 1 - r) * row, row, out.data() + std::size_t(r) * row);
    return out;
}

// Empty when glGetString returns null.
std::string version() {
    const auto* v = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    return v ? v : "";
}

std::string renderer() {
    const auto* v = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    return v ? v : "";
}

}  // namespace hr::shell::gl
