// Effect files from readable sources: a JSON description of an effect's layers and keyframes → the
// property-list effect file the effect players read.
#pragma once

#include <string>
#include <vector>

namespace tools {

// Reads a description and writes the effect file (an XML property list). The description uses the file's
// own keys, typed:
//   {"FPS": 30, "DELAY": 0.5, "GRACEFULRELEASE": true,
//    "Layers": [
//      {"layerName": "spark", "fileName": "spark.png", "anchorX": 0.5, "anchorY": 0.5,
//       "KeyFrames": [{"frame": 0, "alpha": 0}, {"frame": 15, "x": 20, "scaleX": 2, "fileName": "b.png"}]},
//      {"layerName": "_FUNCTION", "servedNodeName": "onHit", "KeyFrames": [10, {"frame": 20}]}]}
// Top-level keys may be left out except "Layers"; a shown layer's anchor defaults to (0.5, 0.5) and its
// "fileName" to the players' default; left-out keyframe values are x = y = skew = rotation = 0,
// scale = alpha = 1, so every keyframe of the file carries all of them. Flags ("visible", "emitter",
// "curveOnly", "relativeCurve", "GRACEFULRELEASE") are booleans or 0/1. A function layer's keyframes are
// frame numbers or {"frame": n}. Errors name the place, e.g. "Layers[1].KeyFrames[0]: \"alpha\" is not a
// number": unknown or repeated keys, wrong types, an FPS not above 0, negative frames, frames that go
// backwards within a layer, numbers outside float32, a function layer without a name.
bool writeEffectFile(const std::string& json, std::vector<unsigned char>& out, std::string& error);

}  // namespace tools
