// The SDK's JSON value type: a recursive-descent parser with a nesting bound, and the two writers.
#include "sdk/json.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace VeskSDK {
namespace Json {

namespace {

const Value& nullValue() {
    static const Value* value = new Value();
    return *value;
}

class Parser {
public:
    explicit Parser(const std::string& text) : m_text(text) {}

    bool parseDocument(Value& out) {
        skipSpace();
        if (!parseValue(out, 0)) return false;
        skipSpace();
        return m_pos == m_text.size();
    }

private:
    bool parseValue(Value& out, int depth) {
        if (m_pos >= m_text.size()) return false;
        const char c = m_text[m_pos];
        if (c == '{' || c == '[') {
            if (depth >= kMaxParseDepth) return false;
            return c == '{' ? parseObject(out, depth + 1) : parseArray(out, depth + 1);
        }
        if (c == '"') {
            std::string text;
            if (!parseString(text)) return false;
            out = Value(std::move(text));
            return true;
        }
        if (literal("true")) { out = Value(true); return true; }
        if (literal("false")) { out = Value(false); return true; }
        if (literal("null")) { out = Value(); return true; }
        return parseNumber(out);
    }

    bool parseObject(Value& out, int depth) {
        ++m_pos;
        out = Value::object();
        skipSpace();
        if (peek('}')) return true;
        for (;;) {
            skipSpace();
            std::string name;
            if (m_pos >= m_text.size() || m_text[m_pos] != '"' || !parseString(name)) return false;
            skipSpace();
            if (!peek(':')) return false;
            skipSpace();
            Value member;
            if (!parseValue(member, depth)) return false;
            out.set(name, std::move(member));
            skipSpace();
            if (peek('}')) return true;
            if (!peek(',')) return false;
        }
    }

    bool parseArray(Value& out, int depth) {
        ++m_pos;
        out = Value::array();
        skipSpace();
        if (peek(']')) return true;
        for (;;) {
            skipSpace();
            Value element;
            if (!parseValue(element, depth)) return false;
            out.append(std::move(element));
            skipSpace();
            if (peek(']')) return true;
            if (!peek(',')) return false;
        }
    }

    bool parseString(std::string& out) {
        ++m_pos;  // the opening quote
        while (m_pos < m_text.size()) {
            const char c = m_text[m_pos++];
            if (c == '"') return true;
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (m_pos >= m_text.size()) return false;
            const char e = m_text[m_pos++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    unsigned code = 0;
                    if (!hex4(code)) return false;
                    if (code >= 0xD800 && code < 0xDC00) {
                        unsigned low = 0;
                        if (m_text.compare(m_pos, 2, "\\u") != 0) return false;
                        m_pos += 2;
                        if (!hex4(low) || low < 0xDC00 || low >= 0xE000) return false;
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    } else if (code >= 0xDC00 && code < 0xE000) {
                        return false;
                    }
                    appendUtf8(out, code);
                    break;
                }
                default: return false;
            }
        }
        return false;
    }

    bool hex4(unsigned& code) {
        if (m_pos + 4 > m_text.size()) return false;
        for (int i = 0; i < 4; ++i) {
            const char h = m_text[m_pos++];
            code <<= 4;
            if (h >= '0' && h <= '9') code |= h - '0';
            else if (h >= 'a' && h <= 'f') code |= h - 'a' + 10;
            else if (h >= 'A' && h <= 'F') code |= h - 'A' + 10;
            else return false;
        }
        return true;
    }

    static void appendUtf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    bool parseNumber(Value& out) {
        const size_t start = m_pos;
        if (peek('-')) {}
        if (m_pos >= m_text.size() || !isDigit(m_text[m_pos])) return false;
        if (m_text[m_pos] == '0') {
            ++m_pos;
        } else {
            while (m_pos < m_text.size() && isDigit(m_text[m_pos])) ++m_pos;
        }
        bool integral = true;
        if (peek('.')) {
            integral = false;
            if (m_pos >= m_text.size() || !isDigit(m_text[m_pos])) return false;
            while (m_pos < m_text.size() && isDigit(m_text[m_pos])) ++m_pos;
        }
        if (m_pos < m_text.size() && (m_text[m_pos] == 'e' || m_text[m_pos] == 'E')) {
            integral = false;
            ++m_pos;
            if (!peek('+')) peek('-');
            if (m_pos >= m_text.size() || !isDigit(m_text[m_pos])) return false;
            while (m_pos < m_text.size() && isDigit(m_text[m_pos])) ++m_pos;
        }
        const std::string number = m_text.substr(start, m_pos - start);
        if (integral) {
            errno = 0;
            char* end = nullptr;
            const long long signedValue = std::strtoll(number.c_str(), &end, 10);
            if (errno == 0 && *end == '\0') {
                out = Value(signedValue);
                return true;
            }
            if (number[0] != '-') {
                errno = 0;
                const unsigned long long unsignedValue = std::strtoull(number.c_str(), &end, 10);
                if (errno == 0 && *end == '\0') {
                    out = Value(unsignedValue);
                    return true;
                }
            }
        }
        out = Value(std::strtod(number.c_str(), nullptr));
        return true;
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    bool literal(const char* word) {
        const std::string w(word);
        if (m_text.compare(m_pos, w.size(), w) != 0) return false;
        m_pos += w.size();
        return true;
    }

    bool peek(char c) {
        if (m_pos < m_text.size() && m_text[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }

    void skipSpace() {
        while (m_pos < m_text.size() &&
               (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' || m_text[m_pos] == '\n' || m_text[m_pos] == '\r'))
            ++m_pos;
    }

    const std::string& m_text;
    size_t m_pos = 0;
};

void writeString(std::string& out, const std::string& text) {
    out += '"';
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

void writeScalar(std::string& out, const Value& value) {
    char buffer[32];
    switch (value.type()) {
        case Type::Null: out += "null"; break;
        case Type::Bool: out += value.asBool() ? "true" : "false"; break;
        case Type::Int: std::snprintf(buffer, sizeof buffer, "%lld", value.asInt()); out += buffer; break;
        case Type::UInt: std::snprintf(buffer, sizeof buffer, "%llu", value.asUInt()); out += buffer; break;
        case Type::Real:
            // JSON has no infinities or NaN.
            if (!std::isfinite(value.asReal())) {
                out += "null";
            } else {
                std::snprintf(buffer, sizeof buffer, "%.17g", value.asReal());
                out += buffer;
            }
            break;
        case Type::String: writeString(out, value.asString()); break;
        default: break;
    }
}

// indent < 0: compact.
void write(std::string& out, const Value& value, int indent) {
    const bool styled = indent >= 0;
    const std::string inner = styled ? std::string(static_cast<size_t>(indent + 3), ' ') : "";
    const std::string outer = styled ? std::string(static_cast<size_t>(indent), ' ') : "";
    if (value.type() == Type::Array) {
        if (value.elements().empty()) { out += "[]"; return; }
        out += styled ? "[\n" : "[";
        for (size_t i = 0; i < value.elements().size(); ++i) {
            if (i) out += styled ? ",\n" : ",";
            out += inner;
            write(out, value.elements()[i], styled ? indent + 3 : -1);
        }
        out += styled ? "\n" + outer + "]" : "]";
    } else if (value.type() == Type::Object) {
        if (value.members().empty()) { out += "{}"; return; }
        out += styled ? "{\n" : "{";
        for (size_t i = 0; i < value.members().size(); ++i) {
            if (i) out += styled ? ",\n" : ",";
            out += inner;
            writeString(out, value.members()[i].first);
            out += styled ? " : " : ":";
            write(out, value.members()[i].second, styled ? indent + 3 : -1);
        }
        out += styled ? "\n" + outer + "}" : "}";
    } else {
        writeScalar(out, value);
    }
}

}  // namespace

Value::Value(unsigned long long value) {
    if (value <= static_cast<unsigned long long>(INT64_MAX)) {
        m_type = Type::Int;
        m_int = static_cast<long long>(value);
    } else {
        m_type = Type::UInt;
        m_uint = value;
    }
}

Value& Value::append(Value value) {
    if (m_type == Type::Null) m_type = Type::Array;
    m_elements.push_back(std::move(value));
    return m_elements.back();
}

Value& Value::set(const std::string& name, Value value) {
    if (m_type == Type::Null) m_type = Type::Object;
    for (auto& member : m_members) {
        if (member.first == name) {
            member.second = std::move(value);
            return member.second;
        }
    }
    m_members.emplace_back(name, std::move(value));
    return m_members.back().second;
}

const Value& Value::operator[](const std::string& name) const {
    for (const auto& member : m_members) {
        if (member.first == name) return member.second;
    }
    return nullValue();
}

bool Value::operator==(const Value& other) const {
    if (m_type != other.m_type) return false;
    switch (m_type) {
        case Type::Null: return true;
        case Type::Bool: return m_bool == other.m_bool;
        case Type::Int: return m_int == other.m_int;
        case Type::UInt: return m_uint == other.m_uint;
        case Type::Real: return m_real == other.m_real;
        case Type::String: return m_string == other.m_string;
        case Type::Array: return m_elements == other.m_elements;
        case Type::Object: return m_members == other.m_members;
    }
    return false;
}

bool parseJson(const std::string& text, Value& out) {
    Value parsed;
    Parser parser(text);
    if (!parser.parseDocument(parsed)) {
        out = Value();
        return false;
    }
    out = std::move(parsed);
    return true;
}

std::string toStyledString(const Value& value) {
    std::string out;
    write(out, value, 0);
    out += '\n';
    return out;
}

std::string toCompactString(const Value& value) {
    std::string out;
    write(out, value, -1);
    return out;
}

}  // namespace Json
}  // namespace VeskSDK
