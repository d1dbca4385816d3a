// Motion format: the parsed dance-info motion (frames of layer placements), its parser and file reader,
// and the placement transform and playback clock that the character and object nodes share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/geometry.h"  // engine::Point
#include "engine/ref.h"

namespace render {

// A 3x3 matrix stored row by row; a placement read from a file holds (a, b, 0, c, d, 0, tx, ty, 1).
struct Matrix {
    float m[9];
};

struct MotionPlacement {
    int32_t layer;  // the catalogue's layer number, after name resolution
    Matrix matrix;
};
static_assert(sizeof(MotionPlacement) == 40, "a placement is an int32 layer and nine floats");

// Drawing order: the first placement is drawn first (lowest).
using MotionFrame = std::vector<MotionPlacement>;

class MotionInfo : public engine::Ref {
public:
    // New motion with no frames, reference count 1, not autoreleased: the catalogue's cache owns it.
    static MotionInfo* create();

    const std::vector<MotionFrame>& frames() const { return m_frames; }
    std::vector<MotionFrame>& frames() { return m_frames; }
    size_t frameCount() const { return m_frames.size(); }

private:
    MotionInfo() = default;
    ~MotionInfo() override = default;

    std::vector<MotionFrame> m_frames;
};

// Resolves name k of the file's name table to the catalogue's layer number.
using LayerNameResolver = std::function<int32_t(const std::string& name)>;

// Parses dance-info bytes into a new MotionInfo (count 1). Never reads beyond length: a truncated record or
// name ends the motion there (frames closed before it stay); a layer number without a name in the table
// resolves to 0 (resolver not called for it). Names are resolved once each, at parse time.
MotionInfo* parseDanceInfo(const unsigned char* bytes, size_t length, const LayerNameResolver& resolve);

// Reads a motion file whole through engine::FileUtils. gzipAware: a path beginning with "/" is read through
// a gzip reader that passes uncompressed files through unchanged (object and simple-object catalogues);
// otherwise the file is read as stored. False when missing or unreadable.
bool readMotionFile(const std::string& fullPath, bool gzipAware, std::vector<unsigned char>& bytes);

// The placement transform from the y-down design space of layer quads to y-up node space:
// x' = a·x + c·y + tx, y' = −(b·x + d·y + ty).
engine::Point transformPlacement(const Matrix& m, float x, float y);

// The playback clock shared by the three nodes (24 frames per second of node time).
struct MotionClock {
    static constexpr int kFramesPerSecond = 24;
    // p = (int)(t·s·24) in single precision, cut toward zero. Negative products give 0 (speeds are expected
    // to be zero or positive) and products beyond the int range are clamped, so no input is undefined.
    static int framePosition(float elapsed, float speed);
    // p mod count; 0 when count is 0. A negative position counts as 0, so the index is never negative.
    static int frameShown(int position, size_t frameCount);
    // p / count; 0 when count is 0 and, as above, for a negative position.
    static int playedCount(int position, size_t frameCount);
};

}  // namespace render
