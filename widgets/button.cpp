// Buttons and draggables: touches, images and the script handlers they call.
#include "widgets/button.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

#include "engine/director.h"
#include "engine/script_engine.h"
#include "engine/sprite.h"
#include "engine/touch.h"
#include "widgets/scale9_sprite.h"

namespace widgets {
namespace {

// Turns touches on buttons and draggables into calls of script handlers, kept as integer handles
// where 0 or less means none. A press accepted by touchBegan sets m_selected or m_dragging, and
// the later touch methods act on that flag. Since a script may drop the very node that called it,
// the methods hold a reference around such calls. While a dialog lock is active and m_ignoreLock
// is not set, Button::activate and the draggable's touch calls go to the lock handler, which gets
// the node and the intended handler.
engine::ScriptEngine* currentEngine() { return engine::ScriptEngineManager::shared().currentEngine(); }

// The field is cleared before the engine is called, so code that runs during the removal already
// sees no handler, and a second release does nothing.
void releaseHandler(int& handler) {
    const int h = handler;
    handler = 0;
    if (h > 0)
        if (engine::ScriptEngine* engine = currentEngine()) engine->removeLuaHandler(h);
}

// The old handle is released first, so registering the handle that is already in the field would
// remove it and then store it again.
void replaceHandler(int& field, int handler) {
    releaseHandler(field);
    field = handler;
}

// Without a handler or a script engine the call is silently dropped.
void callWithTag(int handler, int tag) {
    if (handler <= 0) return;
    if (engine::ScriptEngine* engine = currentEngine()) engine->executeFunctionWithIntegerData(handler, tag);
}

}  // namespace

// Reads names such as "skin/Panel.4.5.6.7.Repeat.png": the folder is cut off, the rest is lowered,
// and sscanf takes it apart into "panel", the numbers 4, 5, 6, 7, the word "repeat" and "png". Out
// is written only on success.
bool parseSliceName(const std::string& path, SliceName* out) {
    const size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The buffers are as long as the whole name, so no field can overflow them whatever its length.
    std::vector<char> base(name.size() + 1), word(name.size() + 1), rest(name.size() + 1);
    // The name's own length becomes the width of each text field. For the 24-character
    // "panel.4.5.6.7.repeat.png" the pattern starts with "%24[^.].%d".
    const std::string pattern = "%" + std::to_string(name.size()) + "[^.].%d.%d.%d.%d.%" +
                                std::to_string(name.size()) + "[stretch|repeat].%" +
                                std::to_string(name.size()) + "s";
    int a = 0, b = 0, c = 0, d = 0;
    // All seven fields must match, so a name without an extension is refused. So is one with a dot
    // in its base: in "my.panel.4.5.6.7.repeat.png" the first number would have to start at
    // "panel".
    if (std::sscanf(name.c_str(), pattern.c_str(), base.data(), &a, &b, &c, &d, word.data(), rest.data()) != 7)
        return false;
    out->a = static_cast<float>(a);
    out->b = static_cast<float>(b);
    out->c = static_cast<float>(c);
    out->d = static_cast<float>(d);
    // Only "repeat" turns stretching off.
    out->stretch = std::string(word.data()) != "repeat";
    return true;
}

// --- Button ---

Button* Button::itemFromFilePath(const char* normal, const char* selected, const char* disabled) {
    Button* button = new Button();
    // The button's own initialisation has to succeed before images are added to it. A button that
    // fails either step is released here and the caller gets null.
    if (!button->init() || !button->initFromFilePath(normal, selected, disabled)) {
        button->release();
        return nullptr;
    }
    button->autorelease();
    return button;
}

engine::Node* Button::makeNode(const char* path) {
    // A null path means no image, which is how the selected and disabled images can be left out.
    if (!path) return nullptr;
    // A name with slice numbers is a nine-slice image of the same file (the full path is loaded).
    SliceName slice;
    if (parseSliceName(path, &slice)) {
        return Scale9Sprite::spriteWithFile(path, slice.a, slice.b, slice.c, slice.d, slice.stretch);
    }
    return engine::Sprite::create(path);
}

bool Button::initFromFilePath(const char* normal, const char* selected, const char* disabled) {
    setNormalImage(makeNode(normal));
    setSelectedImage(makeNode(selected));
    setDisabledImage(makeNode(disabled));
    // Only the normal image is required; the other two may be missing or fail to load.
    return m_normal != nullptr;
}

Button::~Button() {
    releaseHandler(m_click);
    releaseHandler(m_active);
}

void Button::setImage(engine::Node*& field, engine::Node* image, bool visible) {
    // Setting the same node again must do nothing: the steps below would remove it from the button
    // and then go on using it.
    if (field == image) return;
    if (field) removeChild(field, true);
    // The field is a reference to one of the three image members, so this line updates the button
    // itself. A null image just clears it.
    field = image;
    if (!image) return;
    addChild(image, 0);
    image->setAnchorPoint(engine::Point(0, 0));
    image->setPosition(m_imagePosition);
    image->setVisible(visible);
}

void Button::setNormalImage(engine::Node* image) { setImage(m_normal, image, true); }
void Button::setSelectedImage(engine::Node* image) { setImage(m_selectedImage, image, false); }
void Button::setDisabledImage(engine::Node* image) { setImage(m_disabled, image, false); }

void Button::setImagePosition(const engine::Point& position) {
    m_imagePosition = position;
    for (engine::Node* image : {m_normal, m_selectedImage, m_disabled})
        if (image) image->setPosition(position);
}

// The selected image is hidden in either case. A disabled button without a disabled image falls
// back to its normal one, so it never goes blank while it has either.
void Button::setIsEnabled(bool enabled) {
    m_enabled = enabled;
    if (m_selectedImage) m_selectedImage->setVisible(false);
    if (enabled) {
        if (m_normal) m_normal->setVisible(true);
        if (m_disabled) m_disabled->setVisible(false);
    } else if (m_disabled) {
        m_disabled->setVisible(true);
        if (m_normal) m_normal->setVisible(false);
    } else if (m_normal) {
        m_normal->setVisible(true);
    }
}

void Button::selected() {
    m_selected = true;
    if (m_disabled) m_disabled->setVisible(false);
    // The normal image is hidden only if there is a selected one to take its place.
    if (m_selectedImage) {
        if (m_normal) m_normal->setVisible(false);
        m_selectedImage->setVisible(true);
    } else if (m_normal) {
        m_normal->setVisible(true);
    }
}

void Button::unselected() {
    m_selected = false;
    if (m_normal) m_normal->setVisible(true);
    if (m_selectedImage) m_selectedImage->setVisible(false);
    if (m_disabled) m_disabled->setVisible(false);
}

void Button::activate() {
    if (!m_enabled) return;
    // A hidden ancestor hides the button too, so the whole parent chain must be visible before a
    // handler runs.
    for (engine::Node* node = this; node; node = node->getParent())
        if (!node->isVisible()) return;
    engine::RefHold alive(this);
    // The tag is read once, before any script runs, so both handlers get the same value even if
    // the first one changes it.
    const int tag = getTag();
    callWithTag(m_active, tag);
    // The active handler may have replaced or removed the click handler: read it after.
    const int click = m_click;
    if (click <= 0) return;
    if (!m_ignoreLock && TouchNodeConfig::isLockActivated())
        TouchNodeConfig::executeDialogLockHandler(this, click, static_cast<float>(tag), 0);
    else
        callWithTag(click, tag);
}

void Button::registerClickHandler(int handler) { replaceHandler(m_click, handler); }
void Button::unregisterClickHandler() { releaseHandler(m_click); }
void Button::registerActiveHandler(int handler) { replaceHandler(m_active, handler); }
void Button::unregisterActiveHandler() { releaseHandler(m_active); }

// Runs the click handler directly: unlike activate, it looks at neither the enabled state, the
// visibility nor the dialog lock, and leaves the active handler alone.
void Button::executeClickHandler() {
    if (m_click <= 0) return;
    engine::RefHold alive(this);
    callWithTag(m_click, getTag());
}

bool Button::touchBegan(engine::Touch* touch) {
    if (!m_enabled) return false;
    // The base class has the first say in each touch method; the button reacts only to what that
    // leaves over.
    if (TouchNode::touchBegan(touch)) return true;
    // A button without a click handler does not take the touch, so an active handler alone is not
    // enough to make it react.
    if (m_click <= 0 || !isTouchInMyRect(touch)) return false;
    selected();
    return true;
}

bool Button::touchMoved(engine::Touch* touch) {
    if (TouchNode::touchMoved(touch)) return true;
    // Sliding off the button drops the press for good: moving back does not select it again, so
    // lifting the finger there gives no click.
    if (m_selected && !isTouchInMyRect(touch)) unselected();
    return true;
}

bool Button::touchEnded(engine::Touch* touch) {
    if (TouchNode::touchEnded(touch)) return true;
    if (m_selected && m_click > 0) {
        // The look is reset before the handler runs, so a script that changes the images or the
        // enabled state in its click has the last word.
        unselected();
        activate();
    }
    return true;
}

bool Button::touchCancelled(engine::Touch* touch) {
    if (TouchNode::touchCancelled(touch)) return true;
    if (m_selected) unselected();
    return true;
}

// The images are children with sizes of their own, so a new button size has to be passed on to
// each.
void Button::onContentSizeChanged() {
    const engine::Size size = getContentSize();
    for (engine::Node* image : {m_normal, m_selectedImage, m_disabled})
        if (image) image->setContentSize(size);
}

void Button::onExit() {
    TouchNode::onExit();
    // A button that leaves the scene loses its click handler and needs a new registration when it
    // is added again. The active handler stays until it is replaced, unregistered or the button is
    // destroyed.
    releaseHandler(m_click);
}

// --- Draggable ---

Draggable* Draggable::draggable() { return engine::createAutoreleased<Draggable>(); }

Draggable::~Draggable() { releaseAll(); }

void Draggable::releaseAll() {
    releaseHandler(m_drag);
    releaseHandler(m_touchBegin);
    releaseHandler(m_touchEnd);
}

// All three handlers end with the node's time in the scene, so they must be registered again after
// it is added back.
void Draggable::onExit() {
    TouchNode::onExit();
    releaseAll();
}

void Draggable::registerDragHandler(int handler) { replaceHandler(m_drag, handler); }
void Draggable::unregisterDragHandler() { releaseHandler(m_drag); }
void Draggable::registerTouchBeginHandler(int handler) { replaceHandler(m_touchBegin, handler); }
void Draggable::unregisterTouchBeginHandler() { releaseHandler(m_touchBegin); }
void Draggable::registerTouchEndHandler(int handler) { replaceHandler(m_touchEnd, handler); }
void Draggable::unregisterTouchEndHandler() { releaseHandler(m_touchEnd); }

bool Draggable::lockApplies() const { return !m_ignoreLock && TouchNodeConfig::isLockActivated(); }

// The result is in the draggable's own space, which is what isInside compares with the content
// size.
engine::Point Draggable::location(engine::Touch* touch) const {
    return convertToNodeSpace(engine::Director::getInstance()->convertToGL(touch->getLocationInView()));
}

engine::Point Draggable::delta(engine::Touch* touch) const {
    engine::Director* director = engine::Director::getInstance();
    engine::Point now = director->convertToGL(touch->getLocationInView());
    engine::Point before = director->convertToGL(touch->getPreviousLocationInView());
    // The movement is measured in the parent's space, so it can be added to the node's position as
    // it is. Under a parent scaled by 2, a finger that moves 10 points gives a delta of 5.
    if (engine::Node* parent = getParent()) {
        now = parent->convertToNodeSpace(now);
        before = parent->convertToNodeSpace(before);
    }
    return engine::Point(now.x - before.x, now.y - before.y);
}

int Draggable::isInside(const engine::Point& p) const {
    const engine::Size size = getContentSize();
    // The edges count as inside: for a size of 100 by 40 the point (100, 40) gives 1 and (101, 40)
    // gives 0.
    return p.x >= 0 && p.y >= 0 && p.x <= size.width && p.y <= size.height ? 1 : 0;
}

void Draggable::callTagHandler(int handler) {
    const int tag = getTag();
    if (lockApplies())
        TouchNodeConfig::executeDialogLockHandler(this, handler, static_cast<float>(tag), 0);
    else
        callWithTag(handler, tag);
}

bool Draggable::touchBegan(engine::Touch* touch) {
    // An end handler alone does not make the node draggable; a drag or begin handler has to be
    // there when the touch starts.
    if (!m_enabled || (m_drag <= 0 && m_touchBegin <= 0)) return false;
    if (!isTouchInMyRect(touch)) return TouchNode::touchBegan(touch);
    m_dragging = true;
    engine::RefHold alive(this);
    // A drag handler takes precedence: the begin handler is called only when there is none.
    if (m_drag > 0) {
        const engine::Point p = location(touch);
        if (lockApplies()) {
            TouchNodeConfig::executeDialogLockHandler(this, m_drag, 0, 0);
        } else if (engine::ScriptEngine* engine = currentEngine()) {
            engine->callHandler(m_drag, static_cast<int>(kDragBegan), 0, 0, 0, p.x, p.y);
        }
    } else {
        callTagHandler(m_touchBegin);
    }
    return true;
}

bool Draggable::touchMoved(engine::Touch* touch) {
    if (!m_dragging) return TouchNode::touchMoved(touch);
    // With a begin handler registered, the first move ends the press and hands the touch to the
    // base class. The later touchEnded then goes there too, and neither the drag nor the end
    // handler is called for it.
    if (m_touchBegin > 0) {
        m_dragging = false;
        return TouchNode::touchMoved(touch);
    }
    if (m_drag > 0) {
        engine::RefHold alive(this);
        const engine::Point p = location(touch);
        const engine::Point d = delta(touch);
        const int inside = isInside(p);
        if (engine::ScriptEngine* engine = currentEngine()) {
            if (lockApplies()) {
                // The lock handler is called directly here because a move carries more values: the
                // node and the drag handler come first, then the same arguments the drag handler
                // would get.
                engine->callHandler(TouchNodeConfig::getDialogLockHandler(), static_cast<engine::Node*>(this),
                                    m_drag, static_cast<int>(kDragMoved), d.x, d.y, static_cast<float>(inside),
                                    p.x, p.y);
            } else {
                engine->callHandler(m_drag, static_cast<int>(kDragMoved), d.x, d.y, static_cast<float>(inside),
                                    p.x, p.y);
            }
        }
    }
    return true;
}

bool Draggable::touchEnded(engine::Touch* touch) {
    if (!m_dragging) return TouchNode::touchEnded(touch);
    // The flag is cleared before any script runs, so the press is already over for whatever the
    // handler does.
    m_dragging = false;
    engine::RefHold alive(this);
    // As at the start of a touch, the drag handler wins and the end handler runs only without it.
    if (m_drag > 0) {
        const engine::Point p = location(touch);
        if (lockApplies()) {
            TouchNodeConfig::executeDialogLockHandler(this, m_drag, static_cast<float>(kDragEnded), 0);
        } else if (engine::ScriptEngine* engine = currentEngine()) {
            engine->callHandler(m_drag, static_cast<int>(kDragEnded), 0, 0, 0, p.x, p.y);
        }
    } else if (m_touchEnd > 0) {
        callTagHandler(m_touchEnd);
    }
    return true;
}

bool Draggable::touchCancelled(engine::Touch* touch) {
    if (!m_dragging) return TouchNode::touchCancelled(touch);
    m_dragging = false;
    engine::RefHold alive(this);
    // A cancelled touch reports to both handlers, unlike touchEnded. m_drag is read only after the
    // end handler has run, so a drag handler unregistered there is not called.
    if (m_touchEnd > 0) callTagHandler(m_touchEnd);
    if (m_drag > 0) {
        if (lockApplies()) {
            TouchNodeConfig::executeDialogLockHandler(this, m_drag, static_cast<float>(kDragEnded), 0);
        } else if (engine::ScriptEngine* engine = currentEngine()) {
            // No position is passed on a cancel, so a script must not expect the last two values
            // it gets from touchEnded.
            engine->callHandler(m_drag, static_cast<int>(kDragEnded), 0, 0);
        }
    }
    return true;
}

}  // namespace widgets
