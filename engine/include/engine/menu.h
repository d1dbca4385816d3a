// Menu: a layer of menu items that tracks one finger and activates the item it is lifted on.
#pragma once

#include <vector>

#include "engine/layer.h"

namespace engine {

class MenuItem;

// While running, the menu takes touches as a swallowing touch-enabled layer. A touch
// that begins on an enabled, visible item is claimed (touches elsewhere pass on); the item under the finger
// is selected as it moves, and the item is activated when the finger is lifted on the item it began on or
// moved onto. A cancelled touch unselects without activating. Items are hit in world space, front-most
// (highest z, then last added) first; children that are not menu items are never hit.
class Menu : public Layer {
public:
    // Ahead of ordinary touch delegates (priority 0), so menus over game content get their touches.
    static constexpr int kTouchPriority = -128;
    static constexpr float kDefaultPadding = 5;

    static Menu* create();
    static Menu* createWithItems(const std::vector<MenuItem*>& items);
    bool init() override;
    bool init(const std::vector<MenuItem*>& items);

    // A disabled menu claims no touches.
    void setEnabled(bool enabled) { m_enabled = enabled; }
    bool isEnabled() const { return m_enabled; }
    MenuItem* getSelectedItem() const { return m_selectedItem; }

    // Stacks the items top to bottom (left to right), centred on the menu's origin, padding apart.
    void alignItemsVertically(float padding = kDefaultPadding);
    void alignItemsHorizontally(float padding = kDefaultPadding);

    void onExit() override;

    bool touchBegan(Touch* touch) override;
    void touchMoved(Touch* touch) override;
    void touchEnded(Touch* touch) override;
    void touchCancelled(Touch* touch) override;

    Menu() = default;

protected:
    ~Menu() override;

private:
    MenuItem* itemForTouch(Touch* touch) const;
    void select(MenuItem* item);
    void stopTracking();
    bool isVisibleOnScreen() const;

    MenuItem* m_selectedItem = nullptr;       // retained
    bool m_tracking = false;
    bool m_enabled = true;
};

}  // namespace engine
