// Keypad dispatch: message mapping and host key codes over the delegate list.
#include "engine/keypad_dispatcher.h"

namespace engine {

KeypadDispatcher* KeypadDispatcher::create() { return createAutoreleased<KeypadDispatcher>(); }

void KeypadDispatcher::addDelegate(KeypadDelegate* delegate) { m_delegates.add(delegate); }

void KeypadDispatcher::removeDelegate(KeypadDelegate* delegate) { m_delegates.remove(delegate); }

bool KeypadDispatcher::dispatchKeypadMSG(int type) {
    const bool known = type == kKeypadBack || type == kKeypadMenu ||
                       (type >= kKeypadCustomFirst && type <= kKeypadCustomLast);
    if (!known) return false;

    // A delegate may drop the last outside reference to this dispatcher.
    retain();
    m_delegates.deliver([type](KeypadDelegate* delegate) {
        if (type == kKeypadBack) {
            delegate->keyBackClicked();
        } else if (type == kKeypadMenu) {
            delegate->keyMenuClicked();
        } else {
            delegate->keyCustomClicked(type);
        }
    });
    release();
    return true;
}

bool KeypadDispatcher::handleKeyDown(int hostKeyCode) {
    switch (hostKeyCode) {
        case kHostKeyCodeBack: dispatchKeypadMSG(kKeypadBack); return true;
        case kHostKeyCodeMenu: dispatchKeypadMSG(kKeypadMenu); return true;
        default: return false;
    }
}

}  // namespace engine
