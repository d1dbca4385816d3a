// VertexBuffer: GL buffer names tied to the context generation that made them.
#include "engine/vertex_buffer.h"

namespace engine {

VertexBuffer::~VertexBuffer() { reset(); }

bool VertexBuffer::heldInCurrentContext() const {
    return m_name != 0 && m_generation == gl::contextGeneration();
}

GLuint VertexBuffer::name() {
    if (heldInCurrentContext()) return m_name;
    // A name of a lost context is dropped, never deleted: that number may belong to something else now.
    m_name = 0;
    m_generation = 0;
    m_uploaded = false;
    m_bytes = 0;
    GLuint made = 0;
    glGenBuffers(1, &made);
    if (made != 0) {
        m_name = made;
        m_generation = gl::contextGeneration();
    }
    return m_name;
}

GLuint VertexBuffer::currentName() const { return heldInCurrentContext() ? m_name : 0; }

void VertexBuffer::bind() { glBindBuffer(GL_ARRAY_BUFFER, name()); }

void VertexBuffer::unbind() { glBindBuffer(GL_ARRAY_BUFFER, 0); }

void VertexBuffer::upload(const void* data, size_t bytes, GLenum usage) {
    bind();
    if (m_name == 0) return;
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes), data, usage);
    m_uploaded = true;
    m_bytes = bytes;
}

bool VertexBuffer::needsUpload() const { return !heldInCurrentContext() || !m_uploaded; }

void VertexBuffer::reset() {
    if (heldInCurrentContext()) glDeleteBuffers(1, &m_name);
    m_name = 0;
    m_generation = 0;
    m_uploaded = false;
    m_bytes = 0;
}

}  // namespace engine
