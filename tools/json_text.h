// Reading the tool's hand-written JSON sources (motion descriptions, chunk sidecars) with errors a person can act on.
#pragma once

#include <string>

#include <rapidjson/document.h>

namespace tools {

// Parses text as one JSON value (standard JSON: no comments, no trailing commas). On failure, error says
// where: "line 3, column 14: Missing a comma or ']' after an array element."
bool parseJsonText(const std::string& text, rapidjson::Document& document, std::string& error);

// The name of the first member of object that occurs twice, or nullptr. JSON parsers disagree on which
// repeat wins, so the sources refuse repeats instead of picking one.
const char* repeatedMember(const rapidjson::Value& object);

// A string value's bytes (it may hold "\u0000").
inline std::string jsonString(const rapidjson::Value& value) {
    return std::string(value.GetString(), value.GetStringLength());
}

}  // namespace tools
