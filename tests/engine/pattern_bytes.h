// Deterministic data bytes for tests and benchmarks. Free of GoogleTest, so benchmarks include it as well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace engine {
namespace testing {

// Bytes of every value from a seeded generator, so a reordering, a lost block or a wrong offset shows in a
// comparison; each seed gives other bytes. Bytes is std::string or a vector of (unsigned) char.
template <typename Bytes = std::string>
Bytes patternBytes(size_t size, uint32_t seed = 1) {
    Bytes bytes(size, 0);
    uint32_t state = seed * 2654435761u + 1;
    for (auto& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<typename Bytes::value_type>(state >> 24);
    }
    return bytes;
}

}  // namespace testing
}  // namespace engine
