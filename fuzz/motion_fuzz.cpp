// libFuzzer target: arbitrary bytes as a dance-info motion; the parsed frames must be the input's records.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "render/character/motion_info.h"

namespace {

constexpr int32_t kResolvedBase = 1000;

void checkMotion(const uint8_t* data, size_t size) {
    size_t resolverCalls = 0;
    render::MotionInfo* motion = render::parseDanceInfo(data, size, [&](const std::string& name) {
        if (name.size() > 255) __builtin_trap();
        ++resolverCalls;
        return kResolvedBase + static_cast<int32_t>(name.size());
    });
    // Each frame, in order, is its records (a non-zero layer byte and six floats) and a closing 0.
    size_t pos = 0;
    for (const render::MotionFrame& frame : motion->frames()) {
        if (frame.empty()) __builtin_trap();
        for (const render::MotionPlacement& placement : frame) {
            if (pos + 25 > size || data[pos] == 0) __builtin_trap();
            const float* m = placement.matrix.m;
            const float values[6] = {m[0], m[1], m[3], m[4], m[6], m[7]};
            if (std::memcmp(values, data + pos + 1, sizeof values) != 0) __builtin_trap();
            if (m[2] != 0 || m[5] != 0 || m[8] != 1) __builtin_trap();
            const int32_t layer = placement.layer;
            if (layer != 0 && (layer < kResolvedBase || layer > kResolvedBase + 255)) __builtin_trap();
            pos += 25;
        }
        if (pos >= size || data[pos] != 0) __builtin_trap();
        ++pos;
    }
    // At most one call per table entry, and a table entry takes at least one byte.
    if (resolverCalls > 255 || resolverCalls > size - pos) __builtin_trap();
    motion->release();
}

void checkClock(const uint8_t* data, size_t size) {
    if (size < 8) return;
    float elapsed, speed;
    std::memcpy(&elapsed, data, sizeof elapsed);
    std::memcpy(&speed, data + 4, sizeof speed);
    const size_t frameCount = size - 8;
    const int position = render::MotionClock::framePosition(elapsed, speed);
    const int shown = render::MotionClock::frameShown(position, frameCount);
    const int played = render::MotionClock::playedCount(position, frameCount);
    if (position < 0 || shown < 0 || played < 0) __builtin_trap();
    if (frameCount != 0 && static_cast<size_t>(shown) >= frameCount) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    checkMotion(data, size);
    checkClock(data, size);
    return 0;
}
