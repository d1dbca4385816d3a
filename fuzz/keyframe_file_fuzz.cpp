// libFuzzer target: arbitrary bytes as a keyframe animation file. Whatever reads must give finite numbers and
// durations that are not negative, and build into an AniNode's sequences (no sprites: there is no GL here).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "effects/ani_node.h"
#include "effects/keyframe_file.h"
#include "engine/log.h"
#include "engine/ref.h"

namespace {

// Parses the input as a keyframe file and traps when the result breaks a rule, which the fuzzer
// records as a crash. A failed parse must leave no entries and an error text. Entries that parse
// are checked for finite numbers before an AniNode is built from them, stepped once and released.
void check(bool condition) {
    if (!condition) __builtin_trap();
}

void checkOptional(const std::optional<float>& value) {
    if (value) check(std::isfinite(*value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The comma expression installs the silent log sink once per process; the value true only
    // gives the static something to hold.
    static const bool quiet = (engine::setLogSink([](const std::string&) {}), true);
    (void)quiet;

    std::vector<effects::KeyframeEntry> entries;
    std::string error;
    if (!effects::parseKeyframeFile(data, size, entries, error)) {
        check(entries.empty() && !error.empty());
        return 0;
    }
    for (effects::KeyframeEntry& entry : entries) {
        const effects::KeyframeSource& s = entry.source;
        for (float value : {s.x, s.y, s.anchorX, s.anchorY, s.rotation, s.scaleX, s.scaleY, s.skewX, s.skewY}) {
            check(std::isfinite(value));
        }
        for (const effects::KeyframeStep& step : entry.steps) {
            check(std::isfinite(step.duration) && step.duration >= 0);
            check(std::isfinite(step.easing));
            checkOptional(step.x);
            checkOptional(step.y);
            checkOptional(step.scaleX);
            checkOptional(step.scaleY);
            checkOptional(step.rotation);
            if (step.alpha) check(std::isfinite(*step.alpha));
        }
        // Without a sprite name the node has no image to load, which would need GL.
        entry.source.sprite.clear();
    }
    effects::AniNode* node = effects::AniNode::create();
    node->retain();
    node->initWithEntries(entries);
    // An entry may yield no sequence, but not more than one on average.
    check(node->getSequenceCount() <= entries.size());
    node->step(0.5f);
    node->release();
    engine::AutoreleasePool::shared().drain();
    return 0;
}
