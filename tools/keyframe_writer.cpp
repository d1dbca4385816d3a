// Keyframe descriptions: the JSON reader and the property-list writer.
#include "keyframe_writer.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <set>

#include "engine/plist.h"
#include "engine/value.h"
#include "json_text.h"

namespace tools {

namespace {

using engine::Value;

// One row of the tables below. The name is both the JSON member that is accepted and the key that
// is written, so renaming a row changes the input and the output format together.
struct NumberMember {
    const char* name;
    double fallback;  // written when left out; NAN: not written
    double low, high;  // inclusive range
};

// No fallback here is NAN, so readMembers fills each number that a source leaves out.
const NumberMember kSourceNumbers[] = {
    {"x", 0, -FLT_MAX, FLT_MAX},
    {"y", 0, -FLT_MAX, FLT_MAX},
    {"rotation", 0, -FLT_MAX, FLT_MAX},
    {"scaleX", 1, -FLT_MAX, FLT_MAX},
    {"scaleY", 1, -FLT_MAX, FLT_MAX},
    {"skewX", 0, -FLT_MAX, FLT_MAX},
    {"skewY", 0, -FLT_MAX, FLT_MAX},
    {"transformationPointX", 0.5, -FLT_MAX, FLT_MAX},
    {"transformationPointY", 0.5, -FLT_MAX, FLT_MAX},
};

// With NAN as the fallback, a left-out target stays out of the file, and readEntry can tell that
// "duration" was not given. A real default for "duration" would make that check pass for every
// keyframe.
const NumberMember kStepNumbers[] = {
    {"duration", NAN, 0, FLT_MAX},
    {"x", NAN, -FLT_MAX, FLT_MAX},
    {"y", NAN, -FLT_MAX, FLT_MAX},
    {"scaleX", NAN, -FLT_MAX, FLT_MAX},
    {"scaleY", NAN, -FLT_MAX, FLT_MAX},
    {"rotation", NAN, -FLT_MAX, FLT_MAX},
    {"alpha", NAN, 0, 1},
    // The rate is twice the easing, and must stay a finite float.
    {"easing", NAN, -FLT_MAX / 2, FLT_MAX / 2},
};

template <size_t N>
const NumberMember* findNumber(const NumberMember (&members)[N], const std::string& name) {
    for (const NumberMember& member : members) {
        if (name == member.name) return &member;
    }
    return nullptr;
}

// Goes before any member access: RapidJSON's member functions require an object. Refusing repeats
// here also means that the later FindMember calls have only one candidate.
bool checkObject(const rapidjson::Value& value, const std::string& place, const char* what, std::string& error) {
    if (!value.IsObject()) {
        error = place + " is not an object (" + what + ")";
        return false;
    }
    if (const char* repeated = repeatedMember(value)) {
        error = place + ": \"" + repeated + "\" is given twice";
        return false;
    }
    return true;
}

bool readNumber(const rapidjson::Value& value, const NumberMember& member, const std::string& place, double& out,
                std::string& error) {
    if (!value.IsNumber()) {
        error = place + ": \"" + member.name + "\" is not a number";
        return false;
    }
    out = value.GetDouble();
    // Written as a negated comparison so that NaN would fail too. A value such as 1e39 stops here,
    // since FLT_MAX is about 3.4e38.
    if (!(std::fabs(out) <= FLT_MAX)) {
        error = place + ": \"" + member.name + "\" does not fit a 32-bit float";
        return false;
    }
    if (out < member.low || out > member.high) {
        // The text is picked from the row's limits: alpha 1.5 gives "0 to 1", duration -1 gives
        // "not negative". Rows limited by ±FLT_MAX cannot get here after the check above, which
        // leaves the last text to easing: 2e38 fits a float, but its rate 4e38 does not. A new row
        // with other limits needs its own text.
        error = place + ": \"" + member.name + "\" is out of range (" +
                (member.low == 0 && member.high == 1 ? "0 to 1" : member.low == 0 ? "not negative" : "the rate 2·|e| must fit a 32-bit float") +
                ")";
        return false;
    }
    return true;
}

// Reads an object of numbers (and the string members named in strings) into a dictionary.
template <size_t N>
bool readMembers(const rapidjson::Value& object, const NumberMember (&numbers)[N],
                 const std::set<std::string>& strings, const std::string& place, Value& out, std::string& error) {
    out = Value::makeDictionary();
    for (auto member = object.MemberBegin(); member != object.MemberEnd(); ++member) {
        const std::string name = jsonString(member->name);
        // String members are looked up first, so a name must not stand both in strings and in the
        // number table: the table's row would never be used for input.
        if (strings.count(name)) {
            if (!member->value.IsString()) {
                error = place + ": \"" + name + "\" is not a string";
                return false;
            }
            out.set(name, Value(jsonString(member->value)));
            continue;
        }
        const NumberMember* number = findNumber(numbers, name);
        if (!number) {
            error = place + ": unknown member \"" + name + "\"";
            return false;
        }
        double value = 0;
        if (!readNumber(member->value, *number, place, value, error)) return false;
        out.set(name, Value(value));
    }
    // Defaults are filled in after the reading loop, when it is known what the description gave. A
    // source of only {"x": 5} ends with x = 5, scaleX = 1, both transformation points at 0.5 and
    // empty strings for name and sprite.
    for (const std::string& name : strings) {
        if (!out.contains(name)) out.set(name, Value(std::string()));
    }
    for (const NumberMember& number : numbers) {
        if (out.contains(number.name)) continue;
        if (std::isnan(number.fallback)) continue;
        out.set(number.name, Value(number.fallback));
    }
    return true;
}

// Turns one entry into a dictionary with source, keyframes and repeatForever, all three present
// even if the last two were left out. names is shared by the calls for one file and collects the
// source names seen so far. On failure out may be partly filled, and the caller drops it.
bool readEntry(const rapidjson::Value& entry, const std::string& place, std::set<std::string>& names, Value& out,
               std::string& error) {
    if (!checkObject(entry, place, "an entry has \"source\", \"keyframes\" and \"repeatForever\"", error)) return false;
    out = Value::makeDictionary();
    bool repeat = false;
    // Unknown members are refused before anything is read, so a misspelt "keyframes" is reported
    // instead of giving an entry without steps.
    for (auto member = entry.MemberBegin(); member != entry.MemberEnd(); ++member) {
        const std::string name = jsonString(member->name);
        if (name != "source" && name != "keyframes" && name != "repeatForever") {
            error = place + ": unknown member \"" + name + "\" (an entry has source, keyframes, repeatForever)";
            return false;
        }
    }
    const auto source = entry.FindMember("source");
    if (source == entry.MemberEnd()) {
        error = place + ": \"source\" is missing";
        return false;
    }
    const std::string sourcePlace = place + ".source";
    if (!checkObject(source->value, sourcePlace, "the sprite and its start state", error)) return false;
    Value sourceValue;
    if (!readMembers(source->value, kSourceNumbers, {"name", "sprite"}, sourcePlace, sourceValue, error)) return false;
    // readMembers has already put in an empty name if none was given, so the lookup finds a
    // string. Two entries without a name therefore count as the same name, and the second is
    // refused.
    const std::string name = sourceValue["name"].asString();
    if (!names.insert(name).second) {
        error = sourcePlace + ": another entry is named \"" + name + "\" (only the first of a name is played)";
        return false;
    }
    out.set("source", std::move(sourceValue));

    // Starts as an empty array and is written even without "keyframes", so a still sprite needs no
    // steps.
    Value steps = Value::makeArray();
    const auto keyframes = entry.FindMember("keyframes");
    if (keyframes != entry.MemberEnd()) {
        if (!keyframes->value.IsArray()) {
            error = place + ": \"keyframes\" is not an array";
            return false;
        }
        for (rapidjson::SizeType i = 0; i < keyframes->value.Size(); ++i) {
            const std::string stepPlace = place + ".keyframes[" + std::to_string(i) + "]";
            const rapidjson::Value& step = keyframes->value[i];
            if (!checkObject(step, stepPlace, "a keyframe has a duration and its targets", error)) return false;
            Value stepValue;
            // The set of string members is empty here, so "name" or "sprite" inside a keyframe is
            // an unknown member.
            if (!readMembers(step, kStepNumbers, {}, stepPlace, stepValue, error)) return false;
            if (!stepValue.contains("duration")) {
                error = stepPlace + ": \"duration\" is missing";
                return false;
            }
            steps.append(std::move(stepValue));
        }
    }
    out.set("keyframes", std::move(steps));

    const auto repeatMember = entry.FindMember("repeatForever");
    if (repeatMember != entry.MemberEnd()) {
        if (!repeatMember->value.IsBool()) {
            error = place + ": \"repeatForever\" is not true or false";
            return false;
        }
        repeat = repeatMember->value.GetBool();
    }
    out.set("repeatForever", Value(repeat));
    return true;
}

}  // namespace

// Runs in three stages: parse the text, check and convert each entry into an engine value, then
// serialize the whole list. Nothing is serialized until every entry has passed, and since xml is
// cleared first, an error in the description leaves it empty.
bool writeKeyframeFile(const std::string& json, std::string& xml, std::string& error) {
    xml.clear();
    rapidjson::Document document;
    if (!parseJsonText(json, document, error)) return false;
    if (!checkObject(document, "the description", "{\"entries\": [...]}", error)) return false;
    for (auto member = document.MemberBegin(); member != document.MemberEnd(); ++member) {
        if (jsonString(member->name) != "entries") {
            error = "unknown member \"" + jsonString(member->name) + "\" (a keyframe description has only \"entries\")";
            return false;
        }
    }
    // A missing list is an error, but an empty array is accepted and gives a property list with no
    // entries.
    const auto entries = document.FindMember("entries");
    if (entries == document.MemberEnd() || !entries->value.IsArray()) {
        error = "\"entries\" is missing or not an array";
        return false;
    }
    Value list = Value::makeArray();
    // Lives outside the loop because names must be unique across the whole file, not just within
    // an entry.
    std::set<std::string> names;
    for (rapidjson::SizeType i = 0; i < entries->value.Size(); ++i) {
        Value entry;
        if (!readEntry(entries->value[i], "entries[" + std::to_string(i) + "]", names, entry, error)) return false;
        list.append(std::move(entry));
    }
    if (!engine::serializePlist(list, xml)) {
        error = "cannot write the property list";
        return false;
    }
    return true;
}

}  // namespace tools
