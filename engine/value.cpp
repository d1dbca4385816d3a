// Value: storage, copying and the lenient conversions between its types.
#include "engine/value.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace engine {

namespace {

// Implements a tagged value whose m_type says which field counts; arrays and dictionaries are
// owned through pointers and copied deeply. Reading is lenient: the conversions fall back to zero,
// false or empty text, and a lookup that misses returns the shared null value, so calls can be
// chained without checks. Writing is lenient too, as set and append first turn the value into the
// container they need. Both assignments build a temporary and swap it in, which keeps them correct
// when the source lies inside the target.
const Value kNullValue;
// The shared empties let asArray and asDictionary return a reference for a value of any other
// type, so a caller can loop over the result directly.
const Value::Array kEmptyArray;
const Value::Dictionary kEmptyDictionary;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Text that is all blanks gives an empty string, because the first loop stops at end. For " 42 "
// begin becomes 1 and end 3, leaving "42".
std::string trimmed(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isSpace(text[begin])) ++begin;
    while (end > begin && isSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// Converting a double outside the target range is undefined in C++, so NaN and large values are
// handled before the cast. The cast drops the fraction: -2.7 gives -2.
int64_t doubleToInt64(double value) {
    if (std::isnan(value)) return 0;
    // 2^63 as a double; anything at or past it does not fit.
    constexpr double kLimit = 9223372036854775808.0;
    if (value >= kLimit) return std::numeric_limits<int64_t>::max();
    if (value <= -kLimit) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

// Only a is folded, and only for ASCII letters, so b must be given in lower case.
bool equalsIgnoringCase(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i]) return false;
    }
    // Both must end together: "tru" and "trues" each fail against "true".
    return i == a.size() && b[i] == '\0';
}

template <typename Number>
bool parseNumber(const std::string& text, Number& out) {
    std::string t = trimmed(text);
    if (!t.empty() && t[0] == '+') {
        // from_chars does not accept a leading plus, so it is removed here; the next check keeps
        // "+-5" from passing as -5.
        t.erase(0, 1);
        if (!t.empty() && t[0] == '-') return false;
    }
    if (t.empty()) return false;
    // from_chars, unlike strtod, ignores the locale: "1.5" reads the same everywhere.
    const auto result = std::from_chars(t.data(), t.data() + t.size(), out);
    // The whole text has to be used up: "12abc" stops after two characters and fails, as does a
    // number out of range.
    return result.ec == std::errc() && result.ptr == t.data() + t.size();
}

}  // namespace

bool parseInteger(const std::string& text, int64_t& out) { return parseNumber(text, out); }
bool parseReal(const std::string& text, double& out) { return parseNumber(text, out); }

Value::Value(bool value) : m_type(Type::Bool), m_bool(value) {}
Value::Value(int value) : m_type(Type::Integer), m_integer(value) {}
Value::Value(int64_t value) : m_type(Type::Integer), m_integer(value) {}
Value::Value(float value) : m_type(Type::Real), m_real(value) {}
Value::Value(double value) : m_type(Type::Real), m_real(value) {}
// A null pointer becomes an empty String, not a Null value.
Value::Value(const char* value) : m_type(Type::String), m_string(value ? value : "") {}
Value::Value(std::string value) : m_type(Type::String), m_string(std::move(value)) {}
Value::Value(Array value) : m_type(Type::Array), m_array(std::make_unique<Array>(std::move(value))) {}
Value::Value(Dictionary value)
    : m_type(Type::Dictionary), m_dictionary(std::make_unique<Dictionary>(std::move(value))) {}

Value::Value(const Value& other)
    : m_type(other.m_type),
      m_bool(other.m_bool),
      m_integer(other.m_integer),
      m_real(other.m_real),
      m_string(other.m_string),
      m_array(other.m_array ? std::make_unique<Array>(*other.m_array) : nullptr),
      m_dictionary(other.m_dictionary ? std::make_unique<Dictionary>(*other.m_dictionary) : nullptr) {}

Value::Value(Value&& other) noexcept
    : m_type(other.m_type),
      m_bool(other.m_bool),
      m_integer(other.m_integer),
      m_real(other.m_real),
      m_string(std::move(other.m_string)),
      m_array(std::move(other.m_array)),
      m_dictionary(std::move(other.m_dictionary)) {
    // The moved-from type would otherwise still say Dictionary with no dictionary behind it, and
    // set would then dereference a null pointer.
    other.reset();
}

Value& Value::operator=(const Value& other) {
    // Copy first: other may live inside one of this value's containers.
    Value copy(other);
    // The old contents leave with copy and are destroyed on return, after the new ones are in
    // place.
    swap(copy);
    return *this;
}

Value& Value::operator=(Value&& other) noexcept {
    if (this != &other) {
        // Detach other before our old containers, which may own it, are dropped.
        Value detached(std::move(other));
        swap(detached);
    }
    return *this;
}

void Value::swap(Value& other) noexcept {
    std::swap(m_type, other.m_type);
    std::swap(m_bool, other.m_bool);
    std::swap(m_integer, other.m_integer);
    std::swap(m_real, other.m_real);
    m_string.swap(other.m_string);
    m_array.swap(other.m_array);
    m_dictionary.swap(other.m_dictionary);
}

Value::~Value() = default;

void Value::reset() {
    m_type = Type::Null;
    m_bool = false;
    m_integer = 0;
    m_real = 0;
    m_string.clear();
    m_array.reset();
    m_dictionary.reset();
}

bool Value::asBool() const {
    switch (m_type) {
        case Type::Bool: return m_bool;
        case Type::Integer: return m_integer != 0;
        case Type::Real: return m_real != 0;
        case Type::String: {
            const std::string t = trimmed(m_string);
            if (equalsIgnoringCase(t, "true") || equalsIgnoringCase(t, "yes")) return true;
            double number = 0;
            // Numeric text counts by its value, so "1" and "0.5" are true, while "0", "no" and
            // empty text are false.
            return parseReal(t, number) && number != 0;
        }
        default: return false;
    }
}

int64_t Value::asInt64() const {
    switch (m_type) {
        case Type::Bool: return m_bool ? 1 : 0;
        case Type::Integer: return m_integer;
        case Type::Real: return doubleToInt64(m_real);
        case Type::String: {
            int64_t integer = 0;
            // Tried first because a double cannot hold every 64-bit integer: "9007199254740993"
            // would lose its last digit. Text such as "2.9" or "1e3" fails here and goes through
            // the real path, giving 2 and 1000.
            if (parseInteger(m_string, integer)) return integer;
            double number = 0;
            return parseReal(m_string, number) ? doubleToInt64(number) : 0;
        }
        default: return 0;
    }
}

int Value::asInt() const {
    const int64_t value = asInt64();
    // Clamps instead of wrapping, so 3000000000 becomes 2147483647 where int has 32 bits.
    if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

double Value::asDouble() const {
    switch (m_type) {
        case Type::Bool: return m_bool ? 1.0 : 0.0;
        case Type::Integer: return static_cast<double>(m_integer);
        case Type::Real: return m_real;
        case Type::String: {
            double number = 0;
            return parseReal(m_string, number) ? number : 0.0;
        }
        default: return 0.0;
    }
}

float Value::asFloat() const { return static_cast<float>(asDouble()); }

std::string Value::asString() const {
    switch (m_type) {
        case Type::Bool: return m_bool ? "true" : "false";
        case Type::Integer: return std::to_string(m_integer);
        case Type::Real: {
            char buffer[64];
            // Without a precision, to_chars writes the shortest text that reads back as the same
            // double, such as "0.1", and the buffer is ample for that.
            const auto result = std::to_chars(buffer, buffer + sizeof buffer, m_real);
            return std::string(buffer, result.ptr);
        }
        case Type::String: return m_string;
        default: return std::string();
    }
}

const Value::Array& Value::asArray() const { return m_array ? *m_array : kEmptyArray; }
const Value::Dictionary& Value::asDictionary() const { return m_dictionary ? *m_dictionary : kEmptyDictionary; }

// Counts members of containers only; a string reports 0, not its length.
size_t Value::size() const {
    if (m_array) return m_array->size();
    if (m_dictionary) return m_dictionary->size();
    return 0;
}

const Value& Value::operator[](const std::string& key) const {
    if (!m_dictionary) return kNullValue;
    // Uses find, so reading a missing key does not insert it.
    const auto it = m_dictionary->find(key);
    return it == m_dictionary->end() ? kNullValue : it->second;
}

const Value& Value::at(size_t index) const {
    if (!m_array || index >= m_array->size()) return kNullValue;
    return (*m_array)[index];
}

bool Value::contains(const std::string& key) const { return m_dictionary && m_dictionary->count(key) != 0; }

Value& Value::set(const std::string& key, Value value) {
    // Any other kind of value is discarded: calling set on Integer 5 drops the 5 and starts an
    // empty dictionary. Since value was passed by value, it is unaffected even if it came from the
    // old contents.
    if (m_type != Type::Dictionary) *this = makeDictionary();
    Value& slot = (*m_dictionary)[key];
    slot = std::move(value);
    return slot;
}

Value& Value::append(Value value) {
    // As in set, a value that is not an array is replaced by an empty one before the element is
    // added.
    if (m_type != Type::Array) *this = makeArray();
    m_array->push_back(std::move(value));
    return m_array->back();
}

bool Value::erase(const std::string& key) { return m_dictionary && m_dictionary->erase(key) != 0; }

bool Value::operator==(const Value& other) const {
    // No conversion takes place, so Integer 1 and Real 1.0 differ even though asDouble gives the
    // same for both.
    if (m_type != other.m_type) return false;
    switch (m_type) {
        case Type::Null: return true;
        case Type::Bool: return m_bool == other.m_bool;
        case Type::Integer: return m_integer == other.m_integer;
        case Type::Real: return m_real == other.m_real;
        case Type::String: return m_string == other.m_string;
        // Compares the contents, not the pointers, and recurses through this operator for nested
        // values.
        case Type::Array: return asArray() == other.asArray();
        case Type::Dictionary: return asDictionary() == other.asDictionary();
    }
    return false;
}

}  // namespace engine
