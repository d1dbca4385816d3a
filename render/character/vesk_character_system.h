// VeskCharacterSystem: the character catalogue of parts and motions (placeholder until it lands: caches nothing).
#pragma once

namespace render {

class VeskCharacterSystem {
public:
    static VeskCharacterSystem* sharedSystem();
    // Releases the cached parts and motions that nothing else holds.
    void removeUnusedParts();

private:
    VeskCharacterSystem() = default;
};

}  // namespace render
