// The input-method dispatcher: the delegate the system keyboard types into, and the keyboard's show/hide notices.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engine/geometry.h"

namespace engine {

// Something the system keyboard can type into. At most one delegate is attached at a time.
// A delegate is not reference counted; destroying an attached one detaches it (without its callbacks) and
// closes the keyboard.
class IMEDelegate {
public:
    virtual ~IMEDelegate();

    // Asks the dispatcher to attach / detach this delegate; false when refused or already in that state.
    virtual bool attachWithIME();
    virtual bool detachWithIME();
    bool isAttachedWithIME() const;

protected:
    friend class IMEDispatcher;

    // Vetoes, asked before anything changes; the defaults refuse.
    virtual bool canAttachWithIME() { return false; }
    virtual bool canDetachWithIME() { return false; }
    // Told after the change.
    virtual void didAttachWithIME() {}
    virtual void didDetachWithIME() {}
    // Text typed on the keyboard, UTF-8 (len bytes, not necessarily terminated).
    virtual void insertText(const char* text, size_t len) {
        (void)text;
        (void)len;
    }
    virtual void deleteBackward() {}
    // The keyboard's whole new text, for keyboards that edit the text themselves.
    virtual void setText(const std::string& text) { (void)text; }
    // The text being edited, handed to the keyboard when it opens.
    virtual std::string getContentText() { return std::string(); }
    // The input type bits of the text (bit 0: password), handed to the keyboard when it opens.
    virtual int getContentInputType() { return 0; }
};

struct KeyboardNotificationInfo {
    Rect begin;  // the keyboard's area before the change, in GL points
    Rect end;    // and after it
    float duration = 0;  // of the keyboard's animation, in seconds
};

// Observes the system keyboard appearing and going away (to move content out from under it).
class KeyboardNotificationDelegate {
public:
    virtual ~KeyboardNotificationDelegate() = default;
    virtual void keyboardWillShow(const KeyboardNotificationInfo& info) { (void)info; }
    virtual void keyboardDidShow(const KeyboardNotificationInfo& info) { (void)info; }
    virtual void keyboardWillHide(const KeyboardNotificationInfo& info) { (void)info; }
    virtual void keyboardDidHide(const KeyboardNotificationInfo& info) { (void)info; }
};

// Used on the GL thread only: the platform's text input reaches it there.
//
// Attaching the first delegate opens the keyboard (GLView::setIMEKeyboardState(true), the delegate's text
// as the GL view's IME text, and engine.EngineActivity.setKeyboardState with the text and its input type on
// the Java side when a VM is there); detaching it closes the keyboard. Moving from one delegate to another
// keeps the keyboard open. With a VM, the Java side's keyboard reports when it has shown and hidden, and how
// high it is (dispatchPlatformKeyboard); without one, opening and closing notifies observers at once, with
// a keyboard over the lower kStandInKeyboardShare of the window.
// Nothing here logs the text: it may be a password.
class IMEDispatcher {
public:
    static constexpr float kStandInKeyboardShare = 0.4f;

    static IMEDispatcher* getInstance();

    // Both delegates must agree (the attached one to detach, the new one to attach); a delegate that is
    // attached already stays so and gets true.
    bool attachDelegateWithIME(IMEDelegate* delegate);
    // False when the delegate is not the attached one or refuses.
    bool detachDelegateWithIME(IMEDelegate* delegate);
    IMEDelegate* getAttachedDelegate() const { return m_attached; }

    // Deliver the platform's input to the attached delegate; false when none is attached.
    bool dispatchInsertText(const char* text, size_t len);
    bool dispatchDeleteBackward();
    bool dispatchSetText(const std::string& text);
    // The attached delegate's text, "" without one.
    std::string getContentText() const;
    // A delegate whose text changed other than through the keyboard hands the keyboard its new text; ignored
    // (false) unless the delegate is the attached one, so another field's keyboard keeps its text.
    bool setKeyboardText(IMEDelegate* delegate, const std::string& text);

    bool isKeyboardShown() const { return m_keyboardShown; }
    // Observers are not owned; one added twice is told once. Removing one during a notification is safe.
    void addKeyboardObserver(KeyboardNotificationDelegate* observer);
    void removeKeyboardObserver(KeyboardNotificationDelegate* observer);
    // For a platform that reports its keyboard itself.
    void dispatchKeyboardWillShow(const KeyboardNotificationInfo& info);
    void dispatchKeyboardDidShow(const KeyboardNotificationInfo& info);
    void dispatchKeyboardWillHide(const KeyboardNotificationInfo& info);
    void dispatchKeyboardDidHide(const KeyboardNotificationInfo& info);
    // The platform's keyboard has shown (or hidden), covering the lower heightInPixels of the frame: observers
    // are told, in points, and the GL view paints the keyboard's area over the frame while it shows.
    void dispatchPlatformKeyboard(bool shown, float heightInPixels);

    IMEDispatcher(const IMEDispatcher&) = delete;
    IMEDispatcher& operator=(const IMEDispatcher&) = delete;

private:
    friend class IMEDelegate;

    IMEDispatcher() = default;
    // A delegate being destroyed: forgotten without calling it, the keyboard closed when it was attached.
    void forgetDelegate(IMEDelegate* delegate);
    void openKeyboard(const std::string& text, int inputType);
    void closeKeyboard();
    // True when the Java side took the notice (it then reports the keyboard's geometry itself).
    bool notifyPlatform(bool open, const std::string& text, int inputType);
    using Notice = void (KeyboardNotificationDelegate::*)(const KeyboardNotificationInfo&);
    void notifyObservers(Notice notice, const KeyboardNotificationInfo& info);
    KeyboardNotificationInfo standInKeyboard(bool showing) const;

    IMEDelegate* m_attached = nullptr;
    bool m_keyboardShown = false;
    std::vector<KeyboardNotificationDelegate*> m_observers;
};

}  // namespace engine
