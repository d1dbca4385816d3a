// ClippingNode: a node that draws itself and its children only inside its clip rectangle.
#pragma once

#include "engine/node.h"

namespace engine {

// The clip rectangle is (clip origin, content size) in the node's own space, within any clip around the
// node (clipping nodes nest: a child draws in the intersection of the rectangles, nothing when they do not
// meet). Clipping is by the scissor box (engine/clip_stack.h): a rotated node clips to the box around its
// rectangle. Touches are not limited by it.
class ClippingNode : public Node {
public:
    static ClippingNode* create();
    static ClippingNode* create(const Size& size);
    using Node::init;
    bool init(const Size& size);

    // Lower-left corner of the clip rectangle in the node's space; (0, 0) at first.
    void setClipOrigin(const Point& origin) { m_clipOrigin = origin; }
    const Point& getClipOrigin() const { return m_clipOrigin; }
    Rect getClipRect() const;

    // The ordinary visit inside the clip; nothing when invisible or when the clip is empty.
    void visit() override;

private:
    Point m_clipOrigin;
};

}  // namespace engine
