// VeskSimpleObjectSystem: the simple-object catalogue of packed images and motions (placeholder until it lands:
// caches nothing).
#pragma once

namespace render {

class VeskSimpleObjectSystem {
public:
    static VeskSimpleObjectSystem* getInstance();
    // Releases the cached images and motions that nothing else holds.
    void removeUnusedParts();

private:
    VeskSimpleObjectSystem() = default;
};

}  // namespace render
