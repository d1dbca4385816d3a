// GPU information from the GL context and whole-word extension lookups.
#include "engine/configuration.h"

#include "engine/gl.h"

namespace engine {

namespace {
// Takes a snapshot of the GL driver's strings and texture limit, then answers feature questions
// from it. The extension checks make no GL calls: they reflect the last gatherGPUInfo(), which
// therefore has to run first, with a current context.
std::string glString(GLenum name) {
    const GLubyte* value = glGetString(name);
    // glGetString returns null on failure, and a std::string must not be built from a null
    // pointer.
    return value ? reinterpret_cast<const char*>(value) : "";
}

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
}  // namespace

Configuration* Configuration::getInstance() {
    static Configuration instance;
    return &instance;
}

void Configuration::gatherGPUInfo() {
    m_vendor = glString(GL_VENDOR);
    m_renderer = glString(GL_RENDERER);
    m_version = glString(GL_VERSION);
    m_extensions = gl::extensionsString();
    GLint maxTextureSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize);
    // Without a context the query leaves the value alone: 0 stands for unknown.
    m_maxTextureSize = maxTextureSize > 0 ? maxTextureSize : 0;
}

bool Configuration::supportsExtension(const std::string& name) const {
    if (name.empty()) return false;
    for (char c : name) {
        // Such a name could otherwise match across two neighbouring words of the list.
        if (isSeparator(c)) return false;
    }
    size_t position = 0;
    // find() also hits inside longer words. Looking for "GL_EXT_abc" in "GL_EXT_abcd GL_EXT_abc",
    // the hit at 0 is followed by 'd' and rejected; the search goes on from 10 and accepts the hit
    // at 12.
    while ((position = m_extensions.find(name, position)) != std::string::npos) {
        const size_t end = position + name.size();
        const bool startsWord = position == 0 || isSeparator(m_extensions[position - 1]);
        const bool endsWord = end == m_extensions.size() || isSeparator(m_extensions[end]);
        if (startsWord && endsWord) return true;
        position = end;
    }
    return false;
}

bool Configuration::supportsNPOT() const {
    return supportsExtension("GL_OES_texture_npot") || supportsExtension("GL_ARB_texture_non_power_of_two");
}

bool Configuration::supportsPVRTC() const { return supportsExtension("GL_IMG_texture_compression_pvrtc"); }

bool Configuration::supportsBGRA8888() const {
    return supportsExtension("GL_IMG_texture_format_BGRA8888") ||
           supportsExtension("GL_EXT_texture_format_BGRA8888");
}

bool Configuration::supportsDiscardFramebuffer() const { return supportsExtension("GL_EXT_discard_framebuffer"); }

}  // namespace engine
