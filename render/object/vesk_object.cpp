// VeskObject placeholder until the object node lands: no object exists, so no atlas needs dropping or
// rebuilding.
#include "render/object/vesk_object.h"

namespace render {

void VeskObject::removeAllAtlasTextures() {}

void VeskObject::recreateAllAtlas() {}

}  // namespace render
