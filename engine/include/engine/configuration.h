// The GPU configuration: vendor, renderer, version, extensions and limits of the current GL context.
#pragma once

#include <string>

namespace engine {

class Configuration {
public:
    static Configuration* getInstance();

    // Reads everything from the GL context current on this thread; without one, strings are empty and
    // the maximum texture size is 0.
    void gatherGPUInfo();

    const std::string& getVendor() const { return m_vendor; }
    const std::string& getRenderer() const { return m_renderer; }
    const std::string& getVersion() const { return m_version; }
    // The whole space-separated extensions string.
    const std::string& getExtensions() const { return m_extensions; }
    // Whole-word match against the extensions string; an empty name or one with spaces never matches.
    bool supportsExtension(const std::string& name) const;
    int getMaxTextureSize() const { return m_maxTextureSize; }

    bool supportsNPOT() const;
    bool supportsPVRTC() const;
    bool supportsBGRA8888() const;
    bool supportsDiscardFramebuffer() const;

    // Replaces the extensions string as if read from a context.
    void setExtensionsForTesting(const std::string& extensions) { m_extensions = extensions; }

private:
    Configuration() = default;

    std::string m_vendor, m_renderer, m_version, m_extensions;
    int m_maxTextureSize = 0;
};

}  // namespace engine
