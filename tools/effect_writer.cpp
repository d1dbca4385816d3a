// Effect descriptions: the JSON reader with its checks, and the property-list writer.
#include "effect_writer.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/plist.h"
#include "engine/value.h"
#include "json_text.h"

namespace tools {

namespace {

using engine::Value;

// Converts a JSON effect description into property-list text. writeEffectFile parses the JSON,
// checks the top-level keys and hands each layer to readLayer, which reads function keys itself
// and passes the others to readShownKey. Each level builds an engine::Value that is moved into the
// one above, and the finished tree is serialized at the end. The first problem ends the work: fail
// records where it is and what is wrong, and the false result passes up through the callers.
constexpr const char* kFunctionLayer = "_FUNCTION";

// Always returns false, so that a check can report and leave in one statement. The place is a path
// into the description, as in "Layers[1].KeyFrames[0]: is not an object".
bool fail(std::string& error, const std::string& place, const std::string& what) {
    error = place + ": " + what;
    return false;
}

// Accepts whole numbers as well as fractions, but refuses a size that a 32-bit float cannot hold,
// such as 1e39. In that case out has already been overwritten, so callers must not use it after a
// false result.
bool readReal(const rapidjson::Value& value, double& out) {
    if (!value.IsNumber()) return false;
    out = value.GetDouble();
    return std::fabs(out) <= FLT_MAX;
}

// Gives true and false the same form as 1 and 0, so flags are stored as integers however they were
// written. 1.0 is refused, because the JSON reader holds it as a fraction and not as an int.
bool readFlag(const rapidjson::Value& value, int& out) {
    if (value.IsBool()) {
        out = value.GetBool() ? 1 : 0;
        return true;
    }
    if (value.IsInt() && (value.GetInt() == 0 || value.GetInt() == 1)) {
        out = value.GetInt();
        return true;
    }
    return false;
}

// The range is 0 to 2147483647, the largest 32-bit signed value. A number written with a decimal
// point, such as 10.0, is refused even if it is whole.
bool readFrame(const rapidjson::Value& value, int64_t& out) {
    if (!value.IsInt64() || value.GetInt64() < 0 || value.GetInt64() > INT32_MAX) return false;
    out = value.GetInt64();
    return true;
}

// Checks the members of object against the allowed names (nullptr-terminated).
bool checkMembers(const rapidjson::Value& object, const char* const* allowed, const std::string& place,
                  std::string& error) {
    if (!object.IsObject()) return fail(error, place, "is not an object");
    // The JSON reader keeps both members when a key is repeated, and a lookup by name would find
    // only the first. Refusing the repeat prevents the second value from being lost unnoticed.
    if (const char* repeated = repeatedMember(object)) {
        return fail(error, place, std::string("\"") + repeated + "\" is given twice");
    }
    for (auto member = object.MemberBegin(); member != object.MemberEnd(); ++member) {
        const std::string name = jsonString(member->name);
        bool known = false;
        // Runs until the name is found or the closing nullptr is reached, so a list without that
        // end marker would be read past its end.
        for (const char* const* a = allowed; *a && !known; ++a) known = name == *a;
        if (!known) return fail(error, place, "unknown key \"" + name + "\"");
    }
    return true;
}

// Paired by position with the defaults below. A new value needs an entry in both arrays, a higher
// loop bound in readShownKey and its name in the allowed list there.
const char* const kShownKeyValues[] = {"x", "y", "scaleX", "scaleY", "skewX", "skewY", "rotation", "alpha"};
const double kShownKeyDefaults[] = {0, 0, 1, 1, 0, 0, 0, 1};

// Reads one key of a layer that is not a function layer. lastFrame carries the previous key's
// frame in and this one's out, which is how the order is checked across calls. Equal frames pass:
// 0, 15, 15 is accepted, but 10 after 15 is refused.
bool readShownKey(const rapidjson::Value& key, const std::string& place, int64_t& lastFrame, Value& out,
                  std::string& error) {
    static const char* const kAllowed[] = {"frame", "x", "y", "scaleX", "scaleY", "skewX", "skewY", "rotation",
                                           "alpha", "fileName", "visible", "emitter", nullptr};
    if (!checkMembers(key, kAllowed, place, error)) return false;
    int64_t frame = 0;
    if (!key.HasMember("frame") || !readFrame(key["frame"], frame)) {
        return fail(error, place, "\"frame\" must be a whole number of frames, 0 or more");
    }
    if (frame < lastFrame) return fail(error, place, "frame " + std::to_string(frame) + " comes before the one above it");
    lastFrame = frame;
    out = Value::makeDictionary();
    out.set("frame", Value(static_cast<int64_t>(frame)));
    // All eight values are written, given or not. A key with only frame 15, x 20 and alpha 0 also
    // gets y, the skews and rotation as 0 and both scales as 1.
    for (size_t i = 0; i < 8; ++i) {
        double number = kShownKeyDefaults[i];
        if (key.HasMember(kShownKeyValues[i]) && !readReal(key[kShownKeyValues[i]], number)) {
            return fail(error, place, std::string("\"") + kShownKeyValues[i] + "\" is not a number (32-bit float)");
        }
        out.set(kShownKeyValues[i], Value(number));
    }
    if (key.HasMember("fileName")) {
        if (!key["fileName"].IsString()) return fail(error, place, "\"fileName\" is not a string");
        out.set("fileName", Value(jsonString(key["fileName"])));
    }
    // These flags, like fileName above, have no default here: when left out they stay out of the
    // written key.
    for (const char* flag : {"visible", "emitter"}) {
        if (!key.HasMember(flag)) continue;
        int on = 0;
        if (!readFlag(key[flag], on)) return fail(error, place, std::string("\"") + flag + "\" is not a flag (true, false, 0 or 1)");
        out.set(flag, Value(on));
    }
    return true;
}

// Copies the checked members of one layer into out and then its keys. A layer named "_FUNCTION"
// follows other rules: it needs a servedNodeName, its keys carry only a frame, and its anchors are
// not filled in.
bool readLayer(const rapidjson::Value& layer, const std::string& place, Value& out, std::string& error) {
    static const char* const kAllowed[] = {"layerName", "fileName", "anchorX", "anchorY", "curveOnly",
                                           "servedNodeName", "relativeCurve", "relRefX", "relRefY", "KeyFrames",
                                           nullptr};
    if (!checkMembers(layer, kAllowed, place, error)) return false;
    out = Value::makeDictionary();
    for (const char* text : {"layerName", "fileName", "servedNodeName"}) {
        if (!layer.HasMember(text)) continue;
        if (!layer[text].IsString()) return fail(error, place, std::string("\"") + text + "\" is not a string");
        out.set(text, Value(jsonString(layer[text])));
    }
    for (const char* flag : {"curveOnly", "relativeCurve"}) {
        if (!layer.HasMember(flag)) continue;
        int on = 0;
        if (!readFlag(layer[flag], on)) return fail(error, place, std::string("\"") + flag + "\" is not a flag (true, false, 0 or 1)");
        out.set(flag, Value(on));
    }
    // Reads the name back from out, so the loop over the text members has to run first.
    const bool function = out["layerName"].asString() == kFunctionLayer;
    for (const char* number : {"anchorX", "anchorY", "relRefX", "relRefY"}) {
        // A left-out anchor is written as 0.5, except in a function layer, where it stays out. The
        // two relRef values are written only when given, so their starting 0 never reaches the
        // file.
        double value = std::strncmp(number, "anchor", 6) == 0 ? 0.5 : 0;
        if (layer.HasMember(number)) {
            if (!readReal(layer[number], value)) return fail(error, place, std::string("\"") + number + "\" is not a number (32-bit float)");
        } else if (function || std::strncmp(number, "rel", 3) == 0) {
            continue;
        }
        out.set(number, Value(value));
    }
    if (function && out["servedNodeName"].asString().empty()) {
        return fail(error, place, "a function layer needs \"servedNodeName\", the name its handlers are registered by");
    }
    if (!layer.HasMember("KeyFrames") || !layer["KeyFrames"].IsArray()) {
        return fail(error, place, "\"KeyFrames\" must be an array");
    }
    const rapidjson::Value& keys = layer["KeyFrames"];
    Value written = Value::makeArray();
    // Starts anew for each layer, so frames are ordered within a layer and not across layers. As
    // frames are 0 or more, the first key can have any valid one.
    int64_t lastFrame = 0;
    for (rapidjson::SizeType k = 0; k < keys.Size(); ++k) {
        const std::string keyPlace = place + ".KeyFrames[" + std::to_string(k) + "]";
        Value key;
        if (function) {
            // A function key may be a bare number or an object holding just a frame: 10 and
            // {"frame": 10} are both written as a dictionary with frame 10.
            const rapidjson::Value* frameValue = &keys[k];
            if (keys[k].IsObject()) {
                static const char* const kFrameOnly[] = {"frame", nullptr};
                if (!checkMembers(keys[k], kFrameOnly, keyPlace, error)) return false;
                // An object without a frame gives nullptr, which the check below reports with the
                // same message as a bad number.
                frameValue = keys[k].HasMember("frame") ? &keys[k]["frame"] : nullptr;
            }
            int64_t frame = 0;
            if (!frameValue || !readFrame(*frameValue, frame)) {
                return fail(error, keyPlace, "a function key is a whole number of frames, 0 or more");
            }
            if (frame < lastFrame) return fail(error, keyPlace, "frame " + std::to_string(frame) + " comes before the one above it");
            lastFrame = frame;
            key = Value::makeDictionary();
            key.set("frame", Value(static_cast<int64_t>(frame)));
        } else if (!readShownKey(keys[k], keyPlace, lastFrame, key, error)) {
            return false;
        }
        written.append(std::move(key));
    }
    out.set("KeyFrames", std::move(written));
    return true;
}

}  // namespace

// Replaces out only once the whole description has been checked and serialized; after a failure it
// still holds what it held before. FPS, DELAY and GRACEFULRELEASE are optional and are left out of
// the file when the description lacks them.
bool writeEffectFile(const std::string& json, std::vector<unsigned char>& out, std::string& error) {
    rapidjson::Document document;
    if (!parseJsonText(json, document, error)) return false;
    static const char* const kAllowed[] = {"FPS", "DELAY", "GRACEFULRELEASE", "Layers", nullptr};
    if (!checkMembers(document, kAllowed, "the effect", error)) return false;
    Value effect = Value::makeDictionary();
    if (document.HasMember("FPS")) {
        double fps = 0;
        if (!readReal(document["FPS"], fps) || !(fps > 0)) return fail(error, "FPS", "must be a number above 0");
        effect.set("FPS", Value(fps));
    }
    if (document.HasMember("DELAY")) {
        double delay = 0;
        if (!readReal(document["DELAY"], delay) || delay < 0) return fail(error, "DELAY", "must be seconds, 0 or more");
        effect.set("DELAY", Value(delay));
    }
    if (document.HasMember("GRACEFULRELEASE")) {
        int on = 0;
        if (!readFlag(document["GRACEFULRELEASE"], on)) return fail(error, "GRACEFULRELEASE", "is not a flag (true, false, 0 or 1)");
        effect.set("GRACEFULRELEASE", Value(on));
    }
    // The array must be present but may be empty, which gives an effect without layers.
    if (!document.HasMember("Layers") || !document["Layers"].IsArray()) {
        return fail(error, "the effect", "\"Layers\" must be an array");
    }
    const rapidjson::Value& layers = document["Layers"];
    Value written = Value::makeArray();
    for (rapidjson::SizeType i = 0; i < layers.Size(); ++i) {
        Value layer;
        if (!readLayer(layers[i], "Layers[" + std::to_string(i) + "]", layer, error)) return false;
        written.append(std::move(layer));
    }
    effect.set("Layers", std::move(written));
    std::string text;
    if (!engine::serializePlist(effect, text)) return fail(error, "the effect", "cannot be written as a property list");
    out.assign(text.begin(), text.end());
    return true;
}

}  // namespace tools
