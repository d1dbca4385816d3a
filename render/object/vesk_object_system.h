// VeskObjectSystem: the object catalogue of parts and motions (placeholder until it lands: caches nothing).
#pragma once

namespace render {

class VeskObjectSystem {
public:
    static VeskObjectSystem* sharedSystem();
    // Releases the cached parts and motions that nothing else holds.
    void removeUnusedParts();

private:
    VeskObjectSystem() = default;
};

}  // namespace render
