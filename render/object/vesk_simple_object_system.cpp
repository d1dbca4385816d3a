// VeskSimpleObjectSystem placeholder until the simple-object catalogue lands: nothing is cached, so nothing is
// released.
#include "render/object/vesk_simple_object_system.h"

namespace render {

VeskSimpleObjectSystem* VeskSimpleObjectSystem::getInstance() {
    static VeskSimpleObjectSystem instance;
    return &instance;
}

void VeskSimpleObjectSystem::removeUnusedParts() {}

}  // namespace render
