// Decoded bitmap images: PNG and JPEG loading and saving, raw RGBA data, empty images composed on the CPU,
// and the hooks on file bytes and PNG text.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/file_utils.h"
#include "engine/ref.h"
#include "engine/types.h"

namespace engine {

class Image : public Ref {
public:
    enum class Format { Unknown, Png, Jpeg, RawData };

    using TextChunk = std::pair<std::string, std::string>;  // key, text

    // What a text-chunk handler may tell the decoder about the PNG it is reading.
    struct PngDecodeHints {
        // The stored colours are premultiplied already: they are not premultiplied again, and the image
        // reports premultiplied alpha whatever isPNGPremultipliedAlphaEnabled() says.
        bool alreadyPremultiplied = false;
        // Deliver 16-bit RGBA4444 pixels (getPixelFormat() RGBA4444, 2 bytes a pixel): each 8-bit channel keeps
        // its high nibble, or (C * (A + 1)) >> 12 for a colour being premultiplied. Ignored for PNGs without
        // alpha, which stay 24-bit RGB.
        bool packRGBA4444 = false;
    };

    // Runs on the bytes of every file load (images here, PVR textures in PvrImage), before decoding; may
    // rewrite them in place (e.g. unscramble a header). May run on the texture loader thread.
    using FileDataFilter = std::function<void(const std::string& path, std::vector<unsigned char>& bytes)>;
    // Called once per PNG text chunk (tEXt, zTXt, iTXt), in file order, after the rows of that PNG are decoded
    // and before they are premultiplied or packed; not called for PNGs that fail to decode. Every call of one
    // decode gets the same hints. May run on the texture loader thread.
    using PngTextChunkHandler =
        std::function<void(const std::string& key, const std::string& text, PngDecodeHints& hints)>;

    Image();

    // Loads a file by full path (read through FileUtils). initWithFileThreadSafe does the same without any
    // GL call or non-thread-safe global, so it may run off the GL thread; a missing file then fails with a
    // log line but without FileUtils' failed-read message box.
    bool initWithFile(const std::string& fullPath);
    bool initWithFileThreadSafe(const std::string& fullPath);
    // Decodes encoded bytes; the format (PNG or JPEG) is detected from the signature. On failure the image
    // keeps what it held before.
    bool initWithData(const unsigned char* bytes, size_t size);
    // Copies width * height RGBA8888 pixels (rows top first). Only 8 bits per component are accepted.
    bool initWithRawData(const unsigned char* pixels, int width, int height, int bitsPerComponent = 8,
                         bool premultiplied = false);
    // An empty image to compose into: width x height transparent black pixels of `format` (RGBA8888 or
    // RGBA4444 only), 8 bits per component, with alpha, not premultiplied. false, keeping what the image held,
    // for another format, or a size that is zero, negative or over kMaxDimension / kMaxDecodedBytes.
    bool initWithSize(int width, int height, PixelFormat format);
    // Copies source's pixels as raw bytes with source's top-left pixel at (x, y), rows counted from the top,
    // clipped to this image: min(width - x, source width) pixels of each row from y that lies inside both
    // images. false, copying nothing, when the pixel sizes differ (a 3-byte RGB source into a 4-byte image,
    // RGBA4444 into RGBA8888), x or y is negative, or either image is empty; a source lying wholly outside
    // this image copies nothing and succeeds.
    bool copyFrom(const Image& source, int x, int y);

    // Writes a PNG when the path ends with ".png", a JPEG (quality 90, always RGB) when it ends with ".jpg" or
    // ".jpeg" (any case); other formats fail. isToRGB drops alpha from PNGs. Premultiplied pixels are written
    // back as straight colours. The file is written under a temporary name and renamed, so a failed save
    // leaves any previous file untouched.
    bool saveToFile(const std::string& path, bool isToRGB = false) const;

    const unsigned char* getData() const { return m_data.data(); }
    size_t getDataLen() const { return m_data.size(); }
    int getWidth() const { return m_width; }
    int getHeight() const { return m_height; }
    int getBitsPerComponent() const { return m_bitsPerComponent; }
    // 4 for RGBA8888, 2 for RGBA4444, 3 for RGB888 (PNGs without alpha, JPEGs), 0 before a successful init.
    int getBytesPerPixel() const { return m_bytesPerPixel; }
    // RGBA4444 for images packed at decode (PngDecodeHints::packRGBA4444) or made so by initWithSize; else
    // RGBA8888, also for RGB images (see getBytesPerPixel and hasAlpha).
    PixelFormat getPixelFormat() const { return m_pixelFormat; }
    bool hasAlpha() const { return m_hasAlpha; }
    bool isPremultipliedAlpha() const { return m_premultiplied; }
    Format getFileType() const { return m_fileType; }
    // The text chunks of a decoded PNG in file order (a key may repeat); empty for other images.
    const std::vector<TextChunk>& getTextChunks() const { return m_textChunks; }

    // Whether decoded PNGs with alpha get their colours premultiplied (process-wide, on by default).
    static void setPNGPremultipliedAlphaEnabled(bool enabled);
    static bool isPNGPremultipliedAlphaEnabled();

    // Hook slots; an empty function removes the hook. Each returns the previous one. Thread-safe.
    static FileDataFilter setFileDataFilter(FileDataFilter filter);
    static PngTextChunkHandler setPngTextChunkHandler(PngTextChunkHandler handler);

    // The read step of every image and texture file load: reads through FileUtils. With threadSafe set, a
    // missing file is reported by a log line only, as the message box belongs to the GL thread.
    static FileData readFile(const std::string& fullPath, bool threadSafe);
    // Runs the installed file-data filter on the bytes of a file load (the one place it is called).
    static void applyFileDataFilter(const std::string& fullPath, std::vector<unsigned char>& bytes);

    // Largest accepted width or height, and largest decoded size in bytes (guards against hostile headers).
    static constexpr int kMaxDimension = 16384;
    static constexpr size_t kMaxDecodedBytes = size_t(256) << 20;
    static constexpr int kJpegSaveQuality = 90;

protected:
    ~Image() override;

private:
    bool loadFile(const std::string& fullPath, bool threadSafe);
    bool initWithPngData(const unsigned char* bytes, size_t size);
    bool initWithJpegData(const unsigned char* bytes, size_t size);

    std::vector<unsigned char> m_data;
    int m_width = 0;
    int m_height = 0;
    int m_bitsPerComponent = 0;
    int m_bytesPerPixel = 0;
    bool m_hasAlpha = false;
    bool m_premultiplied = false;
    PixelFormat m_pixelFormat = PixelFormat::RGBA8888;
    Format m_fileType = Format::Unknown;
    std::vector<TextChunk> m_textChunks;
};

}  // namespace engine
