// The engine's GL layer: OpenGL ES 1.1 headers, the OES framebuffer-object entry points and a draw-call counter.
#pragma once

#include <GLES/gl.h>
#include <GLES/glext.h>

namespace engine {
namespace gl {

// Resolves the OES framebuffer-object entry points through eglGetProcAddress; false when they are missing.
// Called once a context is current.
bool loadExtensions();
bool hasFramebufferObjects();

// OES framebuffer objects (valid after loadExtensions succeeded).
extern PFNGLGENFRAMEBUFFERSOESPROC genFramebuffers;
extern PFNGLDELETEFRAMEBUFFERSOESPROC deleteFramebuffers;
extern PFNGLBINDFRAMEBUFFEROESPROC bindFramebuffer;
extern PFNGLFRAMEBUFFERTEXTURE2DOESPROC framebufferTexture2D;
extern PFNGLCHECKFRAMEBUFFERSTATUSOESPROC checkFramebufferStatus;
extern PFNGLGENRENDERBUFFERSOESPROC genRenderbuffers;
extern PFNGLDELETERENDERBUFFERSOESPROC deleteRenderbuffers;
extern PFNGLBINDRENDERBUFFEROESPROC bindRenderbuffer;
extern PFNGLRENDERBUFFERSTORAGEOESPROC renderbufferStorage;
extern PFNGLFRAMEBUFFERRENDERBUFFEROESPROC framebufferRenderbuffer;

// Every draw of the engine goes through these, so that tests and benchmarks can count draw calls.
void drawArrays(GLenum mode, GLint first, GLsizei count);
void drawElements(GLenum mode, GLsizei count, GLenum type, const void* indices);
unsigned drawCallCount();
// Indices passed to drawElements since the last reset, to tell how much an indexed draw covered.
unsigned drawnIndexCount();
// Resets both counts.
void resetDrawCallCount();

// Binds a 2D texture, skipping the GL call when it is already bound. invalidateState() forgets the cache.
void bindTexture2D(GLuint texture);
void deleteTexture(GLuint texture);
void invalidateState();

// Counts GL context creations and losses. GL names are only valid in the generation that made them:
// after a loss the same numbers may belong to objects of the new context.
unsigned contextGeneration();
void advanceContextGeneration();

// Read the whole extensions string of the current context ("" without one).
const char* extensionsString();

}  // namespace gl
}  // namespace engine
