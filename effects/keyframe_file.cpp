// Keyframe animation files: the entries of a property list read with the engine's plist reader.
#include "effects/keyframe_file.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/file_utils.h"
#include "engine/log.h"
#include "engine/plist.h"
#include "engine/value.h"

namespace effects {

using engine::Value;

namespace {

// A number as the file gives it: a real, an integer, a string holding decimal text, or true (1). What is
// missing, not a number, or does not fit a finite float reads as 0, so no NaN or infinity reaches the nodes.
float numberOf(const Value& value) {
    if (value.isArray() || value.isDictionary()) return 0;
    const double number = value.asDouble();
    if (!std::isfinite(number) || std::fabs(number) > std::numeric_limits<float>::max()) return 0;
    return static_cast<float>(number);
}

std::optional<float> optionalNumber(const Value& dictionary, const char* key) {
    if (!dictionary.contains(key)) return std::nullopt;
    return numberOf(dictionary[key]);
}

// Every scalar counts as its text: a <true/> element reads as "1", the string "true" does not.
bool isOne(const Value& value) {
    if (value.isBool()) return value.asBool();
    if (value.isArray() || value.isDictionary()) return false;
    return value.asString() == "1";
}

std::string textOf(const Value& value) {
    if (value.isBool()) return value.asBool() ? "1" : "0";
    if (value.isArray() || value.isDictionary()) return std::string();
    return value.asString();
}

KeyframeSource readSource(const Value& source) {
    KeyframeSource out;
    out.name = textOf(source["name"]);
    out.sprite = textOf(source["sprite"]);
    out.x = numberOf(source["x"]);
    out.y = numberOf(source["y"]);
    out.anchorX = numberOf(source["transformationPointX"]);
    out.anchorY = numberOf(source["transformationPointY"]);
    out.rotation = numberOf(source["rotation"]);
    out.scaleX = numberOf(source["scaleX"]);
    out.scaleY = numberOf(source["scaleY"]);
    out.skewX = numberOf(source["skewX"]);
    out.skewY = numberOf(source["skewY"]);
    return out;
}

KeyframeStep readStep(const Value& step) {
    KeyframeStep out;
    // A step listed before an earlier one (a negative duration) takes no time rather than running backwards.
    out.duration = std::max(0.0f, numberOf(step["duration"]));
    out.x = optionalNumber(step, "x");
    out.y = optionalNumber(step, "y");
    out.scaleX = optionalNumber(step, "scaleX");
    out.scaleY = optionalNumber(step, "scaleY");
    out.rotation = optionalNumber(step, "rotation");
    out.alpha = optionalNumber(step, "alpha");
    out.easing = numberOf(step["easing"]);
    return out;
}

// The first array in document order below a dictionary root; dictionaries are walked in key order.
// Depth is bounded by the parser's own nesting limit.
const Value* firstArray(const Value& value) {
    if (value.isArray()) return &value;
    if (!value.isDictionary()) return nullptr;
    for (const auto& member : value.asDictionary()) {
        if (const Value* found = firstArray(member.second)) return found;
    }
    return nullptr;
}

}  // namespace

unsigned char keyframeOpacity(float alpha) {
    if (!(alpha > 0)) return 0;  // also NaN
    if (alpha >= 1) return 255;
    return static_cast<unsigned char>(alpha * 255.0f);
}

bool readKeyframeEntries(const Value& document, std::vector<KeyframeEntry>& entries, std::string& error) {
    entries.clear();
    const Value* list = firstArray(document);
    if (!list) {
        error = "no array of animation entries";
        return false;
    }
    for (size_t i = 0; i < list->size(); ++i) {
        const Value& entry = list->at(i);
        const Value& source = entry["source"];
        if (!source.isDictionary()) {
            engine::log("AniNode: entry %zu has no \"source\" dictionary; skipped", i);
            continue;
        }
        KeyframeEntry out;
        out.source = readSource(source);
        for (const Value& step : entry["keyframes"].asArray()) out.steps.push_back(readStep(step));
        out.repeatForever = isOne(entry["repeatForever"]);
        entries.push_back(std::move(out));
    }
    return true;
}

bool parseKeyframeFile(const unsigned char* data, size_t size, std::vector<KeyframeEntry>& entries,
                       std::string& error) {
    entries.clear();
    const Value document = engine::parsePlist(data, size);
    if (document.isNull()) {
        error = "not a valid property list";
        return false;
    }
    return readKeyframeEntries(document, entries, error);
}

bool loadKeyframeFile(const std::string& name, std::vector<KeyframeEntry>& entries, std::string& error) {
    entries.clear();
    engine::FileUtils* files = engine::FileUtils::getInstance();
    const std::string fullPath = files->fullPathForFilename(name);
    const engine::FileData data = files->getFileData(fullPath);
    if (!data) {
        error = "cannot read " + fullPath;
        return false;
    }
    if (!parseKeyframeFile(data.data(), data.size(), entries, error)) {
        error = fullPath + ": " + error;
        return false;
    }
    return true;
}

}  // namespace effects
