// The publisher SDK's JSON value type: a parsed document (null, boolean, 64-bit signed or unsigned
// integer, real, string, array, object), its parser and its two text forms.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sdk/sdk_export.h"

namespace VeskSDK {
namespace Json {

enum class Type { Null, Bool, Int, UInt, Real, String, Array, Object };

class VESKSDK_API Value {
public:
    Value() = default;
    Value(bool value) : m_type(Type::Bool), m_bool(value) {}
    Value(int value) : m_type(Type::Int), m_int(value) {}
    Value(long long value) : m_type(Type::Int), m_int(value) {}
    // Kept unsigned only above the signed range, so equal numbers compare equal.
    Value(unsigned long long value);
    Value(double value) : m_type(Type::Real), m_real(value) {}
    Value(const char* value) : m_type(Type::String), m_string(value ? value : "") {}
    Value(std::string value) : m_type(Type::String), m_string(std::move(value)) {}

    static Value array() { Value v; v.m_type = Type::Array; return v; }
    static Value object() { Value v; v.m_type = Type::Object; return v; }

    Type type() const { return m_type; }
    bool isNull() const { return m_type == Type::Null; }

    bool asBool() const { return m_bool; }
    long long asInt() const { return m_int; }
    unsigned long long asUInt() const { return m_uint; }
    double asReal() const { return m_real; }
    const std::string& asString() const { return m_string; }

    // Array elements in order; object members in the order first set. Appending or setting turns a null value
    // into an array or an object.
    const std::vector<Value>& elements() const { return m_elements; }
    const std::vector<std::pair<std::string, Value>>& members() const { return m_members; }
    Value& append(Value value);
    Value& set(const std::string& name, Value value);
    // The member of that name, or a null value.
    const Value& operator[](const std::string& name) const;
    size_t size() const { return m_type == Type::Array ? m_elements.size() : m_members.size(); }

    bool operator==(const Value& other) const;
    bool operator!=(const Value& other) const { return !(*this == other); }

private:
    Type m_type = Type::Null;
    bool m_bool = false;
    long long m_int = 0;
    unsigned long long m_uint = 0;
    double m_real = 0;
    std::string m_string;
    std::vector<Value> m_elements;
    std::vector<std::pair<std::string, Value>> m_members;
};

// Arrays and objects nest at most this deep in a parsed document; deeper text does not parse.
constexpr int kMaxParseDepth = 512;

// Parses a whole JSON text (surrounding white space allowed). On failure gives false and leaves a null
// value. Integers become Int when they fit a signed 64-bit integer, else UInt when they fit an
// unsigned one, else Real.
VESKSDK_API bool parseJson(const std::string& text, Value& out);

// The styled form the SDK sends: members and elements on lines of their own, indented by three spaces.
VESKSDK_API std::string toStyledString(const Value& value);
// One line without spaces.
VESKSDK_API std::string toCompactString(const Value& value);

}  // namespace Json
}  // namespace VeskSDK
