// ClippingNode: the ordinary visit inside a scissor clip of its rectangle.
#include "engine/clipping_node.h"

#include "engine/clip_stack.h"

namespace engine {

ClippingNode* ClippingNode::create() { return createAutoreleased<ClippingNode>(Size()); }

ClippingNode* ClippingNode::create(const Size& size) { return createAutoreleased<ClippingNode>(size); }

bool ClippingNode::init(const Size& size) {
    if (!Node::init()) return false;
    setContentSize(size);
    return true;
}

Rect ClippingNode::getClipRect() const {
    return Rect(m_clipOrigin.x, m_clipOrigin.y, getContentSize().width, getContentSize().height);
}

void ClippingNode::visit() {
    if (!isVisible()) return;
    // Pushed before the node's own transform is applied: the clip takes the node's transform itself.
    ScopedClip clip(*this, getClipRect());
    if (clip.isEmpty()) return;
    Node::visit();
}

}  // namespace engine
