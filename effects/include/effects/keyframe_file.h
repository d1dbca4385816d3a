// Keyframe animation files: an XML property list whose first array lists animation entries, each an image
// with its start transform and a list of timed steps (move, scale, rotate, fade, with optional easing).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace engine {
class Value;
}

namespace effects {

// An entry's sprite and its start state. Numbers that are missing or not numbers read as 0.
struct KeyframeSource {
    std::string name;    // the key the entry's sequence is kept under
    std::string sprite;  // image file; empty means no sprite
    float x = 0, y = 0;
    float anchorX = 0, anchorY = 0;  // "transformationPointX", "transformationPointY"
    float rotation = 0;              // degrees
    float scaleX = 0, scaleY = 0;
    float skewX = 0, skewY = 0;  // degrees
};

// One timed step. Targets that the step does not name are left out; the step always lasts its duration.
struct KeyframeStep {
    float duration = 0;  // seconds, never negative
    std::optional<float> x, y;
    std::optional<float> scaleX, scaleY;
    std::optional<float> rotation;  // degrees
    std::optional<float> alpha;     // 0..1
    float easing = 0;               // 0 linear; e < 0 ease-in, e > 0 ease-out, each at rate 2·|e|
};

struct KeyframeEntry {
    KeyframeSource source;
    std::vector<KeyframeStep> steps;
    bool repeatForever = false;
};

// Reads the entries of a parsed property list: its first array (the root, or the first array found
// depth-first below a root dictionary). Entries that are not dictionaries or have no "source" dictionary
// are skipped with a log line; an entry without "keyframes" has no steps. Every number that is not finite
// reads as 0, and a negative duration as 0. Fails, with a reason, when the document holds no array.
bool readKeyframeEntries(const engine::Value& document, std::vector<KeyframeEntry>& entries, std::string& error);

// Parses the bytes of a keyframe file (the engine's property-list reader) and reads its entries.
bool parseKeyframeFile(const unsigned char* data, size_t size, std::vector<KeyframeEntry>& entries,
                       std::string& error);

// Resolves name through the file utilities (patched copies first), reads and parses it.
bool loadKeyframeFile(const std::string& name, std::vector<KeyframeEntry>& entries, std::string& error);

// The opacity a step's alpha fades to: alpha clamped to [0, 1], times 255, truncated.
unsigned char keyframeOpacity(float alpha);

}  // namespace effects
