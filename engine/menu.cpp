// Menu: touch tracking over its items and item alignment.
#include "engine/menu.h"

#include "engine/director.h"
#include "engine/menu_item.h"
#include "engine/touch.h"

namespace engine {

Menu* Menu::create() { return createAutoreleased<Menu>(); }

Menu* Menu::createWithItems(const std::vector<MenuItem*>& items) { return createAutoreleased<Menu>(items); }

bool Menu::init() { return init(std::vector<MenuItem*>()); }

bool Menu::init(const std::vector<MenuItem*>& items) {
    if (!Layer::init()) return false;
    // The menu's origin is the middle of the window: items at (0, 0) show there.
    const Size window = Director::getInstance()->getWinSize();
    setPosition(Point(window.width * 0.5f, window.height * 0.5f));
    // Each item gets a higher z than the one before, so where items overlap the later one is in
    // front. A null entry is skipped without using up a number: {a, null, b} gives a 0 and b 1.
    int z = 0;
    for (MenuItem* item : items) {
        if (item) addChild(item, z++);
    }
    m_enabled = true;
    // Priority and swallowing are set before touch is turned on, because swallowing is taken up
    // only when the layer registers.
    setTouchPriority(kTouchPriority);
    setSwallowsTouches(true);
    setTouchEnabled(true);
    return true;
}

Menu::~Menu() { releaseAndClear(m_selectedItem); }

void Menu::onExit() {
    // Leaving the dispatcher drops the menu's claims without telling it: the touch in progress ends here.
    Layer::onExit();
    stopTracking();
}

// Hiding an ancestor stops the menu being drawn but leaves both its own flag and its touch
// registration as they were, so the flags are checked all the way up to the root.
bool Menu::isVisibleOnScreen() const {
    for (const Node* node = this; node; node = node->getParent()) {
        if (!node->isVisible()) return false;
    }
    return true;
}

MenuItem* Menu::itemForTouch(Touch* touch) const {
    const Point location = touch->getLocation();
    const std::vector<Node*>& children = getChildren();
    // Children are sorted by z, later ones drawn on top: the front-most item is hit first.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        auto* item = dynamic_cast<MenuItem*>(*it);
        if (!item || !item->isVisible() || !item->isEnabled()) continue;
        // Testing in the item's own space lets one unscaled box serve for items that are moved,
        // scaled or rotated, by themselves or through a parent.
        const Point local = item->convertToNodeSpace(location);
        const Size& size = item->getContentSize();
        if (Rect(0, 0, size.width, size.height).containsPoint(local)) return item;
    }
    return nullptr;
}

// The hooks run only when the item changes, so moving a finger about inside one item does not
// repeat them. Null clears the selection.
void Menu::select(MenuItem* item) {
    if (item == m_selectedItem) return;
    if (m_selectedItem) m_selectedItem->unselected();
    assignRetained(m_selectedItem, item);
    if (m_selectedItem) m_selectedItem->selected();
}

void Menu::stopTracking() {
    m_tracking = false;
    if (m_selectedItem) {
        MenuItem* item = m_selectedItem;
        // The field is cleared before the hook runs, so a call back into the menu finds no
        // selection. The menu's reference is dropped last and keeps the item alive through the
        // hook.
        m_selectedItem = nullptr;
        item->unselected();
        item->release();
    }
}

bool Menu::touchBegan(Touch* touch) {
    // A second finger is refused while one is being tracked.
    if (m_tracking || !m_enabled || !m_running || !isVisibleOnScreen()) return false;
    MenuItem* item = itemForTouch(touch);
    if (!item) return false;
    m_tracking = true;
    select(item);
    return true;
}

void Menu::touchMoved(Touch* touch) {
    if (!m_tracking) return;
    // Off every item this selects null, but tracking goes on, so the finger can slide back onto an
    // item.
    select(itemForTouch(touch));
}

void Menu::touchEnded(Touch* touch) {
    if (!m_tracking) return;
    MenuItem* lifted = itemForTouch(touch);
    // The lift must be on the item that is already selected: a finger last reported on one item
    // and lifted on another activates neither.
    MenuItem* chosen = lifted && lifted == m_selectedItem ? lifted : nullptr;
    // The item's callback may remove the menu (and with it the last reference to both).
    retain();
    if (chosen) chosen->retain();
    // Tracking ends before the callback, which thus sees the item unselected and the menu ready
    // for a new touch.
    stopTracking();
    if (chosen) {
        chosen->activate();
        chosen->release();
    }
    release();
}

void Menu::touchCancelled(Touch* touch) {
    (void)touch;
    if (m_tracking) stopTracking();
}

// Items are placed in child order, which is z order. Heights 40 and 20 with padding 5 total 65, so
// top starts at 32.5; with centred anchors the items land at y = 12.5 and -22.5.
void Menu::alignItemsVertically(float padding) {
    const std::vector<Node*>& children = getChildren();
    float total = 0;
    for (const Node* child : children) total += child->getContentSize().height * child->getScaleY();
    // Without the check, size() - 1 would wrap round to a huge number for an empty menu.
    if (!children.empty()) total += padding * static_cast<float>(children.size() - 1);
    float top = total * 0.5f;
    for (Node* child : children) {
        const float width = child->getContentSize().width * child->getScaleX();
        const float height = child->getContentSize().height * child->getScaleY();
        const Point& anchor = child->getAnchorPoint();
        // Places the child's box, wherever its anchor lies, centred on x = 0 with its top at `top`.
        child->setPosition(Point((anchor.x - 0.5f) * width, top - (1 - anchor.y) * height));
        top -= height + padding;
    }
}

// Works from the left edge: widths 30 and 50 with padding 10 total 90, so left starts at -45 and
// items with centred anchors land at x = -30 and 20.
void Menu::alignItemsHorizontally(float padding) {
    const std::vector<Node*>& children = getChildren();
    float total = 0;
    for (const Node* child : children) total += child->getContentSize().width * child->getScaleX();
    if (!children.empty()) total += padding * static_cast<float>(children.size() - 1);
    float left = -total * 0.5f;
    for (Node* child : children) {
        const float width = child->getContentSize().width * child->getScaleX();
        const float height = child->getContentSize().height * child->getScaleY();
        const Point& anchor = child->getAnchorPoint();
        child->setPosition(Point(left + anchor.x * width, (anchor.y - 0.5f) * height));
        left += width + padding;
    }
}

}  // namespace engine
