// Motion files from readable descriptions: a JSON list of frames of layer placements → dance-info bytes.
#pragma once

#include <string>
#include <vector>

namespace tools {

// One layer drawn in a frame, with the six values of its affine transform (identity by default).
struct MotionPlacement {
    std::string layer;  // the layer's name, compared by the catalogues as bytes
    float a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
};

// Frames in playing order; each frame's placements in drawing order (first drawn lowest).
struct MotionDescription {
    std::vector<std::vector<MotionPlacement>> frames;
};

// Reads a description:
//   {"frames": [ [placement, ...], ... ]}
// where a placement is either an object {"layer": "1_head", "a": 1, "b": 0, "c": 0, "d": 1, "tx": 0, "ty": -50}
// (members other than "layer" may be left out: a = d = 1, the rest 0) or the compact array
// ["1_head", a, b, c, d, tx, ty]. Unknown or repeated members, wrong types and numbers outside float32
// are errors naming the place, e.g. "frames[2][0]: \"tx\" is not a number".
bool parseMotionDescription(const std::string& json, MotionDescription& out, std::string& error);

// Writes the dance-info file: each frame's 25-byte layer records and its closing 0, a lone 0 after the last
// frame, then the name table in order of first use (layer number k is the k-th name, from 1). Fails with a
// reason naming the frame or placement for an empty frame (its 0 would end the motion early), an empty
// layer name or one over 255 bytes, more than 255 distinct names, and values that are not finite.
bool writeDanceInfo(const MotionDescription& motion, std::vector<unsigned char>& out, std::string& error);

}  // namespace tools
