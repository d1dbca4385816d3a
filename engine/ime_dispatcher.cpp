// The input-method dispatcher: attaching delegates, delivering keyboard input, opening and closing the keyboard.
#include "engine/ime_dispatcher.h"

#include <algorithm>
#include <cmath>

#include "engine/director.h"
#include "engine/gl_view.h"
#include "engine/jni_helper.h"

namespace engine {

// --- IMEDelegate ---

IMEDelegate::~IMEDelegate() { IMEDispatcher::getInstance()->forgetDelegate(this); }

bool IMEDelegate::attachWithIME() { return IMEDispatcher::getInstance()->attachDelegateWithIME(this); }

bool IMEDelegate::detachWithIME() { return IMEDispatcher::getInstance()->detachDelegateWithIME(this); }

// Attachment is read from the dispatcher's one slot, so at most one delegate at a time gets true
// here.
bool IMEDelegate::isAttachedWithIME() const { return IMEDispatcher::getInstance()->getAttachedDelegate() == this; }

// --- IMEDispatcher ---

IMEDispatcher* IMEDispatcher::getInstance() {
    // It is never deleted because ~IMEDelegate calls in here, and a delegate with static lifetime
    // may be destroyed very late in the exit.
    static IMEDispatcher* dispatcher = new IMEDispatcher();  // lives for the process
    return dispatcher;
}

// Both delegates are asked before anything changes, so a refusal from either leaves the previous
// one attached and the keyboard as it was. Attaching the current delegate again succeeds without a
// callback or a keyboard call.
bool IMEDispatcher::attachDelegateWithIME(IMEDelegate* delegate) {
    if (!delegate) return false;
    if (delegate == m_attached) return true;
    IMEDelegate* previous = m_attached;
    if (previous && !previous->canDetachWithIME()) return false;
    if (!delegate->canAttachWithIME()) return false;
    // The slot changes hands before the notice, so the previous delegate already finds itself
    // detached inside didDetachWithIME.
    m_attached = delegate;
    if (previous) previous->didDetachWithIME();
    // The previous delegate's notice may itself have moved the keyboard on.
    if (m_attached != delegate) return false;
    // The keyboard is not closed during a handover. If it was already up, this passes on the new
    // text and input type, and observers get no second show notice from openKeyboard.
    openKeyboard(delegate->getContentText(), delegate->getContentInputType());
    delegate->didAttachWithIME();
    return true;
}

bool IMEDispatcher::detachDelegateWithIME(IMEDelegate* delegate) {
    if (!delegate || delegate != m_attached) return false;
    if (!delegate->canDetachWithIME()) return false;
    // Cleared first, so observers and the delegate's own callback see no attached delegate while
    // the keyboard closes.
    m_attached = nullptr;
    closeKeyboard();
    delegate->didDetachWithIME();
    return true;
}

// Runs from the base destructor, when the derived part of the delegate is already gone. That is
// why the delegate is neither asked for permission nor told.
void IMEDispatcher::forgetDelegate(IMEDelegate* delegate) {
    if (!delegate || delegate != m_attached) return;
    m_attached = nullptr;
    closeKeyboard();
}

// The result says whether a delegate was attached, not whether text went in: null or empty text
// inserts nothing and still returns true.
bool IMEDispatcher::dispatchInsertText(const char* text, size_t len) {
    if (!m_attached) return false;
    if (text && len > 0) m_attached->insertText(text, len);
    return true;
}

bool IMEDispatcher::dispatchDeleteBackward() {
    if (!m_attached) return false;
    m_attached->deleteBackward();
    return true;
}

bool IMEDispatcher::dispatchSetText(const std::string& text) {
    if (!m_attached) return false;
    m_attached->setText(text);
    return true;
}

std::string IMEDispatcher::getContentText() const { return m_attached ? m_attached->getContentText() : std::string(); }

// Updates the keyboard's copy of the text without calling the delegate's setText, and refuses any
// delegate but the attached one.
bool IMEDispatcher::setKeyboardText(IMEDelegate* delegate, const std::string& text) {
    if (!delegate || delegate != m_attached) return false;
    GLView::shared()->setIMEText(text);
    if (JniHelper::getJavaVM())
        JniHelper::callStaticVoidMethodWithStrings("engine/EngineActivity", "setKeyboardText", {text});
    return true;
}

void IMEDispatcher::openKeyboard(const std::string& text, int inputType) {
    GLView* view = GLView::shared();
    view->setIMEText(text);
    view->setIMEKeyboardState(true);
    // The platform is told before the m_keyboardShown check, so a new text or input type reaches
    // it even when the keyboard is already open.
    const bool platformReports = notifyPlatform(true, text, inputType);
    if (m_keyboardShown) return;
    m_keyboardShown = true;
    if (platformReports) return;
    const KeyboardNotificationInfo info = standInKeyboard(true);
    notifyObservers(&KeyboardNotificationDelegate::keyboardWillShow, info);
    notifyObservers(&KeyboardNotificationDelegate::keyboardDidShow, info);
}

void IMEDispatcher::closeKeyboard() {
    GLView* view = GLView::shared();
    view->setIMEKeyboardState(false);
    view->setIMEText(std::string());
    const bool platformReports = notifyPlatform(false, std::string(), 0);
    if (!m_keyboardShown) return;
    m_keyboardShown = false;
    if (platformReports) return;
    const KeyboardNotificationInfo info = standInKeyboard(false);
    notifyObservers(&KeyboardNotificationDelegate::keyboardWillHide, info);
    notifyObservers(&KeyboardNotificationDelegate::keyboardDidHide, info);
}

// True means the Java call was made, not that a keyboard appeared.
bool IMEDispatcher::notifyPlatform(bool open, const std::string& text, int inputType) {
    // Tests and tools run without a VM: the GL view's state is all there is then.
    if (!JniHelper::getJavaVM()) return false;
    JNIEnv* env = JniHelper::getEnv();
    if (!env) return false;
    jstring javaText = JniHelper::string2jstring(text);
    JniHelper::callStaticVoidMethod("engine/EngineActivity", "setKeyboardState", "(ZLjava/lang/String;I)V",
                                    static_cast<jboolean>(open ? JNI_TRUE : JNI_FALSE), javaText,
                                    static_cast<jint>(inputType));
    // Local references last until native code returns to Java, so a long-running native loop would
    // pile them up without this.
    if (javaText) env->DeleteLocalRef(javaText);
    return true;
}

// Turns a keyboard height in pixels into design-point rectangles for the observers. It leaves
// m_attached and m_keyboardShown alone.
void IMEDispatcher::dispatchPlatformKeyboard(bool shown, float heightInPixels) {
    GLView* view = GLView::shared();
    // Infinite, NaN and negative heights count as 0, so the rectangles stay finite.
    const float pixels = std::isfinite(heightInPixels) ? std::max(0.0f, heightInPixels) : 0.0f;
    view->setKeyboardAreaHeight(shown ? pixels : 0);
    const float scale = view->getScreenScaleFactor();
    // The pixel height is already stored by now; only the notices are skipped, since the divisions
    // below need a positive scale.
    if (scale <= 0) return;
    // The keyboard spans the frame from its bottom edge, which lies outside the viewport by its margins.
    const Rect viewPort = view->getViewPort();
    // With a 1000x600 frame and a 400x300 design the scale is 2 and the viewport starts at x 100,
    // so left is -50 and width 500. A 240-pixel keyboard is then 120 points high.
    const float left = -viewPort.origin.x / scale;
    const float bottom = -viewPort.origin.y / scale;
    const float width = view->getFrameSize().width / scale;
    const float height = pixels / scale;
    const Rect up(left, bottom, width, height);
    // The same rectangle one height lower, its top edge on the frame's bottom edge.
    const Rect down(left, bottom - height, width, height);
    KeyboardNotificationInfo info;
    info.begin = shown ? down : up;
    info.end = shown ? up : down;
    if (shown) {
        notifyObservers(&KeyboardNotificationDelegate::keyboardWillShow, info);
        notifyObservers(&KeyboardNotificationDelegate::keyboardDidShow, info);
    } else {
        notifyObservers(&KeyboardNotificationDelegate::keyboardWillHide, info);
        notifyObservers(&KeyboardNotificationDelegate::keyboardDidHide, info);
    }
}

// Invents a keyboard as wide as the window, with a fixed share of its height, sliding from just
// below the bottom edge or back.
KeyboardNotificationInfo IMEDispatcher::standInKeyboard(bool showing) const {
    const Size window = Director::getInstance()->getWinSize();
    const float height = window.height * kStandInKeyboardShare;
    const Rect shown(0, 0, window.width, height);
    const Rect hidden(0, -height, window.width, height);
    KeyboardNotificationInfo info;
    info.begin = showing ? hidden : shown;
    info.end = showing ? shown : hidden;
    return info;
}

// Duplicates are ignored, so an observer hears each notice once and a single removal is enough.
// The list holds plain pointers and does not keep observers alive.
void IMEDispatcher::addKeyboardObserver(KeyboardNotificationDelegate* observer) {
    if (!observer || std::find(m_observers.begin(), m_observers.end(), observer) != m_observers.end()) return;
    m_observers.push_back(observer);
}

void IMEDispatcher::removeKeyboardObserver(KeyboardNotificationDelegate* observer) {
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer), m_observers.end());
}

void IMEDispatcher::notifyObservers(Notice notice, const KeyboardNotificationInfo& info) {
    // Observers may come and go from inside a notice: each one is checked before it is told.
    const std::vector<KeyboardNotificationDelegate*> observers = m_observers;
    // Walking the copy keeps the loop valid when a callback changes m_observers; an observer added
    // meanwhile waits for the next notice.
    for (KeyboardNotificationDelegate* observer : observers) {
        // Only the pointer value is compared, so an observer removed and destroyed by an earlier
        // callback is not touched.
        if (std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end()) continue;
        (observer->*notice)(info);
    }
}

// This and the three methods below pass the caller's rectangles on as they are and change no
// keyboard state.
void IMEDispatcher::dispatchKeyboardWillShow(const KeyboardNotificationInfo& info) {
    notifyObservers(&KeyboardNotificationDelegate::keyboardWillShow, info);
}

void IMEDispatcher::dispatchKeyboardDidShow(const KeyboardNotificationInfo& info) {
    notifyObservers(&KeyboardNotificationDelegate::keyboardDidShow, info);
}

void IMEDispatcher::dispatchKeyboardWillHide(const KeyboardNotificationInfo& info) {
    notifyObservers(&KeyboardNotificationDelegate::keyboardWillHide, info);
}

void IMEDispatcher::dispatchKeyboardDidHide(const KeyboardNotificationInfo& info) {
    notifyObservers(&KeyboardNotificationDelegate::keyboardDidHide, info);
}

}  // namespace engine
