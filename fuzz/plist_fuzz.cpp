// libFuzzer target: arbitrary bytes as a property list; whatever parses must write and read back the same.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/log.h"
#include "engine/plist.h"
#include "engine/value.h"

namespace {

// Value's == with NaN equal to itself, since <real>nan</real> is valid input.
bool same(const engine::Value& a, const engine::Value& b) {
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case engine::Value::Type::Real:
            return (std::isnan(a.asDouble()) && std::isnan(b.asDouble())) || a.asDouble() == b.asDouble();
        case engine::Value::Type::Array: {
            if (a.size() != b.size()) return false;
            for (size_t i = 0; i < a.size(); ++i) {
                if (!same(a.at(i), b.at(i))) return false;
            }
            return true;
        }
        case engine::Value::Type::Dictionary: {
            if (a.size() != b.size()) return false;
            for (const auto& member : a.asDictionary()) {
                if (!b.contains(member.first) || !same(member.second, b[member.first])) return false;
            }
            return true;
        }
        default: return a == b;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (engine::setLogSink([](const std::string&) {}), true);
    (void)quiet;

    const engine::Value value = engine::parsePlist(data, size);
    if (value.isNull()) return 0;
    std::string text;
    if (!engine::serializePlist(value, text)) __builtin_trap();
    const engine::Value back = engine::parsePlist(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    // A bare scalar root is written inside <plist>, which reads back as the same scalar.
    if (!same(value, back)) __builtin_trap();
    return 0;
}
