// Value: a plain (copyable, not reference-counted) variant for property-list data.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace engine {

class Value {
public:
    enum class Type { Null, Bool, Integer, Real, String, Array, Dictionary };
    using Array = std::vector<Value>;
    using Dictionary = std::map<std::string, Value>;

    Value() = default;
    Value(bool value);
    Value(int value);
    Value(int64_t value);
    Value(float value);
    Value(double value);
    Value(const char* value);
    Value(std::string value);
    Value(Array value);
    Value(Dictionary value);
    Value(const Value& other);
    Value(Value&& other) noexcept;
    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept;
    ~Value();

    static Value makeArray() { return Value(Array{}); }
    static Value makeDictionary() { return Value(Dictionary{}); }

    Type type() const { return m_type; }
    bool isNull() const { return m_type == Type::Null; }
    bool isBool() const { return m_type == Type::Bool; }
    bool isInteger() const { return m_type == Type::Integer; }
    bool isReal() const { return m_type == Type::Real; }
    bool isNumber() const { return m_type == Type::Integer || m_type == Type::Real; }
    bool isString() const { return m_type == Type::String; }
    bool isArray() const { return m_type == Type::Array; }
    bool isDictionary() const { return m_type == Type::Dictionary; }

    // Conversions never fail: a string is parsed as a number where one is wanted ("1.5" gives 1.5,
    // "true"/"yes" give true); what cannot be converted gives 0, false or "".
    bool asBool() const;
    int asInt() const;
    int64_t asInt64() const;
    float asFloat() const;
    double asDouble() const;
    // Numbers in decimal, reals as the shortest text that reads back the same, bools as "true"/"false".
    std::string asString() const;
    // An empty container when the value is not one.
    const Array& asArray() const;
    const Dictionary& asDictionary() const;

    // Element or member count of a container, 0 for anything else.
    size_t size() const;
    // The member, or a null value when the key is missing or this is not a dictionary.
    const Value& operator[](const std::string& key) const;
    const Value& operator[](const char* key) const { return (*this)[std::string(key)]; }
    // The element, or a null value when out of range or this is not an array.
    const Value& at(size_t index) const;
    bool contains(const std::string& key) const;

    // Builders. A null value becomes the container first; on any other non-container type they
    // replace the value with a fresh container. Both return the stored element.
    Value& set(const std::string& key, Value value);
    Value& append(Value value);
    bool erase(const std::string& key);

    bool operator==(const Value& other) const;
    bool operator!=(const Value& other) const { return !(*this == other); }

    void swap(Value& other) noexcept;

private:
    void reset();

    Type m_type = Type::Null;
    bool m_bool = false;
    int64_t m_integer = 0;
    double m_real = 0;
    std::string m_string;
    // Containers sit behind pointers: Value is incomplete inside its own definition.
    std::unique_ptr<Array> m_array;
    std::unique_ptr<Dictionary> m_dictionary;
};

// Strict, locale-independent number parsing: surrounding whitespace and a leading "+" are allowed,
// anything else after the number is not.
bool parseInteger(const std::string& text, int64_t& out);
bool parseReal(const std::string& text, double& out);

}  // namespace engine
