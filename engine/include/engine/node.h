// Scene-graph node: transform, children in z order, lifecycle hooks, actions and scheduled callbacks.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/geometry.h"
#include "engine/ref.h"
#include "engine/types.h"

namespace engine {

class Action;
class ActionManager;
class Scheduler;
class Touch;

constexpr int kNodeTagInvalid = -1;

// A size given relative to the parent's: fixed pixels plus a fraction of the parent's size.
struct RelSize {
    Size byPixels;
    Size byRatio;

    RelSize() = default;
    RelSize(const Size& pixels, const Size& ratio) : byPixels(pixels), byRatio(ratio) {}
    // pixels + parent × ratio per axis, never negative.
    Size toAbsSize(const Size& parentSize) const;
    // Folds a change of the absolute size into the ratio (byRatio) or the pixels; nothing for a parent
    // with a zero width or height.
    void adjSize(const Size& delta, const Size& parentSize, bool byRatio);
    bool operator==(const RelSize& o) const { return byPixels == o.byPixels && byRatio == o.byRatio; }
};

// A position given as a fraction of the parent's size (the dock point) plus a fixed offset.
struct RelPosition {
    Point dockPoint;
    Point offset;

    RelPosition() = default;
    RelPosition(const Point& dock, const Point& off) : dockPoint(dock), offset(off) {}
    Point toAbsPosition(const Size& parentSize) const;
};

class Node : public Ref {
public:
    static Node* create();
    virtual bool init();

    // Transform. Rotation is in degrees, clockwise; skew in degrees.
    // Setting the position keeps the dock point and makes the offset the position less the docked part.
    virtual void setPosition(const Point& position);
    void setPosition(float x, float y) { setPosition(Point(x, y)); }
    const Point& getPosition() const { return m_position; }
    void getPosition(float* x, float* y) const;
    void setPositionX(float x) { setPosition(Point(x, m_position.y)); }
    void setPositionY(float y) { setPosition(Point(m_position.x, y)); }
    float getPositionX() const { return m_position.x; }
    float getPositionY() const { return m_position.y; }
    Point getPositionLua() const { return m_position; }
    void setPositionLua(const Point& position) { setPosition(position); }

    // Relative layout. A docked node (dock point not (0, 0)) sits at offset + parent size × dock point; a
    // relatively sized node has the size its RelSize gives against the parent's. Both follow the parent:
    // when it is set, and whenever the parent's size changes. All in pixels (here the same as points).
    virtual const Point& getDockPoint() const { return m_dockPoint; }
    // Stores the dock point, then places the node by its current offset.
    virtual void setDockPoint(const Point& dock);
    virtual const Point& getDockOffset() const { return m_dockOffset; }
    // Stores the offset; the position becomes offset + parent size × dock point ((0, 0) without parent).
    virtual void setDockOffset(const Point& offset);
    bool getIsRelativePosition() const { return m_dockPoint.x != 0 || m_dockPoint.y != 0; }

    virtual void setAnchorPoint(const Point& anchor);
    const Point& getAnchorPoint() const { return m_anchorPoint; }
    const Point& getAnchorPointInPoints() const { return m_anchorPointInPoints; }
    virtual bool getIsRelativeSize() const { return m_isRelativeSize; }
    virtual const RelSize& getRelContentSize() const { return m_relContentSize; }
    // Turns the relative size on and takes its size against the parent's ((0, 0) without parent).
    virtual void setRelContentSize(const RelSize& size);
    // Sets an absolute size (turning the relative size off), then runs onContentSizeChanged and lays out
    // the docked and relatively sized children; all of it also when the size does not change.
    virtual void setContentSize(const Size& size);
    const Size& getContentSize() const { return m_contentSize; }
    // Runs after every change of the content size; widgets rebuild their geometry here.
    virtual void onContentSizeChanged() {}
    // Places the docked children and sizes the relatively sized ones against this node's size, recursively.
    // Nothing for a relatively sized node without a parent: its size is not final until it is added.
    void updateChildrenWithRelativePositionOrSize();
    virtual void setScale(float scale);
    float getScale() const { return m_scaleX; }
    virtual void setScaleX(float scaleX);
    float getScaleX() const { return m_scaleX; }
    virtual void setScaleY(float scaleY);
    float getScaleY() const { return m_scaleY; }
    virtual void setRotation(float degrees);
    float getRotation() const { return m_rotation; }
    virtual void setSkewX(float degrees);
    float getSkewX() const { return m_skewX; }
    virtual void setSkewY(float degrees);
    float getSkewY() const { return m_skewY; }
    // When set, the anchor point does not move the node (scenes and layers).
    virtual void setIgnoreAnchorPointForPosition(bool ignore);
    bool isIgnoreAnchorPointForPosition() const { return m_ignoreAnchorPointForPosition; }

    virtual void setVisible(bool visible) { m_visible = visible; }
    bool isVisible() const { return m_visible; }
    void setTag(int tag) { m_tag = tag; }
    int getTag() const { return m_tag; }
    int getZOrder() const { return m_zOrder; }
    // Changes the z order; with a parent, re-sorts the parent's children.
    void setZOrder(int z);

    // Children, kept sorted by ascending z; equal z keeps the order in which they were added (or reordered).
    virtual void addChild(Node* child);
    virtual void addChild(Node* child, int zOrder);
    virtual void addChild(Node* child, int zOrder, int tag);
    virtual void removeChild(Node* child, bool cleanup = true);
    void removeChildByTag(int tag, bool cleanup = true);
    virtual void removeAllChildrenWithCleanup(bool cleanup = true);
    void removeFromParentAndCleanup(bool cleanup = true);
    virtual void reorderChild(Node* child, int zOrder);
    Node* getChildByTag(int tag) const;
    const std::vector<Node*>& getChildren() const;
    size_t getChildrenCount() const { return m_children.size(); }
    Node* getParent() const { return m_parent; }
    // Adding and removing children sets the parent through this; it also lays the node out against the
    // new parent (docked position, relative size).
    virtual void setParent(Node* parent);

    // Lifecycle: onEnter when the node joins a running scene, onExit when it leaves; both recurse.
    virtual void onEnter();
    virtual void onEnterTransitionDidFinish();
    virtual void onExit();
    // Stops the node's actions and scheduled callbacks, recursively.
    virtual void cleanup();
    bool isRunning() const { return m_running; }

    // Drawing: visit applies the transform, visits children below z 0, draws itself, then the rest.
    virtual void visit();
    virtual void draw() {}
    // Multiplies the current GL modelview matrix by the node's transform.
    void transform();

    // Transforms. Node space has its origin at the node's bottom-left corner.
    virtual AffineTransform nodeToParentTransform() const;
    AffineTransform parentToNodeTransform() const { return nodeToParentTransform().invert(); }
    AffineTransform nodeToWorldTransform() const;
    AffineTransform worldToNodeTransform() const { return nodeToWorldTransform().invert(); }
    Point convertToNodeSpace(const Point& worldPoint) const;
    Point convertToWorldSpace(const Point& nodePoint) const;
    // As above, relative to the anchor point.
    Point convertToNodeSpaceAR(const Point& worldPoint) const;
    Point convertToWorldSpaceAR(const Point& nodePoint) const;
    // Touch location (view coordinates) → GL → node space.
    Point convertTouchToNodeSpace(const Touch* touch) const;
    Point convertTouchToNodeSpaceAR(const Touch* touch) const;
    // Bounding box in the parent's space.
    Rect boundingBox() const;

    // Actions, run by the director's action manager.
    Action* runAction(Action* action);
    void stopAllActions();
    void stopAction(Action* action);
    void stopActionByTag(int tag);
    Action* getActionByTag(int tag) const;
    size_t numberOfRunningActions() const;

    // Scheduled callbacks, run by the director's scheduler. Keys name a callback for unscheduling.
    void scheduleUpdate();
    void scheduleUpdateWithPriority(int priority);
    void unscheduleUpdate();
    // Calls update(dt) when scheduled with scheduleUpdate.
    virtual void update(float dt) { (void)dt; }
    void schedule(const std::string& key, std::function<void(float)> callback, float interval = 0);
    void unschedule(const std::string& key);
    void unscheduleAllSelectors();
    void pauseSchedulerAndActions();
    void resumeSchedulerAndActions();

    Scheduler* getScheduler() const;
    ActionManager* getActionManager() const;

    Node();

protected:
    ~Node() override;
    void setTransformDirty() { m_transformDirty = true; }

    Point m_position;
    Point m_anchorPoint;
    Point m_anchorPointInPoints;
    Size m_contentSize;
    float m_scaleX = 1, m_scaleY = 1;
    float m_rotation = 0;
    float m_skewX = 0, m_skewY = 0;
    bool m_ignoreAnchorPointForPosition = false;
    bool m_visible = true;
    bool m_running = false;
    int m_tag = kNodeTagInvalid;
    int m_zOrder = 0;
    unsigned m_orderOfArrival = 0;
    Node* m_parent = nullptr;  // not retained
    Point m_dockPoint;
    Point m_dockOffset;
    bool m_isRelativeSize = false;
    RelSize m_relContentSize;
    std::vector<Node*> m_children;  // retained, always sorted by (z order, order of arrival)

private:
    void insertChild(Node* child, int zOrder);
    void detachChild(Node* child, size_t index, bool cleanup);

    mutable AffineTransform m_transform;
    mutable bool m_transformDirty = true;
    // Set while setRelContentSize applies its size through the (virtual) setContentSize.
    bool m_applyingRelativeSize = false;
};

// Blending, offered by nodes whose blend function a caller may set without knowing their kind.
class BlendProtocol {
public:
    virtual ~BlendProtocol() = default;
    virtual void setBlendFunc(const BlendFunc& blend) = 0;
    virtual BlendFunc getBlendFunc() const = 0;
};

// Colour and opacity, offered by drawable nodes; tint and fade actions use it.
class ColorOpacity {
public:
    virtual ~ColorOpacity() = default;
    virtual void setColor(const Color3B& color) = 0;
    virtual const Color3B& getColor() const = 0;
    virtual void setOpacity(uint8_t opacity) = 0;
    virtual uint8_t getOpacity() const = 0;
    // When true, opacity is applied by scaling the colour as well (premultiplied textures).
    virtual void setOpacityModifyRGB(bool value) = 0;
    virtual bool isOpacityModifyRGB() const = 0;
};

}  // namespace engine
