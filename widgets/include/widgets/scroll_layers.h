// Clip and scroll layers: a touch node that draws its children only inside its rectangle, and a clip layer
// for scrolling lists that turns a touch into a scroll and reports it to a script handler.
#pragma once

#include "widgets/touch_node.h"

namespace widgets {

// Draws itself and its children only inside (origin, content size) in its own space, within any clip
// around it. Touches are not limited by the clip.
class ClipLayer : public TouchNode {
public:
    static ClipLayer* node();
    static ClipLayer* create() { return node(); }
    ClipLayer() = default;  // for createAutoreleased; use node()

    void setOrigin(float x, float y) { m_origin = engine::Point(x, y); }
    const engine::Point& getOrigin() const { return m_origin; }

    void visit() override;
    // Inside (anchor point in points, content size) in node space, edges included.
    bool isTouchInMyRect(engine::Touch* touch) override;

protected:
    ~ClipLayer() override = default;

private:
    engine::Point m_origin;
};

// Decides when a touch becomes a scroll (a movement of the threshold along its axis), takes the touch away
// from the child that claimed it, and reports the touch and the per-move deltas to its scroll handler. It
// never moves its contents itself: scripts do, and run their own inertia.
class ScrollLayer : public ClipLayer {
public:
    // Events sent to the scroll handler.
    enum Event {
        kScrollBegan = 0,
        kScrollMoved = 1,
        kScrollEnded = 2,
        kScrollStopInertia = 3,  // for scripts; never sent by the layer
        kTouchBegan = 4,
        kTouchEnded = 5,
    };

    // A layer with its contents node, or null when it cannot be made.
    static ScrollLayer* nodeWithScroll(bool vertical);
    ScrollLayer() = default;  // for createAutoreleased; use nodeWithScroll()
    // Makes the contents node (always the layer's size) and stores the axis.
    bool initWithScroll(bool vertical);

    TouchNode* getContentsNode() const { return m_contents; }

    virtual bool getIsScrolling() const { return m_scrolling; }
    // Sends kScrollBegan (true) or kScrollEnded (false) to the handler, even when the value does not change.
    virtual void setIsScrolling(bool scrolling);
    virtual bool getIsVertical() const { return m_vertical; }
    virtual void setIsVertical(bool vertical) { m_vertical = vertical; }
    virtual int getScrollThreshold() const { return m_threshold; }
    virtual void setScrollThreshold(int threshold) { m_threshold = threshold; }

    // Restricts where a touch may start; the layer's own rectangle until set.
    void setScrollRect(float x, float y, float width, float height);
    bool hasScrollRect() const { return m_hasScrollRect; }
    void setUpdateByInertia(bool on) { m_updateByInertia = on; }
    bool getUpdateByInertia() const { return m_updateByInertia; }

    // Releases the previous handler and keeps this one (0 keeps none).
    void registerScrollHandler(int handler);
    void unregisterScrollHandler();
    int getScrollHandler() const { return m_handler; }

    // Inside the scroll rectangle when set, else (0, 0, content size) in node space; edges included.
    bool isTouchInMyRect(engine::Touch* touch) override;
    bool touchBegan(engine::Touch* touch) override;
    bool touchMoved(engine::Touch* touch) override;
    bool touchEnded(engine::Touch* touch) override;
    bool touchCancelled(engine::Touch* touch) override;

    void draw() override {}
    void onExit() override;

protected:
    ~ScrollLayer() override;

private:
    // The touch's view location in points, y still downwards (no flip to GL), in node space.
    engine::Point viewToNode(const engine::Point& view) const;
    void send(int event);
    void send(int event, float value);

    bool m_scrolling = false;
    bool m_vertical = false;
    int m_threshold = 5;
    engine::Point m_beginPoint;
    bool m_hasScrollRect = false;
    engine::Rect m_scrollRect;
    int m_handler = 0;
    bool m_updateByInertia = false;
    TouchNode* m_contents = nullptr;  // a child of the layer
};

}  // namespace widgets
