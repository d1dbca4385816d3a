// Scene.
#include "engine/scene.h"

#include "engine/director.h"

namespace engine {

// Builds an autoreleased root node of the window's size, with a centred anchor that its position
// ignores.
Scene* Scene::create() { return createAutoreleased<Scene>(); }

bool Scene::init() {
    setIgnoreAnchorPointForPosition(true);
    setAnchorPoint(Point(0.5f, 0.5f));
    setContentSize(Director::getInstance()->getWinSize());
    return true;
}

}  // namespace engine
