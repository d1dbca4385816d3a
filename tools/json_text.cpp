// JSON sources of the tool: RapidJSON parsing with line and column in its errors, and the repeat check.
#include "json_text.h"

#include <set>

#include <rapidjson/error/en.h>

namespace tools {

bool parseJsonText(const std::string& text, rapidjson::Document& document, std::string& error) {
    document.Parse<rapidjson::kParseDefaultFlags>(text.data(), text.size());
    if (!document.HasParseError()) return true;
    const size_t offset = document.GetErrorOffset();
    size_t line = 1;
    size_t column = 1;
    for (size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    error = "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " +
            rapidjson::GetParseError_En(document.GetParseError());
    return false;
}

const char* repeatedMember(const rapidjson::Value& object) {
    std::set<std::string> seen;
    for (auto member = object.MemberBegin(); member != object.MemberEnd(); ++member) {
        // insert reports false for a name already in the set, so the second occurrence is the one
        // returned.
        if (!seen.insert(jsonString(member->name)).second) return member->name.GetString();
    }
    return nullptr;
}

}  // namespace tools
