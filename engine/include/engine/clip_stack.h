// Nested scissor clipping: a stack of clip rectangles over the GL scissor box, each drawn only inside the
// intersection with the clips around it.
#pragma once

#include <vector>

#include "engine/geometry.h"
#include "engine/gl.h"

namespace engine {

class Node;

// Rectangles are turned into pixels of the bound target through the current GL projection, modelview and
// viewport, so one call clips the same picture on the screen under every display mode (points, whatever
// the pixels a point covers, letterboxing included) and inside a render target (whose begin() gives the
// target's own viewport and projection and suspends the screen's clip until end()). A rotated or skewed
// rectangle clips to its bounding box in pixels.
class ClipStack {
public:
    // Intersects the rectangle with the scissor box in force (when the scissor test is on), turns the
    // scissor test on and sets the box to the result. False when the result is empty: the box is then
    // empty too, so nothing is drawn until the matching pop(). Every push pairs with one pop().
    // rect is in the current model space: the space the current modelview matrix maps to the target.
    bool push(const Rect& rect);
    // rect in a space that toModelSpace maps into the current model space: a node's own space with its
    // nodeToParentTransform(), before the node's visit applies its transform.
    bool push(const Rect& rect, const AffineTransform& toModelSpace);
    // A box in pixels of the bound target (x0, y0 inclusive, x1, y1 exclusive).
    bool pushPixels(int x0, int y0, int x1, int y1);
    // Restores the scissor test and box exactly as the matching push found them. Ignored (with a log line)
    // on an empty stack.
    void pop();
    size_t getDepth() const { return m_saved.size(); }

private:
    struct Saved {
        GLboolean enabled;
        GLint box[4];
    };
    std::vector<Saved> m_saved;
};

// Clips what is drawn during its lifetime: a push on the director's clip stack, popped on destruction. A node
// of any class clips its visit with it as ClippingNode does:
//     if (!isVisible()) return;
//     ScopedClip clip(*this, rectInNodeSpace);
//     if (!clip.isEmpty()) Base::visit();
class ScopedClip {
public:
    // rect in node's own space; made in node's visit before its transform is applied.
    ScopedClip(const Node& node, const Rect& rect);
    // rect in the current model space.
    explicit ScopedClip(const Rect& rect);
    ~ScopedClip();
    ScopedClip(const ScopedClip&) = delete;
    ScopedClip& operator=(const ScopedClip&) = delete;
    // True when nothing of the clipped drawing can reach the target.
    bool isEmpty() const { return m_empty; }

private:
    bool m_empty;
};

}  // namespace engine
