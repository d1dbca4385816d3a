// VeskCharacter placeholder until the character node lands: no character exists, so no atlas needs dropping or
// rebuilding.
#include "render/character/vesk_character.h"

namespace render {

void VeskCharacter::removeAllAtlasTextures() {}

void VeskCharacter::recreateAllAtlas() {}

}  // namespace render
