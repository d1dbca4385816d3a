// Mask: a sprite of a node (and everything below it) cut out by the alpha of a mask sprite.
#pragma once

namespace engine {
class Node;
class Sprite;
}  // namespace engine

namespace effects {

class Mask {
public:
    // The node drawn into a render target of its box, then the mask sprite drawn over it in the node's
    // parent space with blend (zero, source alpha): the result keeps the node's pixels weighted by the
    // mask's alpha. Unpremultiplied, only alpha is written by the mask (colour stays the node's); premultiplied,
    // colour and alpha are both weighted. The mask keeps its new blend function. nullptr for a null node or
    // mask, an empty box, or a target that cannot be made. Autoreleased.
    static engine::Sprite* maskedSprite(engine::Node* node, engine::Sprite* mask, bool premultiplied = false);
};

}  // namespace effects
