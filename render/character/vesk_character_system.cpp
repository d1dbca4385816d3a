// VeskCharacterSystem placeholder until the character catalogue lands: nothing is cached, so nothing is released.
#include "render/character/vesk_character_system.h"

namespace render {

VeskCharacterSystem* VeskCharacterSystem::sharedSystem() {
    static VeskCharacterSystem instance;
    return &instance;
}

void VeskCharacterSystem::removeUnusedParts() {}

}  // namespace render
