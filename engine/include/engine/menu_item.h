// Menu items: a node with a click callback and enabled/selected states, shown as images or as a label.
#pragma once

#include <functional>
#include <string>

#include "engine/node.h"

namespace engine {

class Sprite;

class MenuItem : public Node {
public:
    using Callback = std::function<void(MenuItem*)>;

    static MenuItem* create(Callback callback = nullptr);
    bool init() override;
    bool init(Callback callback);

    void setCallback(Callback callback) { m_callback = std::move(callback); }
    // Calls the callback when the item is enabled. The item stays alive through the call, even when the
    // callback removes it from its menu.
    virtual void activate();
    // The finger is on the item / has left it.
    virtual void selected();
    virtual void unselected();
    bool isSelected() const { return m_selected; }
    virtual void setEnabled(bool enabled);
    bool isEnabled() const { return m_enabled; }

    MenuItem() = default;

protected:
    ~MenuItem() override = default;

    Callback m_callback;
    bool m_selected = false;
    bool m_enabled = true;
};

// Shows one of up to three images: the selected one while selected, the disabled one while disabled, the
// normal one otherwise (and whenever the image for the state is missing). The item is the normal image's size.
class MenuItemImage : public MenuItem {
public:
    // Images from files through the texture cache; selected and disabled may be "" (none). nullptr when a
    // named file cannot be loaded.
    static MenuItemImage* create(const std::string& normalFile, const std::string& selectedFile,
                                 const std::string& disabledFile = "", Callback callback = nullptr);
    static MenuItemImage* createWithSprites(Sprite* normal, Sprite* selected, Sprite* disabled = nullptr,
                                            Callback callback = nullptr);

    using MenuItem::init;
    bool init(const std::string& normalFile, const std::string& selectedFile, const std::string& disabledFile,
              Callback callback);
    // normal is required; the sprites become children of the item.
    bool init(Sprite* normal, Sprite* selected, Sprite* disabled, Callback callback);

    Sprite* getNormalImage() const { return m_normal; }
    Sprite* getSelectedImage() const { return m_selectedImage; }
    Sprite* getDisabledImage() const { return m_disabled; }

    void selected() override;
    void unselected() override;
    void setEnabled(bool enabled) override;

    MenuItemImage() = default;

private:
    void updateImages();

    Sprite* m_normal = nullptr;  // children: owned through the child list
    Sprite* m_selectedImage = nullptr;
    Sprite* m_disabled = nullptr;
};

// Shows a label (any node with colour), greyed while disabled and enlarged by kSelectedScale while selected.
// The item keeps the label's unscaled size.
class MenuItemLabel : public MenuItem {
public:
    static constexpr float kSelectedScale = 1.2f;

    static MenuItemLabel* create(Node* label, Callback callback = nullptr);
    using MenuItem::init;
    bool init(Node* label, Callback callback);

    Node* getLabel() const { return m_label; }
    // Takes the label's current size again (after its text changed).
    void updateSizeFromLabel();
    void setDisabledColor(const Color3B& color);
    const Color3B& getDisabledColor() const { return m_disabledColor; }

    void selected() override;
    void unselected() override;
    void setEnabled(bool enabled) override;

    MenuItemLabel() = default;

private:
    void updateColor();

    Node* m_label = nullptr;  // child
    Color3B m_enabledColor;
    Color3B m_disabledColor{126, 126, 126};
};

}  // namespace engine
