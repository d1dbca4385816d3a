// VeskObjectSystem placeholder until the object catalogue lands: nothing is cached, so nothing is released.
#include "render/object/vesk_object_system.h"

namespace render {

VeskObjectSystem* VeskObjectSystem::sharedSystem() {
    static VeskObjectSystem instance;
    return &instance;
}

void VeskObjectSystem::removeUnusedParts() {}

}  // namespace render
