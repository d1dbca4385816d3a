// Scene-graph node.
#include "engine/node.h"

#include <algorithm>
#include <cassert>

#include "engine/action_manager.h"
#include "engine/director.h"
#include "engine/gl.h"
#include "engine/log.h"
#include "engine/scheduler.h"
#include "engine/touch.h"

namespace engine {

namespace {
// Global arrival counter: children with equal z keep the order in which they were added.
unsigned g_globalOrderOfArrival = 1;
}  // namespace

// An axis is a fixed part plus a share of the parent, cut off at zero. With -20 pixels and ratio
// 1, a parent 100 wide gives 80, and one 10 wide gives 0 instead of -10.
Size RelSize::toAbsSize(const Size& parentSize) const {
    return Size(std::max(0.0f, byPixels.width + parentSize.width * byRatio.width),
                std::max(0.0f, byPixels.height + parentSize.height * byRatio.height));
}

// With ratio set, an absolute delta is folded into the ratio: 10 more in a parent 200 wide at
// ratio 0.5 gives (10 + 100) / 200 = 0.55. Otherwise the delta goes to the fixed part.
void RelSize::adjSize(const Size& delta, const Size& parentSize, bool ratio) {
    // The ratio branch divides by both sides. The pixel branch is skipped as well, so a parent
    // with one empty side leaves both parts as they were.
    if (parentSize.width == 0 || parentSize.height == 0) return;
    if (ratio) {
        byRatio.width = (delta.width + parentSize.width * byRatio.width) / parentSize.width;
        byRatio.height = (delta.height + parentSize.height * byRatio.height) / parentSize.height;
    } else {
        byPixels.width += delta.width;
        byPixels.height += delta.height;
    }
}

Point RelPosition::toAbsPosition(const Size& parentSize) const {
    return Point(offset.x + dockPoint.x * parentSize.width, offset.y + dockPoint.y * parentSize.height);
}

Node::Node() = default;

Node::~Node() {
    // Not a removal through setParent: nothing of this node may be reached any more.
    for (Node* child : m_children) {
        // A child may outlive this node if something else retains it, so its back pointer is
        // cleared before the reference taken in addChild is given back.
        child->m_parent = nullptr;
        child->release();
    }
}

Node* Node::create() { return createAutoreleased<Node>(); }

bool Node::init() { return true; }

namespace {
// Without a parent the layout works as if the parent had zero size: dock and ratio shares drop out
// and just the pixel parts count.
Size parentSizeOf(const Node* parent) { return parent ? parent->getContentSize() : Size(); }
}  // namespace

// Keeps the absolute position and the dock offset in step. At x 150 in a parent 200 wide with dock
// x 0.5, the offset becomes 150 - 100 = 50; for a relatively placed node that offset is what gets
// reapplied when the parent changes size.
void Node::setPosition(const Point& position) {
    m_position = position;
    const Size parent = parentSizeOf(m_parent);
    m_dockOffset = Point(position.x - parent.width * m_dockPoint.x, position.y - parent.height * m_dockPoint.y);
    setTransformDirty();
}

void Node::getPosition(float* x, float* y) const {
    if (x) *x = m_position.x;
    if (y) *y = m_position.y;
}

// The offset stays and the node moves: with offset 10 in a parent 200 wide, going from dock x 0 to
// 0.5 takes the position from 10 to 110.
void Node::setDockPoint(const Point& dock) {
    m_dockPoint = dock;
    setDockOffset(m_dockOffset);
}

void Node::setDockOffset(const Point& offset) {
    const Size parent = parentSizeOf(m_parent);
    // Through the virtual setter, so subclasses see the move; the offset is kept exactly as given.
    setPosition(Point(offset.x + parent.width * m_dockPoint.x, offset.y + parent.height * m_dockPoint.y));
    // setPosition has just worked the offset back out by subtraction, which can be off in the last
    // bits; storing the given value stops that error from growing when layout is repeated.
    m_dockOffset = offset;
}

void Node::setRelContentSize(const RelSize& size) {
    m_relContentSize = size;
    m_isRelativeSize = true;
    // Tells setContentSize that the size comes from the relative layout; a direct call to it makes
    // the node lose its relative size instead.
    m_applyingRelativeSize = true;
    setContentSize(size.toAbsSize(parentSizeOf(m_parent)));
    // Needed for an override of setContentSize that does not reach the Node version, which clears
    // the flag itself.
    m_applyingRelativeSize = false;
}

// Reapplies the stored dock offsets and relative sizes of the children against this node's present
// size. A relatively sized child goes through setContentSize, which comes back here for its own
// children, so a change runs down the tree.
void Node::updateChildrenWithRelativePositionOrSize() {
    // A relatively sized node without a parent has no real size to hand down yet, so its children
    // wait until setParent lays it out.
    if ((!m_parent && m_isRelativeSize) || m_children.empty()) return;
    // A child's own layout may run scripts or widget code; work on a retained copy of the list.
    std::vector<Node*> children(m_children);
    for (Node* child : children) child->retain();
    for (Node* child : children) {
        if (child->getIsRelativePosition()) child->setDockOffset(child->getDockOffset());
        if (child->getIsRelativeSize()) child->setRelContentSize(child->getRelContentSize());
    }
    for (Node* child : children) child->release();
}

// m_parent is stored first because both setters read the parent's size through it. This also runs
// with null on removal, and the node is then laid out as if in an empty parent.
void Node::setParent(Node* parent) {
    m_parent = parent;
    if (getIsRelativePosition()) setDockOffset(m_dockOffset);
    if (getIsRelativeSize()) setRelContentSize(m_relContentSize);
}

void Node::setAnchorPoint(const Point& anchor) {
    if (anchor == m_anchorPoint) return;
    m_anchorPoint = anchor;
    // Derived from anchor and content size, so setContentSize has to recompute it by the same
    // rule.
    m_anchorPointInPoints = Point(m_contentSize.width * anchor.x, m_contentSize.height * anchor.y);
    setTransformDirty();
}

void Node::setContentSize(const Size& size) {
    if (!m_applyingRelativeSize) m_isRelativeSize = false;
    // Cleared before the hook and the children's layout run: if one of them sets this node's size
    // again, that nested call must count as a direct one.
    m_applyingRelativeSize = false;
    m_contentSize = size;
    m_anchorPointInPoints = Point(size.width * m_anchorPoint.x, size.height * m_anchorPoint.y);
    setTransformDirty();
    onContentSizeChanged();
    // Comes after the new size is stored, since the children read it back through getContentSize.
    updateChildrenWithRelativePositionOrSize();
}

void Node::setScale(float scale) {
    m_scaleX = m_scaleY = scale;
    setTransformDirty();
}

void Node::setScaleX(float scaleX) {
    m_scaleX = scaleX;
    setTransformDirty();
}

void Node::setScaleY(float scaleY) {
    m_scaleY = scaleY;
    setTransformDirty();
}

void Node::setRotation(float degrees) {
    m_rotation = degrees;
    setTransformDirty();
}

void Node::setSkewX(float degrees) {
    m_skewX = degrees;
    setTransformDirty();
}

void Node::setSkewY(float degrees) {
    m_skewY = degrees;
    setTransformDirty();
}

// When set, the anchor shift is left out of the transform, so the position places the node's own
// origin instead of its anchor point.
void Node::setIgnoreAnchorPointForPosition(bool ignore) {
    m_ignoreAnchorPointForPosition = ignore;
    setTransformDirty();
}

void Node::setZOrder(int z) {
    if (m_parent) {
        // The z also decides the child's slot in the parent's sorted list, so the parent has to
        // move it. Without a parent the number just waits for a later addChild.
        m_parent->reorderChild(this, z);
    } else {
        m_zOrder = z;
    }
}

// --- children ---

void Node::addChild(Node* child) { addChild(child, child ? child->m_zOrder : 0, child ? child->m_tag : kNodeTagInvalid); }

void Node::addChild(Node* child, int zOrder) { addChild(child, zOrder, child ? child->m_tag : kNodeTagInvalid); }

void Node::addChild(Node* child, int zOrder, int tag) {
    if (!child) return;
    // A node has one parent at a time; to move it, remove it from the old parent first.
    if (child->m_parent) {
        log("Node::addChild: child already has a parent");
        return;
    }
    // A node added to itself or to one of its descendants would make a cycle that is drawn forever.
    for (const Node* ancestor = this; ancestor; ancestor = ancestor->m_parent) {
        if (ancestor == child) {
            log("Node::addChild: a node cannot be added below itself");
            return;
        }
    }
    // This reference belongs to m_children and is given back in detachChild,
    // removeAllChildrenWithCleanup or the destructor.
    child->retain();
    child->m_tag = tag;
    insertChild(child, zOrder);
    child->setParent(this);
    // Below a running parent the child enters at once; otherwise it enters together with the
    // parent.
    if (m_running) {
        child->onEnter();
        child->onEnterTransitionDidFinish();
    }
}

// Keeps m_children sorted by z, which the binary search and visit both rely on. With siblings at z
// -1, 0, 0, 5 and a new z of 0, the first greater one is the 5, so the child goes in at index 3.
void Node::insertChild(Node* child, int zOrder) {
    child->m_zOrder = zOrder;
    child->m_orderOfArrival = g_globalOrderOfArrival++;
    // Arrival only grows, so the child goes after every sibling with z <= its own.
    auto at = std::upper_bound(m_children.begin(), m_children.end(), zOrder,
                               [](int z, const Node* n) { return z < n->m_zOrder; });
    m_children.insert(at, child);
}

// The child is taken out before its z changes, as the list must be sorted for the search. It goes
// behind siblings of equal z even if its own z stays the same. The list's reference moves with it,
// so nothing is retained or released.
void Node::reorderChild(Node* child, int zOrder) {
    auto it = std::find(m_children.begin(), m_children.end(), child);
    if (it == m_children.end()) return;
    m_children.erase(it);
    insertChild(child, zOrder);
}

void Node::removeChild(Node* child, bool cleanup) {
    auto it = std::find(m_children.begin(), m_children.end(), child);
    if (it == m_children.end()) return;
    detachChild(child, static_cast<size_t>(it - m_children.begin()), cleanup);
}

void Node::detachChild(Node* child, size_t index, bool cleanup) {
    // The child is still in the list and still has its parent while onExit and cleanup run, so its
    // hooks see the tree as it was.
    if (m_running) child->onExit();
    if (cleanup) child->cleanup();
    // onExit may have changed the list; find the child again.
    if (index >= m_children.size() || m_children[index] != child) {
        auto it = std::find(m_children.begin(), m_children.end(), child);
        // A hook has already removed the child, and with it the list's reference; releasing again
        // would be one too many.
        if (it == m_children.end()) return;
        index = static_cast<size_t>(it - m_children.begin());
    }
    m_children.erase(m_children.begin() + static_cast<long>(index));
    child->setParent(nullptr);
    // Comes last because it may destroy the child.
    child->release();
}

// Removes just the first match in list order; further children with the same tag stay.
void Node::removeChildByTag(int tag, bool cleanup) {
    if (Node* child = getChildByTag(tag)) removeChild(child, cleanup);
}

void Node::removeAllChildrenWithCleanup(bool cleanup) {
    std::vector<Node*> children;
    // Emptying the member first means that hooks adding or removing children work on a fresh list
    // and cannot disturb this loop. The references stay with the local copy until the release
    // below.
    children.swap(m_children);
    for (Node* child : children) {
        if (m_running) child->onExit();
        if (cleanup) child->cleanup();
        child->setParent(nullptr);
        child->release();
    }
}

void Node::removeFromParentAndCleanup(bool cleanup) {
    if (m_parent) m_parent->removeChild(this, cleanup);
}

Node* Node::getChildByTag(int tag) const {
    for (Node* child : m_children) {
        if (child->m_tag == tag) return child;
    }
    return nullptr;
}

const std::vector<Node*>& Node::getChildren() const { return m_children; }

// --- lifecycle ---

namespace {
// Children can be added or removed by their own hooks; iterate over a retained copy.
template <typename Fn>
void forEachChildSafely(const std::vector<Node*>& children, Fn fn) {
    std::vector<Node*> copy(children);
    for (Node* child : copy) child->retain();
    for (Node* child : copy) fn(child);
    for (Node* child : copy) child->release();
}
}  // namespace

void Node::onEnter() {
    // Children enter before this node's own timers and actions resume and before it counts as
    // running.
    forEachChildSafely(m_children, [](Node* child) { child->onEnter(); });
    resumeSchedulerAndActions();
    m_running = true;
}

void Node::onEnterTransitionDidFinish() {
    forEachChildSafely(m_children, [](Node* child) { child->onEnterTransitionDidFinish(); });
}

// The reverse of onEnter: this node stops first, then its children. As m_running is already false,
// a child removed from within its own onExit does not get a second one from detachChild.
void Node::onExit() {
    pauseSchedulerAndActions();
    m_running = false;
    forEachChildSafely(m_children, [](Node* child) { child->onExit(); });
}

// onExit merely pauses actions and timers, so a node can enter again and go on; this drops them
// for the whole subtree.
void Node::cleanup() {
    stopAllActions();
    unscheduleAllSelectors();
    forEachChildSafely(m_children, [](Node* child) { child->cleanup(); });
}

// --- drawing ---

void Node::visit() {
    if (!m_visible) return;
    glPushMatrix();
    transform();
    size_t i = 0;
    // The list is sorted, so negative z forms its front part. For z -2, -1, 0, 3 two children are
    // drawn before this node, and i carries on at 2 for the others.
    for (; i < m_children.size() && m_children[i]->m_zOrder < 0; ++i) m_children[i]->visit();
    draw();
    for (; i < m_children.size(); ++i) m_children[i]->visit();
    glPopMatrix();
}

void Node::transform() {
    const AffineTransform t = nodeToParentTransform();
    // OpenGL reads the matrix column by column: a, b and c, d are the first two columns and the
    // translation is the last.
    const GLfloat m[16] = {t.a, t.b, 0, 0, t.c, t.d, 0, 0, 0, 0, 1, 0, t.tx, t.ty, 0, 1};
    glMultMatrixf(m);
}

// --- transforms ---

AffineTransform Node::nodeToParentTransform() const {
    if (!m_transformDirty) return m_transform;
    // Applied to a point in this order: anchor offset, scale, skew, rotation (clockwise), position.
    AffineTransform t = AffineTransform::identity();
    if (!m_ignoreAnchorPointForPosition) {
        t = AffineTransform::make(1, 0, 0, 1, -m_anchorPointInPoints.x, -m_anchorPointInPoints.y);
    }
    t = t.concat(AffineTransform::make(m_scaleX, 0, 0, m_scaleY, 0, 0));
    if (m_skewX != 0 || m_skewY != 0) {
        t = t.concat(AffineTransform::make(1, std::tan(degreesToRadians(m_skewY)),
                                           std::tan(degreesToRadians(m_skewX)), 1, 0, 0));
    }
    if (m_rotation != 0) {
        // The matrix turns counter-clockwise, hence the minus sign: 90 degrees gives c = 0 and s =
        // -1, which sends (1, 0) to (0, -1).
        const float radians = -degreesToRadians(m_rotation);
        const float c = std::cos(radians), s = std::sin(radians);
        t = t.concat(AffineTransform::make(c, s, -s, c, 0, 0));
    }
    t = t.concat(AffineTransform::make(1, 0, 0, 1, m_position.x, m_position.y));
    m_transform = t;
    // The result is kept until a setter marks it stale again, so several setters in a row cost one
    // rebuild.
    m_transformDirty = false;
    return m_transform;
}

AffineTransform Node::nodeToWorldTransform() const {
    AffineTransform t = nodeToParentTransform();
    // Goes from the node outwards, so the nearest parent's transform is applied first. For
    // unscaled nodes with no anchor offset, a child at x 10 in a parent at x 100 has its origin at
    // 110.
    for (const Node* p = m_parent; p; p = p->m_parent) t = t.concat(p->nodeToParentTransform());
    return t;
}

Point Node::convertToNodeSpace(const Point& worldPoint) const { return worldToNodeTransform().apply(worldPoint); }

Point Node::convertToWorldSpace(const Point& nodePoint) const { return nodeToWorldTransform().apply(nodePoint); }

// Measures from the anchor point instead of the node's origin; convertToWorldSpaceAR adds the same
// offset back.
Point Node::convertToNodeSpaceAR(const Point& worldPoint) const {
    return convertToNodeSpace(worldPoint) - m_anchorPointInPoints;
}

Point Node::convertToWorldSpaceAR(const Point& nodePoint) const {
    return convertToWorldSpace(nodePoint + m_anchorPointInPoints);
}

// The touch holds view coordinates, which the director turns into GL coordinates before the tree's
// transforms can be undone.
Point Node::convertTouchToNodeSpace(const Touch* touch) const {
    return convertToNodeSpace(Director::getInstance()->convertToGL(touch->getLocationInView()));
}

Point Node::convertTouchToNodeSpaceAR(const Touch* touch) const {
    return convertToNodeSpaceAR(Director::getInstance()->convertToGL(touch->getLocationInView()));
}

// The result is in the parent's coordinates, not in the world's.
Rect Node::boundingBox() const {
    return nodeToParentTransform().applyToRect(Rect(0, 0, m_contentSize.width, m_contentSize.height));
}

// --- actions and scheduling ---

Scheduler* Node::getScheduler() const { return Director::getInstance()->getScheduler(); }

ActionManager* Node::getActionManager() const { return Director::getInstance()->getActionManager(); }

Action* Node::runAction(Action* action) {
    if (!action) return nullptr;
    // An action given to a node that is not running starts paused, and onEnter sets it going.
    getActionManager()->addAction(action, this, !m_running);
    return action;
}

void Node::stopAllActions() { getActionManager()->removeAllActionsFromTarget(this); }

void Node::stopAction(Action* action) { getActionManager()->removeAction(action); }

void Node::stopActionByTag(int tag) { getActionManager()->removeActionByTag(tag, this); }

Action* Node::getActionByTag(int tag) const { return getActionManager()->getActionByTag(tag, const_cast<Node*>(this)); }

size_t Node::numberOfRunningActions() const {
    return getActionManager()->numberOfRunningActionsInTarget(const_cast<Node*>(this));
}

void Node::scheduleUpdate() { scheduleUpdateWithPriority(0); }

void Node::scheduleUpdateWithPriority(int priority) {
    // Registered paused outside a running scene, as actions are; onEnter resumes it.
    getScheduler()->scheduleUpdate(this, priority, !m_running, [this](float dt) { update(dt); });
}

void Node::unscheduleUpdate() { getScheduler()->unscheduleUpdate(this); }

void Node::schedule(const std::string& key, std::function<void(float)> callback, float interval) {
    getScheduler()->schedule(this, key, std::move(callback), interval, !m_running);
}

void Node::unschedule(const std::string& key) { getScheduler()->unschedule(this, key); }

void Node::unscheduleAllSelectors() { getScheduler()->unscheduleAllSelectorsForTarget(this); }

void Node::pauseSchedulerAndActions() {
    getScheduler()->pauseTarget(this);
    getActionManager()->pauseTarget(this);
}

void Node::resumeSchedulerAndActions() {
    getScheduler()->resumeTarget(this);
    getActionManager()->resumeTarget(this);
}

}  // namespace engine
