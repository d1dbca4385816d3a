// Motion format: the dance-info parser, the motion file reader, the placement transform and the clock.
#include "render/character/motion_info.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <optional>

#include "engine/file_utils.h"
#include "engine/inflate.h"
#include "engine/little_endian.h"

namespace render {

namespace {

constexpr size_t kRecordValuesSize = 24;  // six float32 after the layer byte

// A gzip bomb in the device's file store must not take all memory; real motions are far smaller.
constexpr size_t kMaxInflatedMotionBytes = 64u << 20;

float readFloatLE(const unsigned char* p) {
    const uint32_t bits = engine::readLE32(p);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Only the gzip magic switches to inflating, as a transparent gzip reader does: a plain motion file
// may well begin with bytes that look like a zlib header.
bool hasGzipMagic(const std::vector<unsigned char>& bytes) {
    return bytes.size() >= 2 && bytes[0] == 0x1f && bytes[1] == 0x8b;
}

}  // namespace

MotionInfo* MotionInfo::create() { return new MotionInfo(); }

MotionInfo* parseDanceInfo(const unsigned char* bytes, size_t length, const LayerNameResolver& resolve) {
    MotionInfo* motion = MotionInfo::create();
    if (!bytes) length = 0;
    std::vector<MotionFrame>& frames = motion->frames();

    // Frame list. Every read is checked against length: a record or frame cut off by the end of the data
    // ends the motion with the frames closed before it, and no name table follows.
    size_t pos = 0;
    bool frameListEnded = false;
    MotionFrame current;
    while (pos < length) {
        const unsigned char k = bytes[pos++];
        if (k == 0) {
            if (current.empty()) {
                frameListEnded = true;
                break;
            }
            frames.push_back(std::move(current));
            current.clear();
            continue;
        }
        if (length - pos < kRecordValuesSize) break;
        const unsigned char* v = bytes + pos;
        pos += kRecordValuesSize;
        const float a = readFloatLE(v), b = readFloatLE(v + 4), c = readFloatLE(v + 8);
        const float d = readFloatLE(v + 12), tx = readFloatLE(v + 16), ty = readFloatLE(v + 20);
        current.push_back(MotionPlacement{k, Matrix{{a, b, 0, c, d, 0, tx, ty, 1}}});
    }

    // Name table: the rest of the data; a name cut off by the end of the data is dropped.
    std::vector<std::string> names;
    while (frameListEnded && pos < length) {
        const size_t n = bytes[pos++];
        if (length - pos < n) break;
        names.emplace_back(reinterpret_cast<const char*>(bytes + pos), n);
        pos += n;
    }

    // Resolve each used name once, in placement order (object catalogues hand out indices on first use).
    // A layer number beyond the table has no name and becomes 0.
    std::vector<std::optional<int32_t>> resolved(names.size());
    for (MotionFrame& frame : frames) {
        for (MotionPlacement& placement : frame) {
            const size_t k = static_cast<size_t>(placement.layer);
            if (k > names.size()) {
                placement.layer = 0;
                continue;
            }
            std::optional<int32_t>& id = resolved[k - 1];
            if (!id) id = resolve ? resolve(names[k - 1]) : 0;
            placement.layer = *id;
        }
    }
    return motion;
}

bool readMotionFile(const std::string& fullPath, bool gzipAware, std::vector<unsigned char>& bytes) {
    bytes.clear();
    engine::FileUtils* files = engine::FileUtils::getInstance();
    // A missing motion is an expected case (the catalogue caches an empty motion): no read-failure popup.
    if (fullPath.empty() || !files->isFileExist(fullPath)) return false;
    engine::FileData data = files->getFileData(fullPath);
    if (!data) return false;
    if (gzipAware && fullPath[0] == '/' && hasGzipMagic(data.bytes)) {
        engine::InflateLimits limits;
        limits.maxSize = kMaxInflatedMotionBytes;
        return engine::inflateData(data.data(), data.size(), bytes, limits);
    }
    bytes.swap(data.bytes);
    return true;
}

engine::Point transformPlacement(const Matrix& m, float x, float y) {
    const float a = m.m[0], b = m.m[1], c = m.m[3], d = m.m[4], tx = m.m[6], ty = m.m[7];
    return engine::Point(a * x + c * y + tx, -(b * x + d * y + ty));
}

int MotionClock::framePosition(float elapsed, float speed) {
    const float p = elapsed * speed * static_cast<float>(kFramesPerSecond);
    // Negative speeds or times hold the first frame; NaN does too. Beyond the int range the conversion
    // would be undefined, so the position saturates.
    if (!(p > 0.0f)) return 0;
    if (p >= 2147483648.0f) return INT_MAX;
    return static_cast<int>(p);
}

int MotionClock::frameShown(int position, size_t frameCount) {
    if (frameCount == 0 || position <= 0) return 0;
    return static_cast<int>(static_cast<size_t>(position) % frameCount);
}

int MotionClock::playedCount(int position, size_t frameCount) {
    if (frameCount == 0 || position <= 0) return 0;
    return static_cast<int>(static_cast<size_t>(position) / frameCount);
}

}  // namespace render
