// PVR texture files (versions 2 and 3, uncompressed pixel formats, optionally gzip-wrapped) parsed into mipmap levels.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engine/ref.h"
#include "engine/texture.h"

namespace engine {

// The parse only: no GL call, so it runs on any thread; Texture2D::initWithPvr uploads the result.
class PvrImage : public Ref {
public:
    // One mipmap level inside getData(); rows top first, tightly packed.
    struct Level {
        size_t offset = 0;
        size_t size = 0;
        int width = 0;
        int height = 0;
    };

    PvrImage();

    // Reads a file by full path through FileUtils, inflates it when it is gzip-wrapped (gzip magic), runs the
    // image file-data filter on the PVR bytes and parses them. A file read from the file system (a path
    // starting with "/") must be version 3; package entries may be version 2 or 3. initWithFileThreadSafe
    // does the same off the GL thread (a missing file is only logged, see Image::readFile).
    bool initWithFile(const std::string& fullPath);
    bool initWithFileThreadSafe(const std::string& fullPath);
    // Parses version 2 or 3 bytes, gzip-wrapped or not. Every header field is checked against the data size;
    // compressed formats (PVRTC, ETC and the like) and cube maps, volumes or twiddled data fail with a log
    // line. On failure the object keeps what it held before.
    bool initWithData(const unsigned char* bytes, size_t size);

    int getVersion() const { return m_version; }
    int getWidth() const { return m_width; }
    int getHeight() const { return m_height; }
    PixelFormat getPixelFormat() const { return m_pixelFormat; }
    bool hasAlpha() const { return m_hasAlpha; }
    // Version 3 files carry a premultiplied flag; version 2 files are taken as straight alpha.
    bool isPremultipliedAlpha() const { return m_premultiplied; }
    // Level 0 is the full-size image; further levels halve it, down to 1 pixel at least.
    size_t getLevelCount() const { return m_levels.size(); }
    const Level& getLevel(size_t index) const { return m_levels[index]; }
    const unsigned char* getData() const { return m_data.data(); }
    size_t getDataLen() const { return m_data.size(); }

    static constexpr size_t kHeaderSize = 52;
    // Largest inflated gzip file and largest metadata block accepted (guards against hostile files).
    static constexpr size_t kMaxFileBytes = size_t(640) << 20;
    static constexpr size_t kMaxMetadataBytes = size_t(1) << 20;
    static constexpr unsigned kMaxLevels = 16;

protected:
    ~PvrImage() override;

private:
    bool loadFile(const std::string& fullPath, bool threadSafe);
    bool parse(const unsigned char* bytes, size_t size, bool requireVersion3);

    std::vector<unsigned char> m_data;  // the pixel data of every level, level 0 first
    std::vector<Level> m_levels;
    int m_version = 0;
    int m_width = 0;
    int m_height = 0;
    PixelFormat m_pixelFormat = PixelFormat::RGBA8888;
    bool m_hasAlpha = false;
    bool m_premultiplied = false;
};

}  // namespace engine
