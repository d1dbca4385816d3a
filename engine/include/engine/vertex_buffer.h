// VertexBuffer: one GL array buffer (an OpenGL ES 1.1 vertex buffer object) that follows the GL context. A
// name is only valid in the context that made it: after a lost context the buffer neither uses nor deletes
// its old name (the new context may have handed the same number to another object), makes a new one on
// its next use and reports that its contents must be uploaded again.
#pragma once

#include <cstddef>

#include "engine/gl.h"

namespace engine {

class VertexBuffer {
public:
    VertexBuffer() = default;
    ~VertexBuffer();
    VertexBuffer(const VertexBuffer&) = delete;
    VertexBuffer& operator=(const VertexBuffer&) = delete;

    // The buffer's name in the current context, made on the first use there; 0 when GL made none (no
    // current context), in which case the next use tries again.
    GLuint name();
    // The name held for the current context, without making one (0 for none).
    GLuint currentName() const;
    // Binds the buffer as GL_ARRAY_BUFFER (making its name when needed); unbind() binds 0 again, so that
    // later vertex pointers address client memory.
    void bind();
    static void unbind();
    // Binds the buffer and replaces its contents with `bytes` bytes of `data`.
    void upload(const void* data, size_t bytes, GLenum usage = GL_DYNAMIC_DRAW);
    // True until the contents were uploaded in the current context: for a new buffer, and for every
    // buffer once its context was lost.
    bool needsUpload() const;
    // Bytes of the last upload in the current context (0 when it needs one).
    size_t uploadedBytes() const { return needsUpload() ? 0 : m_bytes; }
    // Deletes the name when it belongs to the current context; the next use makes a new one.
    void reset();

private:
    bool heldInCurrentContext() const;

    GLuint m_name = 0;
    unsigned m_generation = 0;  // the context generation of m_name; 0 for none
    bool m_uploaded = false;
    size_t m_bytes = 0;
};

}  // namespace engine
