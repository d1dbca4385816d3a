// Keyframe animation files from readable descriptions: a JSON list of entries → the XML property list
// that AniNode plays.
#pragma once

#include <string>

namespace tools {

// Reads a description and writes the keyframe file's text:
//   {"entries": [
//     {"source": {"name": "walk", "sprite": "images/star.png", "x": 100, "y": 50},
//      "keyframes": [{"duration": 0.5, "x": 200, "easing": -1}, {"duration": 0.25, "alpha": 0}],
//      "repeatForever": true}
//   ]}
// Source members: "name", "sprite" (strings; left out: empty), "x", "y", "rotation", "skewX", "skewY" (left
// out: 0), "scaleX", "scaleY" (left out: 1), "transformationPointX", "transformationPointY" (the anchor; left
// out: 0.5). Every source value is written, since the player reads a missing number as 0. A keyframe needs
// "duration" (seconds, not negative) and may give "x", "y", "scaleX", "scaleY", "rotation" (degrees),
// "alpha" (0 to 1) and "easing" (negative: ease-in at rate 2·|e|, positive: ease-out). "repeatForever" is a
// boolean (left out: false). Unknown or repeated members, wrong types, numbers outside float32, values out of
// range and two entries of one name (the player would keep only the first) are errors naming the place, e.g.
// "entries[1].keyframes[0]: \"duration\" is missing".
bool writeKeyframeFile(const std::string& json, std::string& xml, std::string& error);

}  // namespace tools
