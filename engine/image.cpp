// Image decoding and encoding through libpng and libjpeg, the raw-data path and the load hooks.
#include "engine/image.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

// libjpeg's header needs FILE and size_t declared first.
#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "engine/file_utils.h"
#include "engine/log.h"

namespace engine {

namespace {

// Atomic because initWithPngData may read it on the loader thread while another thread sets it.
std::atomic<bool> g_pngPremultiply{true};
// Guards both hook slots below. It is held just long enough to copy or swap a slot, not while a
// hook runs.
std::mutex g_hookMutex;
Image::FileDataFilter g_fileDataFilter;
Image::PngTextChunkHandler g_pngTextHandler;

// Copies the hook under the lock so that the caller runs the copy after the lock is released. A
// hook may therefore install another hook without deadlocking, and one that is replaced in the
// middle of a call still finishes on its own copy.
template <typename T>
T copyHook(const T& slot) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    return slot;
}

// width * height * bytesPerPixel within the decode limits; 0 when out of range.
size_t checkedImageBytes(long long width, long long height, int bytesPerPixel) {
    // Checking the sides first bounds the product below: 16384 * 16384 * 4 is 2^30, so the
    // multiplication cannot overflow.
    if (width <= 0 || height <= 0 || width > Image::kMaxDimension || height > Image::kMaxDimension) return 0;
    const unsigned long long bytes =
        static_cast<unsigned long long>(width) * static_cast<unsigned long long>(height) * bytesPerPixel;
    // The limit is inclusive: 8192 x 8192 at 4 bytes is exactly 256 MiB and passes, while 16384 x
    // 16384 at 3 bytes is 768 MiB and gives 0.
    return bytes <= Image::kMaxDecodedBytes ? static_cast<size_t>(bytes) : 0;
}

// (c * (a + 1)) >> 8: the loader's premultiplication, which keeps c unchanged at a = 255 and gives 0 at a = 0.
inline unsigned char premultiply(unsigned c, unsigned a) { return static_cast<unsigned char>((c * (a + 1)) >> 8); }

// Works in place on 4-byte pixels and leaves alpha as it is. For example, colour 200 at alpha 127
// becomes (200 * 128) >> 8 = 100.
void premultiplyRGBA(unsigned char* p, size_t size) {
    for (size_t i = 0; i + 3 < size; i += 4) {
        const unsigned a = p[i + 3];
        // At full alpha the formula returns the colour unchanged, so opaque pixels are skipped
        // just to save work.
        if (a == 255) continue;
        p[i] = premultiply(p[i], a);
        p[i + 1] = premultiply(p[i + 1], a);
        p[i + 2] = premultiply(p[i + 2], a);
    }
}

// Packs 4-byte RGBA pixels into native 16-bit RGBA4444 (R in the highest nibble, A in the lowest), in place:
// the 2-byte pixel i lands at or before the 4-byte pixel i it is read from. Premultiplying takes each colour
// straight to its nibble, (c * (a + 1)) >> 12, rather than through an 8-bit premultiplied value.
void packRGBA4444(unsigned char* p, size_t pixelCount, bool premultiplyColours) {
    for (size_t i = 0; i < pixelCount; ++i) {
        const unsigned char* s = p + i * 4;
        // All four channels are read before the write below, because for pixel 0 the packed value
        // overwrites the first two bytes of its own source.
        const unsigned r = s[0], g = s[1], b = s[2], a = s[3];
        unsigned value;
        if (premultiplyColours) {
            // Alpha is not multiplied, just cut to its high nibble. With r = 200 and a = 127, r
            // gives (200 * 128) >> 12 = 6 and a gives 7.
            value = ((r * (a + 1)) >> 12) << 12 | ((g * (a + 1)) >> 12) << 8 | ((b * (a + 1)) >> 12) << 4 | a >> 4;
        } else {
            value = (r >> 4) << 12 | (g >> 4) << 8 | (b >> 4) << 4 | a >> 4;
        }
        const uint16_t packed = static_cast<uint16_t>(value);
        std::memcpy(p + i * 2, &packed, 2);  // GL reads 16-bit pixels as native shorts
    }
}

// One native 16-bit RGBA4444 pixel to 8-bit RGBA (each nibble n becomes n * 17, so 15 is 255).
void unpackRGBA4444(const unsigned char* src, unsigned char* rgba) {
    uint16_t packed;
    std::memcpy(&packed, src, 2);
    // The shift runs 12, 8, 4, 0 for c = 0 to 3, so R comes from the highest nibble and A from the
    // lowest. A nibble of 6 becomes 102.
    for (int c = 0; c < 4; ++c) rgba[c] = static_cast<unsigned char>(((packed >> (12 - 4 * c)) & 0xF) * 17);
}

// Reverses premultiply approximately for saving: 100 at alpha 127 gives (25500 + 63) / 127 = 201,
// where the colour may have been 200. Adding a / 2 rounds to nearest, and the cap handles colours
// larger than their alpha, which would otherwise wrap in the cast.
inline unsigned char unpremultiply(unsigned c, unsigned a) {
    // Avoids a division by zero; a fully transparent pixel has no colour left to recover.
    if (a == 0) return 0;
    return static_cast<unsigned char>(std::min(255u, (c * 255 + a / 2) / a));
}

// ---- libpng glue. The functions that call setjmp hold no objects with destructors, so longjmp is safe.

constexpr size_t kPngSignatureSize = 8;
constexpr unsigned long long kMaxDeflateRatio = 1032;
constexpr size_t kPngErrorSize = 128;

// Handed to libpng as its error pointer and owned by the caller, so the text survives the longjmp.
// It must start out empty: an empty message after a failure tells the caller that libpng could not
// be started.
struct PngErrorState {
    char message[kPngErrorSize] = {0};
};

// libpng requires its error handler not to return. The message is copied first, then the jump
// lands at the setjmp in decodePng or encodePng, which destroys the libpng structs.
void pngError(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngErrorState*>(png_get_error_ptr(png));
    if (state) std::snprintf(state->message, sizeof state->message, "%s", message ? message : "error");
    png_longjmp(png, 1);
}

// Replaces libpng's default, which prints warnings to stderr; a warning does not stop the decode.
void pngWarning(png_structp, png_const_charp) {}

// A cursor over the caller's bytes, which it does not own. offset never exceeds size, and pngRead
// relies on that for its subtraction.
struct PngMemoryReader {
    const unsigned char* data;
    size_t size;
    size_t offset;
};

void pngRead(png_structp png, png_bytep out, png_size_t length) {
    auto* reader = static_cast<PngMemoryReader*>(png_get_io_ptr(png));
    // Comparing with the bytes left, rather than adding length to offset, cannot overflow.
    // png_error does not return, so the copy is not reached on short data.
    if (length > reader->size - reader->offset) png_error(png, "truncated data");
    std::memcpy(out, reader->data + reader->offset, length);
    reader->offset += length;
}

// Lives in the caller of decodePng, outside the frame that calls setjmp, so its vectors are still
// destroyed normally after an error jump.
struct PngDecoded {
    std::vector<unsigned char> pixels;
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<std::pair<std::string, std::string>> texts;
};

// Turns a failed allocation into false, because pngWrite calls this from inside libpng's C code,
// where an exception must not pass through. Added bytes are zeroed, which initWithSize uses to get
// transparent black.
bool resizeNoThrow(std::vector<unsigned char>& buffer, size_t size) {
    try {
        buffer.resize(size);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void collectPngText(png_structp png, png_infop info, PngDecoded& out) {
    png_textp texts = nullptr;
    int count = 0;
    // The array and its strings belong to info, so they have to be copied before the read struct
    // is destroyed.
    png_get_text(png, info, &texts, &count);
    // Text is treated as optional: running out of memory here drops the texts but lets the decode
    // succeed. Catching it here also lets decodePng go on to release the libpng structs.
    try {
        for (int i = 0; i < count; ++i) {
            const png_text& t = texts[i];
            // libpng stores the length of iTXt text in itxt_length and that of tEXt and zTXt text
            // in text_length.
            const size_t length = t.compression >= PNG_ITXT_COMPRESSION_NONE ? t.itxt_length : t.text_length;
            out.texts.emplace_back(t.key ? t.key : "", t.text ? std::string(t.text, length) : std::string());
        }
    } catch (const std::bad_alloc&) {
        out.texts.clear();
    }
}

// Whether every chunk from the signature to IEND lies inside the data. libpng allocates a chunk's declared
// length before reading it and only warns when an ancillary chunk is over its size limit, so a few bytes
// declaring a 1.7 GB zTXt chunk would cost that much memory before the decode fails on the missing data.
// libpng reads each chunk whole up to IEND, so a file failing this check could never decode anyway.
bool pngChunksInsideData(const unsigned char* bytes, size_t size) {
    constexpr size_t kChunkOverhead = 12;  // length, type, CRC
    size_t offset = kPngSignatureSize;
    // The subtraction needs offset <= size. It holds at the start because initWithData has matched
    // an 8-byte signature, and later because the length check precedes each advance.
    while (size - offset >= kChunkOverhead) {
        const png_uint_32 length = png_get_uint_32(bytes + offset);
        // Done before the type test, so IEND's own body and CRC must be present too. The length is
        // compared with what remains instead of being added, which could wrap where size_t is 32
        // bits.
        if (length > size - offset - kChunkOverhead) return false;
        if (std::memcmp(bytes + offset + 4, "IEND", 4) == 0) return true;
        // A chunk takes its data length plus 12 bytes: IHDR with 13 bytes of data takes 25, so
        // after the signature the next chunk starts at offset 33.
        offset += kChunkOverhead + length;
    }
    return false;
}

// Decodes to 8-bit RGB or RGBA rows, top first. false with state.message set on any error.
bool decodePng(const unsigned char* bytes, size_t size, PngDecoded& out, PngErrorState& state) {
    if (!pngChunksInsideData(bytes, size)) {
        std::snprintf(state.message, sizeof state.message, "truncated data");
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, pngError, pngWarning);
    // No message is set on this path, so initWithPngData logs its fallback text.
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    PngMemoryReader reader{bytes, size, 0};
    // Errors raised by the libpng calls below return here. png, info and reader are set before
    // setjmp and not changed between it and a jump, so their values are still defined when the
    // structs are destroyed.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &reader, pngRead);
    // Makes png_read_info reject an oversized header by itself, before any row memory is sized
    // from it.
    png_set_user_limits(png, Image::kMaxDimension, Image::kMaxDimension);
    png_read_info(png, info);

    // Deflate expands at most 1032:1, so a header whose rows could not fit in the file is a lie; failing
    // here keeps a tiny hostile file from making us allocate for its declared size.
    const unsigned long long rawBytes =
        (static_cast<unsigned long long>(png_get_rowbytes(png, info)) + 1) * png_get_image_height(png, info);
    // The 1 added per row above is PNG's filter byte. For 1000 x 1000 RGBA, rawBytes is 4001 *
    // 1000 = 4001000, and 4001000 / 1032 = 3876, so a file shorter than 3876 bytes is rejected.
    if (rawBytes / kMaxDeflateRatio > size) png_error(png, "declared size larger than the data can hold");

    const png_byte colorType = png_get_color_type(png, info);
    const png_byte bitDepth = png_get_bit_depth(png, info);
    // The transforms from here on bring every colour type to 8-bit RGB or RGBA. A palette image
    // ends with 3 channels, or 4 if it has a tRNS chunk; grey is widened to three equal colours.
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (bitDepth == 16) png_set_strip_16(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    // Gives 7 passes for an interlaced image and 1 otherwise.
    const int passes = png_set_interlace_handling(png);
    // Has to follow the transforms and precede the queries below, which then describe the
    // converted rows instead of the stored ones.
    png_read_update_info(png, info);

    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int channels = png_get_channels(png, info);
    if (channels != 3 && channels != 4) png_error(png, "unexpected channel count");
    const size_t rowBytes = png_get_rowbytes(png, info);
    const size_t total = checkedImageBytes(width, height, channels);
    // Rows must be tightly packed, since later code steps through the pixels without padding. The
    // equality also guarantees that height rows of rowBytes fill exactly total bytes.
    if (total == 0 || rowBytes != static_cast<size_t>(width) * channels) png_error(png, "image too large");
    if (!resizeNoThrow(out.pixels, total)) png_error(png, "out of memory");

    // Each pass goes over the same rows again, and libpng adds that pass's pixels to what earlier
    // passes left there, so the buffer must be kept between passes.
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, out.pixels.data() + y * rowBytes, nullptr);
    }
    // Reads the chunks after the image data. Text may be stored there, so collectPngText has to
    // come after this call.
    png_read_end(png, info);
    collectPngText(png, info, out);

    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    out.channels = channels;
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// Appends each piece libpng produces to the output vector. An allocation failure becomes a
// png_error, which jumps back to encodePng.
void pngWrite(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
    const size_t old = out->size();
    if (!resizeNoThrow(*out, old + length)) png_error(png, "out of memory");
    std::memcpy(out->data() + old, data, length);
}

// There is nothing to flush in memory, but the function is needed: given none, libpng installs its
// default, which treats the I/O pointer as a FILE.
void pngFlush(png_structp) {}

// Encodes tightly packed 8-bit rows (3 or 4 channels, top first).
bool encodePng(const unsigned char* pixels, int width, int height, int channels, std::vector<unsigned char>& out,
               PngErrorState& state) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, pngError, pngWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // A failure in the calls below, including one raised by pngWrite, ends here. out may then hold
    // a partial PNG, so callers must ignore it when this returns false.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, pngWrite, pngFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const size_t rowBytes = static_cast<size_t>(width) * channels;
    for (int y = 0; y < height; ++y) {
        png_write_row(png, const_cast<png_bytep>(pixels + static_cast<size_t>(y) * rowBytes));
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// ---- libjpeg glue. As with libpng, the functions that call setjmp hold no objects with destructors, and
// everything they change that outlives a longjmp lives in caller-owned structs.

// libjpeg's own work memory (progressive coefficient buffers and the like) beyond which it fails.
constexpr long kJpegWorkMemory = static_cast<long>(3 * Image::kMaxDecodedBytes);

// Caller-owned state for one encode or decode. jump must be filled by setjmp before the first
// libjpeg call, because jpegErrorExit jumps to it.
struct JpegErrorState {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = {0};
};

// Replaces libjpeg's default handler, which exits the process. The message is formatted before the
// jump because the cleanup after it destroys cinfo.
[[noreturn]] void jpegErrorExit(j_common_ptr cinfo) {
    // The manager is the first member, so libjpeg's pointer is the state's.
    auto* state = reinterpret_cast<JpegErrorState*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, state->message);
    std::longjmp(state->jump, 1);
}

// Level -1 is corrupt data; libjpeg would carry on and pad a truncated picture with grey.
void jpegEmitMessage(j_common_ptr cinfo, int level) {
    if (level < 0) jpegErrorExit(cinfo);
}

// Replaces the default, which prints to stderr; the text is reported through
// JpegErrorState::message instead.
void jpegOutputMessage(j_common_ptr) {}

// Must run before the jpeg_create call, which can already report errors. jpeg_std_error fills in
// every handler, so the replacements are set after it.
void installJpegErrors(jpeg_error_mgr*& slot, JpegErrorState& state) {
    slot = jpeg_std_error(&state.manager);
    state.manager.error_exit = jpegErrorExit;
    state.manager.emit_message = jpegEmitMessage;
    state.manager.output_message = jpegOutputMessage;
}

struct JpegDecoded {
    std::vector<unsigned char> pixels;  // RGB rows, top first
    std::vector<unsigned char> row;     // one CMYK row
    int width = 0;
    int height = 0;
};

// CMYK (Adobe files store it inverted) to RGB, in place-safe order.
void cmykRowToRGB(const unsigned char* cmyk, unsigned char* rgb, int width, bool inverted) {
    for (int x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
        // Both v and k are turned into amounts of light, where 255 means no ink; inverted files
        // store them that way already.
        const unsigned k = inverted ? cmyk[3] : 255u - cmyk[3];
        for (int c = 0; c < 3; ++c) {
            const unsigned v = inverted ? cmyk[c] : 255u - cmyk[c];
            // Adding 127 rounds to nearest. For samples that are not inverted, C = 55 and K = 127
            // give v = 200 and k = 128, so (25600 + 127) / 255 = 100.
            rgb[c] = static_cast<unsigned char>((v * k + 127) / 255);
        }
    }
}

bool decodeJpeg(const unsigned char* bytes, size_t size, JpegDecoded& out, JpegErrorState& state) {
    jpeg_decompress_struct cinfo;
    // Zeroing lets the error path call jpeg_destroy_decompress even if creation fails halfway. It
    // must come before the error manager is installed, or it would wipe that pointer.
    std::memset(&cinfo, 0, sizeof cinfo);
    installJpegErrors(cinfo.err, state);
    if (setjmp(state.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    // Possible only after creation, which is what sets up cinfo.mem.
    cinfo.mem->max_memory_to_use = kJpegWorkMemory;
    // libjpeg reads straight from the caller's bytes without copying them, so they must stay valid
    // until decoding ends.
    jpeg_mem_src(&cinfo, bytes, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    // Set between reading the header, which chooses a default, and starting the decoder. libjpeg
    // turns YCCK into CMYK but not CMYK into RGB, so cmykRowToRGB does that last step.
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    // Three bytes per pixel even for CMYK sources, because the stored result is RGB.
    const size_t total = checkedImageBytes(cinfo.image_width, cinfo.image_height, 3);
    if (total == 0) {
        std::snprintf(state.message, sizeof state.message, "image of %ux%u is over the limits", cinfo.image_width,
                      cinfo.image_height);
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_start_decompress(&cinfo);
    const int width = static_cast<int>(cinfo.output_width);
    // The pixel buffer is sized from the header's dimensions, so the rows libjpeg delivers must
    // match them before anything is written.
    if (cinfo.output_components != (cmyk ? 4 : 3) || cinfo.output_width != cinfo.image_width ||
        cinfo.output_height != cinfo.image_height) {
        std::snprintf(state.message, sizeof state.message, "unexpected output layout");
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    if (!resizeNoThrow(out.pixels, total) || (cmyk && !resizeNoThrow(out.row, static_cast<size_t>(width) * 4))) {
        std::snprintf(state.message, sizeof state.message, "out of memory");
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    while (cinfo.output_scanline < cinfo.output_height) {
        // Taken before the read, because jpeg_read_scanlines advances output_scanline.
        unsigned char* target = out.pixels.data() + cinfo.output_scanline * rowBytes;
        // RGB rows are decoded straight into their final place. CMYK rows are a third larger than
        // their target, so they go through the scratch row.
        JSAMPROW row = cmyk ? out.row.data() : target;
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) {
            std::snprintf(state.message, sizeof state.message, "no scanline returned");
            std::longjmp(state.jump, 1);
        }
        if (cmyk) cmykRowToRGB(row, target, width, cinfo.saw_Adobe_marker);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    out.width = width;
    out.height = static_cast<int>(cinfo.image_height);
    return true;
}

// libjpeg's memory destination; the buffer is malloc'ed by libjpeg and freed by us, also after an error.
struct JpegOutput {
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    ~JpegOutput() { std::free(buffer); }
};

bool encodeJpeg(const unsigned char* rgb, int width, int height, JpegOutput& out, JpegErrorState& state) {
    jpeg_compress_struct cinfo;
    std::memset(&cinfo, 0, sizeof cinfo);
    installJpegErrors(cinfo.err, state);
    if (setjmp(state.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &out.buffer, &out.size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // Needs in_color_space set beforehand, and resets the quality, so jpeg_set_quality has to
    // follow it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, Image::kJpegSaveQuality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    // jpeg_write_scanlines advances next_scanline, which is what ends the loop.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb + cinfo.next_scanline * rowBytes);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

// Writes next to the destination and renames over it, so readers never see a partial file.
bool writeFileAtomically(const std::string& path, const std::vector<unsigned char>& bytes) {
    // Together with the process id, this gives simultaneous saves to one path different temporary
    // names, across threads as well as processes.
    static std::atomic<unsigned> counter{0};
    const std::string temp =
        path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1));
    // O_EXCL makes the open fail if the temporary name already exists, instead of writing into
    // another file.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    size_t written = 0;
    // write may accept fewer bytes than asked, so the loop continues from where it stopped. An
    // interrupted call is retried; other errors leave written short, which the check after closing
    // detects.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        written += static_cast<size_t>(n);
    }
    const bool closed = ::close(fd) == 0;
    // The conditions run left to right, so the rename happens only after a complete write and a
    // successful close. When a step fails, the temporary file is removed.
    if (written != bytes.size() || !closed || std::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace

Image::Image() = default;
Image::~Image() = default;

// Affects PNGs whose decode reaches the premultiply step afterwards; images already decoded keep
// their pixels and their flag.
void Image::setPNGPremultipliedAlphaEnabled(bool enabled) { g_pngPremultiply = enabled; }
bool Image::isPNGPremultipliedAlphaEnabled() { return g_pngPremultiply; }

Image::FileDataFilter Image::setFileDataFilter(FileDataFilter filter) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    // After the swap, the parameter holds the previous hook. It is handed back to the caller, so
    // its destructor does not run under the lock.
    std::swap(g_fileDataFilter, filter);
    return filter;
}

Image::PngTextChunkHandler Image::setPngTextChunkHandler(PngTextChunkHandler handler) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    std::swap(g_pngTextHandler, handler);
    return handler;
}

FileData Image::readFile(const std::string& fullPath, bool threadSafe) {
    FileUtils* files = FileUtils::getInstance();
    // Tested first so that a missing file does not reach getFileData, whose failure handling
    // includes a message box.
    if (threadSafe && !files->isFileExist(fullPath)) {
        log("Image: no file '%s'", fullPath.c_str());
        return FileData();
    }
    // FileUtils logs a failed read itself.
    return files->getFileData(fullPath);
}

void Image::applyFileDataFilter(const std::string& fullPath, std::vector<unsigned char>& bytes) {
    // The filter gets the vector itself. loadFile takes the data pointer and size after this call,
    // so a filter that changes the length is respected.
    if (FileDataFilter filter = copyHook(g_fileDataFilter)) filter(fullPath, bytes);
}

bool Image::initWithFile(const std::string& fullPath) { return loadFile(fullPath, false); }

bool Image::initWithFileThreadSafe(const std::string& fullPath) { return loadFile(fullPath, true); }

// Reads, filters, then decodes. The signature is examined after the filter, so a filter can
// restore a scrambled header in time.
bool Image::loadFile(const std::string& fullPath, bool threadSafe) {
    FileData file = readFile(fullPath, threadSafe);
    if (!file) return false;
    applyFileDataFilter(fullPath, file.bytes);
    if (!initWithData(file.bytes.data(), file.bytes.size())) {
        log("Image: cannot decode '%s'", fullPath.c_str());
        return false;
    }
    return true;
}

bool Image::initWithData(const unsigned char* bytes, size_t size) {
    static const unsigned char kPngSignature[kPngSignatureSize] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    static const unsigned char kJpegSignature[3] = {0xFF, 0xD8, 0xFF};
    if (!bytes || size == 0) return false;
    // The format is chosen from the content, not the file name. The size test keeps memcmp inside
    // the data and also guarantees the 8 bytes pngChunksInsideData starts after.
    if (size >= sizeof kPngSignature && std::memcmp(bytes, kPngSignature, sizeof kPngSignature) == 0) {
        return initWithPngData(bytes, size);
    }
    if (size >= sizeof kJpegSignature && std::memcmp(bytes, kJpegSignature, sizeof kJpegSignature) == 0) {
        return initWithJpegData(bytes, size);
    }
    log("Image: unsupported image format");
    return false;
}

bool Image::initWithPngData(const unsigned char* bytes, size_t size) {
    // Decoding goes into a local, and the members are assigned only after the decode and the hooks
    // are done, so a failed decode leaves the image as it was.
    PngDecoded decoded;
    PngErrorState state;
    if (!decodePng(bytes, size, decoded, state)) {
        log("Image: PNG decoding failed: %s", state.message[0] ? state.message : "cannot start libpng");
        return false;
    }
    PngDecodeHints hints;
    if (PngTextChunkHandler handler = copyHook(g_pngTextHandler)) {
        // One hints object is passed along the chunks, so a later chunk can override what an
        // earlier one set.
        for (const auto& chunk : decoded.texts) handler(chunk.first, chunk.second, hints);
    }
    const bool hasAlpha = decoded.channels == 4;
    const bool doPremultiply = hasAlpha && !hints.alreadyPremultiplied && isPNGPremultipliedAlphaEnabled();
    // A 4444 request on rows without alpha is ignored: packing them as 4-byte pixels would read past each
    // 3-byte pixel and mislabel the result.
    const bool pack = hasAlpha && hints.packRGBA4444;
    int bytesPerPixel = decoded.channels;
    if (pack) {
        const size_t pixelCount = static_cast<size_t>(decoded.width) * static_cast<size_t>(decoded.height);
        packRGBA4444(decoded.pixels.data(), pixelCount, doPremultiply);
        // Packing halves the data: 100 x 50 pixels shrink from 20000 bytes to 10000, and the
        // unused tail is cut off here.
        decoded.pixels.resize(pixelCount * 2);
        bytesPerPixel = 2;
    } else if (doPremultiply) {
        premultiplyRGBA(decoded.pixels.data(), decoded.pixels.size());
    }
    m_data = std::move(decoded.pixels);
    m_width = decoded.width;
    m_height = decoded.height;
    // Stays 8 for packed images too; the pixel format and the bytes per pixel are what identify
    // RGBA4444.
    m_bitsPerComponent = 8;
    m_bytesPerPixel = bytesPerPixel;
    m_hasAlpha = hasAlpha;
    m_premultiplied = doPremultiply || (hasAlpha && hints.alreadyPremultiplied);
    m_pixelFormat = pack ? PixelFormat::RGBA4444 : PixelFormat::RGBA8888;
    m_fileType = Format::Png;
    m_textChunks = std::move(decoded.texts);
    return true;
}

bool Image::initWithJpegData(const unsigned char* bytes, size_t size) {
    JpegDecoded decoded;
    JpegErrorState state;
    if (!decodeJpeg(bytes, size, decoded, state)) {
        log("Image: JPEG decoding failed: %s", state.message[0] ? state.message : "unknown error");
        return false;
    }
    m_data = std::move(decoded.pixels);
    m_width = decoded.width;
    m_height = decoded.height;
    m_bitsPerComponent = 8;
    m_bytesPerPixel = 3;
    m_hasAlpha = false;
    m_premultiplied = false;
    m_pixelFormat = PixelFormat::RGBA8888;
    m_fileType = Format::Jpeg;
    // Drops the text of a PNG that this object may have held before.
    m_textChunks.clear();
    return true;
}

bool Image::initWithRawData(const unsigned char* pixels, int width, int height, int bitsPerComponent,
                            bool premultiplied) {
    if (!pixels || bitsPerComponent != 8) return false;
    // pixels must point to at least this many bytes; the function has no way to check the buffer's
    // length.
    const size_t total = checkedImageBytes(width, height, 4);
    if (total == 0) return false;
    m_data.assign(pixels, pixels + total);
    m_width = width;
    m_height = height;
    m_bitsPerComponent = 8;
    m_bytesPerPixel = 4;
    m_hasAlpha = true;
    m_premultiplied = premultiplied;
    m_pixelFormat = PixelFormat::RGBA8888;
    m_fileType = Format::RawData;
    m_textChunks.clear();
    return true;
}

bool Image::initWithSize(int width, int height, PixelFormat format) {
    if (format != PixelFormat::RGBA8888 && format != PixelFormat::RGBA4444) return false;
    const int bytesPerPixel = format == PixelFormat::RGBA4444 ? 2 : 4;
    const size_t total = checkedImageBytes(width, height, bytesPerPixel);
    if (total == 0) return false;
    std::vector<unsigned char> pixels;
    // Allocates into a local first, so a failure keeps the old image.
    if (!resizeNoThrow(pixels, total)) return false;
    m_data = std::move(pixels);
    m_width = width;
    m_height = height;
    m_bitsPerComponent = 8;
    m_bytesPerPixel = bytesPerPixel;
    m_hasAlpha = true;
    m_premultiplied = false;
    m_pixelFormat = format;
    m_fileType = Format::RawData;
    m_textChunks.clear();
    return true;
}

bool Image::copyFrom(const Image& source, int x, int y) {
    if (m_data.empty() || source.m_data.empty() || x < 0 || y < 0) return false;
    // Only pixel sizes are compared. The premultiplied flags are neither checked nor changed, so
    // callers should match the two images' alpha handling themselves.
    if (source.m_bytesPerPixel != m_bytesPerPixel) return false;
    if (x >= m_width || y >= m_height) return true;  // wholly outside: nothing to copy
    const size_t bpp = static_cast<size_t>(m_bytesPerPixel);
    // Clips to the right edge: at x = 90 in an image 100 wide, a source 32 wide contributes 10
    // pixels per row. The check above keeps the difference positive.
    const size_t rowPixels = static_cast<size_t>(std::min(m_width - x, source.m_width));
    const int rows = std::min(m_height - y, source.m_height);
    const size_t srcStride = static_cast<size_t>(source.m_width) * bpp;
    const size_t dstStride = static_cast<size_t>(m_width) * bpp;
    // Copying an image into itself would read rows already overwritten.
    std::vector<unsigned char> selfCopy;
    const unsigned char* src = source.m_data.data();
    if (&source == this) {
        if (!resizeNoThrow(selfCopy, m_data.size())) return false;
        std::memcpy(selfCopy.data(), m_data.data(), m_data.size());
        src = selfCopy.data();
    }
    for (int row = 0; row < rows; ++row) {
        std::memcpy(m_data.data() + (static_cast<size_t>(y) + row) * dstStride + static_cast<size_t>(x) * bpp,
                    src + static_cast<size_t>(row) * srcStride, rowPixels * bpp);
    }
    return true;
}

bool Image::saveToFile(const std::string& path, bool isToRGB) const {
    if (m_data.empty()) return false;
    const bool png = endsWithIgnoringCase(path, ".png");
    const bool jpeg = endsWithIgnoringCase(path, ".jpg") || endsWithIgnoringCase(path, ".jpeg");
    if (!png && !jpeg) {
        log("Image: cannot save '%s': only PNG and JPEG files can be written", path.c_str());
        return false;
    }
    // Alpha is kept only for a PNG of an image that has it, when isToRGB is off.
    const int outChannels = (jpeg || isToRGB || !m_hasAlpha) ? 3 : 4;
    const size_t pixelCount = static_cast<size_t>(m_width) * m_height;
    std::vector<unsigned char> rows;
    if (!resizeNoThrow(rows, pixelCount * outChannels)) {
        log("Image: cannot save '%s': out of memory", path.c_str());
        return false;
    }
    const unsigned char* src = m_data.data();
    unsigned char* dst = rows.data();
    // Each source pixel is first widened to 8-bit RGBA, so 2-, 3- and 4-byte images share the code
    // below.
    for (size_t i = 0; i < pixelCount; ++i, src += m_bytesPerPixel, dst += outChannels) {
        // The preset alpha of 255 stays in place for 3-byte pixels, which overwrite only the
        // colours.
        unsigned char pixel[4] = {0, 0, 0, 255};
        if (m_bytesPerPixel == 2) {
            unpackRGBA4444(src, pixel);
        } else {
            std::memcpy(pixel, src, static_cast<size_t>(m_bytesPerPixel));
        }
        const unsigned a = pixel[3];
        // Premultiplication is undone even when alpha is dropped, so translucent pixels are saved
        // with their straight colours instead of darkened ones.
        for (int c = 0; c < 3; ++c) dst[c] = m_premultiplied ? unpremultiply(pixel[c], a) : pixel[c];
        if (outChannels == 4) dst[3] = static_cast<unsigned char>(a);
    }

    std::vector<unsigned char> encoded;
    if (png) {
        PngErrorState state;
        if (!encodePng(rows.data(), m_width, m_height, outChannels, encoded, state)) {
            log("Image: PNG encoding failed: %s", state.message[0] ? state.message : "cannot start libpng");
            return false;
        }
    } else {
        // output frees its buffer at the end of this block, so the bytes are copied into encoded
        // before that.
        JpegOutput output;
        JpegErrorState state;
        if (!encodeJpeg(rows.data(), m_width, m_height, output, state)) {
            log("Image: JPEG encoding failed: %s", state.message[0] ? state.message : "unknown error");
            return false;
        }
        try {
            encoded.assign(output.buffer, output.buffer + output.size);
        } catch (const std::bad_alloc&) {
            log("Image: cannot save '%s': out of memory", path.c_str());
            return false;
        }
    }
    if (!writeFileAtomically(path, encoded)) {
        log("Image: cannot write '%s'", path.c_str());
        return false;
    }
    return true;
}

}  // namespace engine
