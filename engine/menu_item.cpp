// Menu items: activation, selection and enabled states, and the image and label item kinds.
#include "engine/menu_item.h"

#include "engine/log.h"
#include "engine/sprite.h"

namespace engine {

// --- MenuItem ---

MenuItem* MenuItem::create(Callback callback) { return createAutoreleased<MenuItem>(std::move(callback)); }

bool MenuItem::init() { return init(nullptr); }

bool MenuItem::init(Callback callback) {
    if (!Node::init()) return false;
    setAnchorPoint(Point(0.5f, 0.5f));
    m_callback = std::move(callback);
    m_selected = false;
    m_enabled = true;
    return true;
}

void MenuItem::activate() {
    // A disabled item, or one without a callback, ignores the call.
    if (!m_enabled || !m_callback) return;
    retain();
    // A copy: the callback may replace itself.
    const Callback callback = m_callback;
    callback(this);
    release();
}

void MenuItem::selected() { m_selected = true; }

void MenuItem::unselected() { m_selected = false; }

void MenuItem::setEnabled(bool enabled) { m_enabled = enabled; }

// --- MenuItemImage ---

MenuItemImage* MenuItemImage::create(const std::string& normalFile, const std::string& selectedFile,
                                     const std::string& disabledFile, Callback callback) {
    return createAutoreleased<MenuItemImage>(normalFile, selectedFile, disabledFile, std::move(callback));
}

MenuItemImage* MenuItemImage::createWithSprites(Sprite* normal, Sprite* selected, Sprite* disabled,
                                                Callback callback) {
    return createAutoreleased<MenuItemImage>(normal, selected, disabled, std::move(callback));
}

bool MenuItemImage::init(const std::string& normalFile, const std::string& selectedFile,
                         const std::string& disabledFile, Callback callback) {
    // "" means no image; a name that does not load fails the item rather than showing a wrong state.
    auto load = [](const std::string& file, Sprite*& sprite) {
        if (file.empty()) return true;
        sprite = Sprite::create(file);
        if (!sprite) log("MenuItemImage: cannot load the image %s", file.c_str());
        return sprite != nullptr;
    };
    Sprite* normal = nullptr;
    Sprite* selected = nullptr;
    Sprite* disabled = nullptr;
    if (normalFile.empty()) {
        log("MenuItemImage: no normal image");
        return false;
    }
    // Stops at the first image that fails, so later files are not loaded for an item that will not
    // be made.
    if (!load(normalFile, normal) || !load(selectedFile, selected) || !load(disabledFile, disabled)) return false;
    return init(normal, selected, disabled, std::move(callback));
}

// The sprites must not have a parent yet, because addChild refuses one that does. The fields hold
// no reference of their own: the pointers stay good only while the sprites remain children of the
// item.
bool MenuItemImage::init(Sprite* normal, Sprite* selected, Sprite* disabled, Callback callback) {
    if (!normal) {
        log("MenuItemImage: no normal image");
        return false;
    }
    if (!MenuItem::init(std::move(callback))) return false;
    m_normal = normal;
    m_selectedImage = selected;
    m_disabled = disabled;
    for (Sprite* image : {m_normal, m_selectedImage, m_disabled}) {
        if (!image) continue;
        // All images share the item's lower left corner. Since the item takes the normal image's
        // size, a larger selected image reaches out to the top and right without widening the
        // touch area.
        image->setAnchorPoint(Point(0, 0));
        image->setPosition(Point(0, 0));
        addChild(image);
    }
    setContentSize(m_normal->getContentSize());
    // Hides the images that do not fit the starting state; MenuItem::init sets the flags directly,
    // without passing through the overrides that would do this.
    updateImages();
    return true;
}

void MenuItemImage::selected() {
    // The base call comes first, because updateImages reads the flag it sets.
    MenuItem::selected();
    updateImages();
}

void MenuItemImage::unselected() {
    MenuItem::unselected();
    updateImages();
}

void MenuItemImage::setEnabled(bool enabled) {
    MenuItem::setEnabled(enabled);
    updateImages();
}

// Being disabled wins over being selected: a disabled item without a disabled image shows the
// normal one, even if it is still selected.
void MenuItemImage::updateImages() {
    Sprite* shown = m_normal;
    if (!m_enabled) {
        if (m_disabled) shown = m_disabled;
    } else if (m_selected && m_selectedImage) {
        shown = m_selectedImage;
    }
    for (Sprite* image : {m_normal, m_selectedImage, m_disabled}) {
        // Comparing with the chosen sprite, not the role, also works when one sprite fills two
        // roles.
        if (image) image->setVisible(image == shown);
    }
}

// --- MenuItemLabel ---

MenuItemLabel* MenuItemLabel::create(Node* label, Callback callback) {
    return createAutoreleased<MenuItemLabel>(label, std::move(callback));
}

// The label must have no parent yet. It need not have a colour: colour changes are skipped for a
// node that is not a ColorOpacity.
bool MenuItemLabel::init(Node* label, Callback callback) {
    if (!label) {
        log("MenuItemLabel: no label");
        return false;
    }
    if (!MenuItem::init(std::move(callback))) return false;
    m_label = label;
    // Centred in the item, so that the selected scale grows it about its middle.
    m_label->setAnchorPoint(Point(0.5f, 0.5f));
    addChild(m_label);
    updateSizeFromLabel();
    return true;
}

void MenuItemLabel::updateSizeFromLabel() {
    // The content size leaves out the label's scale, so selecting does not change the touch area.
    // A 100 x 20 label sits at (50, 10); at scale 1.2 it is drawn from (-10, -2) to (110, 22).
    const Size size = m_label->getContentSize();
    setContentSize(size);
    m_label->setPosition(Point(size.width * 0.5f, size.height * 0.5f));
}

void MenuItemLabel::setDisabledColor(const Color3B& color) {
    m_disabledColor = color;
    // While the item is enabled the new colour is only stored, and shows the next time it is
    // disabled.
    if (!m_enabled) updateColor();
}

void MenuItemLabel::selected() {
    MenuItem::selected();
    // A disabled label keeps its size, although the selected flag is set.
    if (m_enabled) m_label->setScale(kSelectedScale);
}

void MenuItemLabel::unselected() {
    MenuItem::unselected();
    // The scale goes back to 1 rather than to an earlier value, so a size of the label's own
    // belongs on the item, not on the label.
    m_label->setScale(1);
}

void MenuItemLabel::setEnabled(bool enabled) {
    // Needed for the saved colour: disabling twice would store the disabled colour as the enabled
    // one, and enabling an item that was never disabled would paint it with a colour never read
    // from the label.
    if (enabled == m_enabled) return;
    auto* colored = dynamic_cast<ColorOpacity*>(m_label);
    // The colour the label has while enabled is the one it had when it was disabled.
    if (!enabled && colored) m_enabledColor = colored->getColor();
    MenuItem::setEnabled(enabled);
    // An item disabled under the finger shrinks at once, without waiting for unselected().
    if (!enabled) m_label->setScale(1);
    updateColor();
}

void MenuItemLabel::updateColor() {
    // Node and ColorOpacity are separate types, so whether the label has a colour is found out at
    // run time.
    auto* colored = dynamic_cast<ColorOpacity*>(m_label);
    if (colored) colored->setColor(m_enabled ? m_enabledColor : m_disabledColor);
}

}  // namespace engine
