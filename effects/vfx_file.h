// What the effect classes share of the effect file: reading its values as the authoring tool writes them,
// a shown layer's keyframes, the per-class dictionary caches, and releasing script handlers.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "engine/geometry.h"
#include "engine/ref.h"
#include "engine/value.h"

namespace effects {
namespace vfxfile {

bool endsWith(const std::string& text, const char* suffix);
// A finite number (integer, real, boolean or decimal text).
bool numberOf(const engine::Value& value, double& out);
bool integerOf(const engine::Value& value, int64_t& out);
// On only when the value reads as exactly 1; absent (or empty text) gives `absent`.
bool flagOf(const engine::Value& value, bool absent);
std::string textOf(const engine::Value& value);
// Alpha 0..1 to a byte, clamped first.
uint8_t opacityOf(double alpha);

struct Keyframe {
    float time = 0;
    engine::Point position;
    float scaleX = 1, scaleY = 1, skewX = 0, skewY = 0, rotation = 0;
    uint8_t opacity = 255;
    std::string fileName;
    bool visible = true;
    bool emitter = true;
};

// Reads one keyframe of a shown layer; false with the missing or unusable key named in problem.
bool readKeyframe(const engine::Value& key, float secondsPerFrame, Keyframe& out, std::string& problem);

// Parsed effect files by full path; each effect class keeps one for the life of the process.
using DictionaryCache = std::map<std::string, std::shared_ptr<const engine::Value>>;
// The dictionary of the file at fullPath, parsed once into the cache; nullptr (with a log line naming file
// after who) when it cannot be read or is no property-list dictionary.
std::shared_ptr<const engine::Value> cachedDictionary(DictionaryCache& cache, const std::string& fullPath,
                                                      const std::string& file, const char* who);

// Releases a script handler through the current script engine and clears it.
void releaseHandler(int& handler);

}  // namespace vfxfile
}  // namespace effects
