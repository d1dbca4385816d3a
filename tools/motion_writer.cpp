// Motion descriptions: the JSON reader and the dance-info writer (layer records, frame ends, name table).
#include "motion_writer.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>

#include "json_text.h"

namespace tools {

namespace {

// Layer numbers are one byte, and 0 ends a frame.
constexpr size_t kMaxNames = 255;
// A name entry's length is one byte.
constexpr size_t kMaxNameLength = 255;

// The six values of a placement in file order, by name.
const char* const kValueNames[6] = {"a", "b", "c", "d", "tx", "ty"};
// Runs parallel to kValueNames: the same index must mean the same value in both. The order is also
// the byte order of a record in writeDanceInfo and the element order of a compact placement, so
// reordering it changes both formats.
float MotionPlacement::*const kValues[6] = {&MotionPlacement::a, &MotionPlacement::b,  &MotionPlacement::c,
                                             &MotionPlacement::d, &MotionPlacement::tx, &MotionPlacement::ty};

// Both indexes count from 0, as in the JSON arrays: the first placement of the third frame is
// "frames[2][0]".
std::string place(size_t frame, size_t placement) {
    return "frames[" + std::to_string(frame) + "][" + std::to_string(placement) + "]";
}

// The message names only the member; parseMotionDescription puts the frame and placement in front.
// out is written only on success.
bool readNumber(const rapidjson::Value& value, const char* name, float& out, std::string& error) {
    if (!value.IsNumber()) {
        error = std::string("\"") + name + "\" is not a number";
        return false;
    }
    const double number = value.GetDouble();
    // The range is checked on the double, before the cast, because converting a number beyond
    // float's range is undefined.
    if (!(std::fabs(number) <= FLT_MAX)) {
        error = std::string("\"") + name + "\" does not fit a 32-bit float";
        return false;
    }
    out = static_cast<float>(number);
    return true;
}

// Only the type is checked here. Whether the name is empty or too long is left to writeDanceInfo,
// which also takes descriptions that did not come from JSON.
bool readLayerName(const rapidjson::Value& value, std::string& out, std::string& error) {
    if (!value.IsString()) {
        error = "the layer name is not a string";
        return false;
    }
    out = jsonString(value);
    return true;
}

bool readPlacementObject(const rapidjson::Value& object, MotionPlacement& out, std::string& error) {
    // Without this check a repeated member would silently overwrite the earlier value in the loop
    // below.
    if (const char* repeated = repeatedMember(object)) {
        error = std::string("\"") + repeated + "\" is given twice";
        return false;
    }
    bool haveLayer = false;
    for (auto member = object.MemberBegin(); member != object.MemberEnd(); ++member) {
        const std::string name = jsonString(member->name);
        if (name == "layer") {
            if (!readLayerName(member->value, out.layer, error)) return false;
            haveLayer = true;
            continue;
        }
        // Linear search in which 6 means not found: "tx" stops at index 4, and kValues[4] is then
        // the field to fill. Members that are not given keep the identity defaults of
        // MotionPlacement.
        size_t index = 0;
        while (index < 6 && name != kValueNames[index]) ++index;
        if (index == 6) {
            error = "unknown member \"" + name + "\" (a placement has layer, a, b, c, d, tx, ty)";
            return false;
        }
        if (!readNumber(member->value, kValueNames[index], out.*kValues[index], error)) return false;
    }
    if (!haveLayer) {
        error = "no \"layer\"";
        return false;
    }
    return true;
}

bool readPlacementArray(const rapidjson::Value& array, MotionPlacement& out, std::string& error) {
    if (array.Size() != 7) {
        error = "a compact placement is [layer, a, b, c, d, tx, ty] (7 elements), not " +
                std::to_string(array.Size());
        return false;
    }
    if (!readLayerName(array[0], out.layer, error)) return false;
    // Element 0 is the layer, so value i sits at i + 1: tx, with i = 4, is read from array[5].
    // Unlike the object form, this one has no defaults, as the size check has required all seven
    // elements.
    for (rapidjson::SizeType i = 0; i < 6; ++i) {
        if (!readNumber(array[i + 1], kValueNames[i], out.*kValues[i], error)) return false;
    }
    return true;
}

// Lowest byte first, whatever the machine's own byte order. The float 1.0 has the bits 0x3F800000
// and is written as 00 00 80 3F.
void put32(std::vector<unsigned char>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<unsigned char>(value >> shift));
}

}  // namespace

// Builds the result in a local description and moves it to out at the end, so a failed parse
// leaves the caller's description as it was.
bool parseMotionDescription(const std::string& json, MotionDescription& out, std::string& error) {
    rapidjson::Document document;
    if (!parseJsonText(json, document, error)) return false;
    if (!document.IsObject()) {
        error = "a motion description is an object {\"frames\": [...]}";
        return false;
    }
    if (const char* repeated = repeatedMember(document)) {
        error = std::string("\"") + repeated + "\" is given twice";
        return false;
    }
    for (auto member = document.MemberBegin(); member != document.MemberEnd(); ++member) {
        if (jsonString(member->name) != "frames") {
            error = "unknown member \"" + jsonString(member->name) + "\" (a motion description has only \"frames\")";
            return false;
        }
    }
    const auto frames = document.FindMember("frames");
    if (frames == document.MemberEnd() || !frames->value.IsArray()) {
        error = "\"frames\" is missing or not an array";
        return false;
    }
    MotionDescription motion;
    for (rapidjson::SizeType f = 0; f < frames->value.Size(); ++f) {
        const rapidjson::Value& frame = frames->value[f];
        if (!frame.IsArray()) {
            error = "frames[" + std::to_string(f) + "] is not an array of placements";
            return false;
        }
        // The frame is added before its placements are read, so an empty array becomes an empty
        // frame. That passes here and is refused by writeDanceInfo.
        motion.frames.emplace_back();
        for (rapidjson::SizeType p = 0; p < frame.Size(); ++p) {
            // A new placement for each element, so that values left out fall back to the defaults
            // and not to those of the previous placement.
            MotionPlacement placement;
            std::string problem;
            bool ok = false;
            if (frame[p].IsObject()) {
                ok = readPlacementObject(frame[p], placement, problem);
            } else if (frame[p].IsArray()) {
                ok = readPlacementArray(frame[p], placement, problem);
            } else {
                problem = "a placement is an object or an array";
            }
            if (!ok) {
                error = place(f, p) + ": " + problem;
                return false;
            }
            motion.frames.back().push_back(placement);
        }
    }
    out = std::move(motion);
    return true;
}

// Collects records in bytes and layer names in first-use order, then appends the name table. The
// table must come last because its content is known only after all frames have been walked. A
// motion without frames gives a single 0 byte.
bool writeDanceInfo(const MotionDescription& motion, std::vector<unsigned char>& out, std::string& error) {
    std::map<std::string, unsigned> numbers;  // name → layer number
    std::vector<const std::string*> names;    // in order of first use
    std::vector<unsigned char> bytes;
    for (size_t f = 0; f < motion.frames.size(); ++f) {
        const std::vector<MotionPlacement>& frame = motion.frames[f];
        if (frame.empty()) {
            error = "frames[" + std::to_string(f) + "] is empty (a frame without placements would end the motion)";
            return false;
        }
        for (size_t p = 0; p < frame.size(); ++p) {
            const MotionPlacement& placement = frame[p];
            if (placement.layer.empty() || placement.layer.size() > kMaxNameLength) {
                error = place(f, p) + ": the layer name must be 1 to 255 bytes long, \"" +
                        placement.layer.substr(0, 40) + (placement.layer.size() > 40 ? "...\"" : "\"") + " is " +
                        std::to_string(placement.layer.size());
                return false;
            }
            auto number = numbers.find(placement.layer);
            if (number == numbers.end()) {
                // The limit is tested only for a new name, so a motion that already has 255 layers
                // can go on using them.
                if (names.size() == kMaxNames) {
                    error = place(f, p) + ": layer \"" + placement.layer +
                            "\" would be the 256th name; a motion names at most 255 layers";
                    return false;
                }
                // Numbers start at 1 because 0 is the end mark. Layers used in the order head,
                // arm, head get the numbers 1, 2, 1.
                number = numbers.emplace(placement.layer, static_cast<unsigned>(names.size() + 1)).first;
                // The pointer refers to the key inside the map. Nodes of std::map do not move on
                // insertion, so it stays valid while later names are added.
                names.push_back(&number->first);
            }
            bytes.push_back(static_cast<unsigned char>(number->second));
            for (int i = 0; i < 6; ++i) {
                const float value = placement.*kValues[i];
                // JSON input has already passed this test, but a description built in code may
                // hold infinity or NaN.
                if (!std::isfinite(value)) {
                    error = place(f, p) + ": \"" + kValueNames[i] + "\" is not a finite number";
                    return false;
                }
                uint32_t bits = 0;
                // Copies the bit pattern; a cast to uint32_t would convert the value instead.
                std::memcpy(&bits, &value, sizeof bits);
                put32(bytes, bits);
            }
        }
        bytes.push_back(0);  // end of the frame
    }
    // One frame with one placement takes 25 bytes for the record, 1 for the end of the frame and 1
    // here, so its name table starts at byte 27.
    bytes.push_back(0);  // a frame without records: end of the frame list
    // The table stores neither a count nor the numbers: an entry's position is its layer number,
    // so this order must match the numbering above.
    for (const std::string* name : names) {
        bytes.push_back(static_cast<unsigned char>(name->size()));
        bytes.insert(bytes.end(), name->begin(), name->end());
    }
    out.swap(bytes);
    return true;
}

}  // namespace tools
