// Scene: the root node the director runs; it covers the window.
#pragma once

#include "engine/node.h"

namespace engine {

class Scene : public Node {
public:
    static Scene* create();
    bool init() override;

    Scene() = default;
};

}  // namespace engine
