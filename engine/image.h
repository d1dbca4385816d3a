// Decoded bitmap images: PNG loading and saving, raw RGBA data, and the hooks that see file bytes and PNG text.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "engine/ref.h"

namespace engine {

class Image : public Ref {
public:
    enum class Format { Unknown, Png, Jpeg, RawData };

    // Runs on the bytes of every file load, before decoding; may rewrite them in place (e.g. unscramble a header).
    using FileDataFilter = std::function<void(const std::string& path, std::vector<unsigned char>& bytes)>;
    // Called once per PNG text chunk (tEXt, zTXt, iTXt), in file order, after the pixels of that PNG are
    // decoded and before the load returns; not called for PNGs that fail to decode.
    using PngTextChunkHandler = std::function<void(const std::string& key, const std::string& text)>;

    Image();

    // Loads a file by full path (read through FileUtils). initWithFileThreadSafe does the same without any
    // GL call or non-thread-safe global, so it may run off the GL thread.
    bool initWithFile(const std::string& fullPath);
    bool initWithFileThreadSafe(const std::string& fullPath);
    // Decodes encoded bytes; the format is detected from the signature. Only PNG decodes for now.
    bool initWithData(const unsigned char* bytes, size_t size);
    // Copies width * height RGBA8888 pixels (rows top first). Only 8 bits per component are accepted.
    bool initWithRawData(const unsigned char* pixels, int width, int height, int bitsPerComponent = 8,
                         bool premultiplied = false);

    // Writes a PNG when the path ends with ".png" (any case); other formats fail. isToRGB drops alpha.
    // Premultiplied pixels are written back as straight alpha, as PNG stores them. The file is written
    // under a temporary name and renamed, so a failed save leaves any previous file untouched.
    bool saveToFile(const std::string& path, bool isToRGB = false) const;

    const unsigned char* getData() const { return m_data.data(); }
    size_t getDataLen() const { return m_data.size(); }
    int getWidth() const { return m_width; }
    int getHeight() const { return m_height; }
    int getBitsPerComponent() const { return m_bitsPerComponent; }
    // 4 for RGBA8888, 3 for RGB888 (PNGs without alpha), 0 before a successful init.
    int getBytesPerPixel() const { return m_bytesPerPixel; }
    bool hasAlpha() const { return m_hasAlpha; }
    bool isPremultipliedAlpha() const { return m_premultiplied; }
    Format getFileType() const { return m_fileType; }

    // Whether decoded PNGs with alpha get their colours premultiplied (process-wide, on by default).
    static void setPNGPremultipliedAlphaEnabled(bool enabled);
    static bool isPNGPremultipliedAlphaEnabled();

    // Hook slots; an empty function removes the hook. Each returns the previous one. Thread-safe.
    static FileDataFilter setFileDataFilter(FileDataFilter filter);
    static PngTextChunkHandler setPngTextChunkHandler(PngTextChunkHandler handler);

    // Largest accepted width or height, and largest decoded size in bytes (guards against hostile headers).
    static constexpr int kMaxDimension = 16384;
    static constexpr size_t kMaxDecodedBytes = size_t(256) << 20;

protected:
    ~Image() override;

private:
    // Every file load goes through here, so the data filter applies to all of them.
    bool loadFile(const std::string& fullPath);
    bool initWithPngData(const unsigned char* bytes, size_t size);
    // Placeholder until JPEG decoding lands: logs and fails.
    bool initWithJpegData(const unsigned char* bytes, size_t size);

    std::vector<unsigned char> m_data;
    int m_width = 0;
    int m_height = 0;
    int m_bitsPerComponent = 0;
    int m_bytesPerPixel = 0;
    bool m_hasAlpha = false;
    bool m_premultiplied = false;
    Format m_fileType = Format::Unknown;
};

}  // namespace engine
