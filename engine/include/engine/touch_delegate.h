// Touch delegate interfaces: targeted (one touch at a time, claimed in touchBegan) and standard (sets of touches).
#pragma once

#include <vector>

namespace engine {

class Touch;

// Common base so that one removeDelegate / setPriority call covers a delegate registered both ways.
// A delegate is not reference counted: remove it from every dispatcher before destroying it.
// Removing it from inside one of its own callbacks (even just before deleting itself) is safe.
class TouchDelegate {
public:
    virtual ~TouchDelegate() = default;
};

class TargetedTouchDelegate : public virtual TouchDelegate {
public:
    // Returning true claims the touch: its moved, ended and cancelled phases then come to this delegate.
    virtual bool touchBegan(Touch* touch) {
        (void)touch;
        return false;
    }
    virtual void touchMoved(Touch* touch) { (void)touch; }
    virtual void touchEnded(Touch* touch) { (void)touch; }
    virtual void touchCancelled(Touch* touch) { (void)touch; }
};

class StandardTouchDelegate : public virtual TouchDelegate {
public:
    // Each set holds the touches of the event that no swallowing targeted delegate took; never empty.
    virtual void touchesBegan(const std::vector<Touch*>& touches) { (void)touches; }
    virtual void touchesMoved(const std::vector<Touch*>& touches) { (void)touches; }
    virtual void touchesEnded(const std::vector<Touch*>& touches) { (void)touches; }
    virtual void touchesCancelled(const std::vector<Touch*>& touches) { (void)touches; }
};

}  // namespace engine
