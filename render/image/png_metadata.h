// The text chunks that part images carry in their PNG files: their layout (atlas text), hit mask and parts map,
// and the decode options (16-bit RGBA4444 pixels, colours already premultiplied) applied by the image loader.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engine/image.h"
#include "render/image/hit_mask.h"

namespace render {

// The chunk keys, compared exactly.
extern const char kPngKeyAtlas[];                // "VESK_Atlas"
extern const char kPngKeyHitTest[];              // "VESK_HitTest"
extern const char kPngKeyDesiredFormat[];        // "VESK_DesiredFormat"
extern const char kPngKeyPartsMap[];             // "VESK_PartsMap"
extern const char kPngKeyPremultipliedAlpha[];   // "VESK_PremultipliedAlpha"

struct PngMetadata {
    std::string atlasText, hitTestText, partsMapText;
};

// The part-image texts of a decoded image ("VESK_Atlas", "VESK_HitTest", "VESK_PartsMap"; the last value of a
// repeated key wins), from Image::getTextChunks(). Each text ends at its first zero byte. Empty texts for an
// image without these chunks or one that failed to decode.
PngMetadata readPngMetadata(const engine::Image& image);

// Installs the decoder hook for "VESK_DesiredFormat" ("RGBA4444" -> packRGBA4444; other values nothing) and
// "VESK_PremultipliedAlpha" (any value -> alreadyPremultiplied). Idempotent; callable from any thread.
void installPngMetadataHandler();

// Atlas-text splitting shared by every catalogue: lines at "\n", fields at ","; empty fields kept; a text
// ending in "\n" gives an empty last line (one empty field); an empty text gives no line.
std::vector<std::vector<std::string>> splitAtlasText(const std::string& text);

// A field's leading decimal integer (optional sign, after leading blanks as C's number parsing skips them),
// 0 when it does not start with one; saturates at the int range, no UB.
int atlasFieldInt(const std::string& field);

}  // namespace render
