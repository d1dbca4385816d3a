// GL entry points, the draw-call counter and the bound-texture cache.
#include "engine/gl.h"

#include <EGL/egl.h>

#include <atomic>

namespace engine {
namespace gl {

// Wraps the GL calls that the engine looks up at run time, counts or caches. The framebuffer
// pointers are null until loadExtensions fills them, so it has to succeed before they are called.
// Draw counts and the context generation are atomic, whereas the bound-texture cache is a plain
// variable that matches GL only while binds and deletes go through bindTexture2D and
// deleteTexture.
PFNGLGENFRAMEBUFFERSOESPROC genFramebuffers = nullptr;
PFNGLDELETEFRAMEBUFFERSOESPROC deleteFramebuffers = nullptr;
PFNGLBINDFRAMEBUFFEROESPROC bindFramebuffer = nullptr;
PFNGLFRAMEBUFFERTEXTURE2DOESPROC framebufferTexture2D = nullptr;
PFNGLCHECKFRAMEBUFFERSTATUSOESPROC checkFramebufferStatus = nullptr;
PFNGLGENRENDERBUFFERSOESPROC genRenderbuffers = nullptr;
PFNGLDELETERENDERBUFFERSOESPROC deleteRenderbuffers = nullptr;
PFNGLBINDRENDERBUFFEROESPROC bindRenderbuffer = nullptr;
PFNGLRENDERBUFFERSTORAGEOESPROC renderbufferStorage = nullptr;
PFNGLFRAMEBUFFERRENDERBUFFEROESPROC framebufferRenderbuffer = nullptr;

namespace {
std::atomic<unsigned> g_drawCalls{0};
std::atomic<unsigned> g_drawnIndices{0};
GLuint g_boundTexture = 0;
bool g_fboLoaded = false;

template <typename T>
bool load(T& slot, const char* name) {
    slot = reinterpret_cast<T>(eglGetProcAddress(name));
    return slot != nullptr;
}
}  // namespace

bool loadExtensions() {
    bool ok = load(genFramebuffers, "glGenFramebuffersOES");
    // load stands before "&& ok" so that every pointer is looked up even after one has failed; the
    // other way round, the first failure would skip the rest.
    ok = load(deleteFramebuffers, "glDeleteFramebuffersOES") && ok;
    ok = load(bindFramebuffer, "glBindFramebufferOES") && ok;
    ok = load(framebufferTexture2D, "glFramebufferTexture2DOES") && ok;
    ok = load(checkFramebufferStatus, "glCheckFramebufferStatusOES") && ok;
    ok = load(genRenderbuffers, "glGenRenderbuffersOES") && ok;
    ok = load(deleteRenderbuffers, "glDeleteRenderbuffersOES") && ok;
    ok = load(bindRenderbuffer, "glBindRenderbufferOES") && ok;
    ok = load(renderbufferStorage, "glRenderbufferStorageOES") && ok;
    ok = load(framebufferRenderbuffer, "glFramebufferRenderbufferOES") && ok;
    g_fboLoaded = ok;
    return ok;
}

bool hasFramebufferObjects() { return g_fboLoaded; }

void drawArrays(GLenum mode, GLint first, GLsizei count) {
    ++g_drawCalls;
    glDrawArrays(mode, first, count);
}

void drawElements(GLenum mode, GLsizei count, GLenum type, const void* indices) {
    ++g_drawCalls;
    // A negative count would wrap to a huge unsigned number in the sum. The call itself is still
    // counted and passed on to GL.
    if (count > 0) g_drawnIndices += static_cast<unsigned>(count);
    glDrawElements(mode, count, type, indices);
}

unsigned drawCallCount() { return g_drawCalls.load(); }
unsigned drawnIndexCount() { return g_drawnIndices.load(); }
void resetDrawCallCount() {
    g_drawCalls = 0;
    g_drawnIndices = 0;
}

void bindTexture2D(GLuint texture) {
    // The cache starts at 0, which is also the binding of a new context.
    if (texture != g_boundTexture) {
        g_boundTexture = texture;
        glBindTexture(GL_TEXTURE_2D, texture);
    }
}

void deleteTexture(GLuint texture) {
    // GL falls back to texture 0 when the bound texture is deleted. Without this step, a new
    // texture given the same number would look bound already and its bind would be skipped.
    if (texture == g_boundTexture) g_boundTexture = 0;
    glDeleteTextures(1, &texture);
}

// Changes the cached name only and makes no GL call.
void invalidateState() { g_boundTexture = 0; }

namespace {
// Starts at 1, so a zero-initialised copy of the generation does not match the first context.
std::atomic<unsigned> g_contextGeneration{1};
}

unsigned contextGeneration() { return g_contextGeneration.load(); }
void advanceContextGeneration() { ++g_contextGeneration; }

const char* extensionsString() {
    const GLubyte* extensions = glGetString(GL_EXTENSIONS);
    // glGetString returns null when no context is current. The text belongs to GL and must not be
    // freed.
    return extensions ? reinterpret_cast<const char*>(extensions) : "";
}

}  // namespace gl
}  // namespace engine
