// Keypad dispatch: message mapping and host key codes over the delegate list.
#include "engine/keypad_dispatcher.h"

#include <algorithm>

namespace engine {

// Sends key presses to a list of delegates and holds a reference to those that are reference
// counted while they are listed. The host calls handleKeyDown, which maps its key code to a
// message for dispatchKeypadMSG. Delegates may be removed during a delivery; the references
// dropped then wait in m_deferredReleases until the outermost delivery ends.
KeypadDispatcher* KeypadDispatcher::create() { return createAutoreleased<KeypadDispatcher>(); }

KeypadDispatcher::~KeypadDispatcher() {
    for (const auto& held : m_held) held.second->release();
    for (Ref* ref : m_deferredReleases) ref->release();
}

// A delegate that is not a Ref is not kept alive, so its owner must remove it before destroying
// it. One already held is not retained again, so a single release balances it.
void KeypadDispatcher::hold(KeypadDelegate* delegate) {
    Ref* ref = dynamic_cast<Ref*>(delegate);
    if (!ref) return;
    const bool held = std::any_of(m_held.begin(), m_held.end(), [delegate](const auto& h) { return h.first == delegate; });
    if (held) return;
    ref->retain();
    m_held.emplace_back(delegate, ref);
}

void KeypadDispatcher::releaseHeld(KeypadDelegate* delegate) {
    auto it = std::find_if(m_held.begin(), m_held.end(), [delegate](const auto& h) { return h.first == delegate; });
    if (it == m_held.end()) return;
    Ref* ref = it->second;
    // Erased before the release, which may destroy the delegate and run code that calls back into
    // this dispatcher.
    m_held.erase(it);
    if (m_deliveries > 0) {
        m_deferredReleases.push_back(ref);
    } else {
        ref->release();
    }
}

void KeypadDispatcher::releaseDeferred() {
    std::vector<Ref*> releases;
    // Swapped out first, because a destructor run by the loop may dispatch or remove delegates and
    // so change m_deferredReleases.
    releases.swap(m_deferredReleases);
    for (Ref* ref : releases) ref->release();
}

void KeypadDispatcher::addDelegate(KeypadDelegate* delegate) {
    if (!delegate) return;
    hold(delegate);
    m_delegates.add(delegate);
}

void KeypadDispatcher::removeDelegate(KeypadDelegate* delegate) {
    if (!delegate) return;
    m_delegates.remove(delegate);
    releaseHeld(delegate);
}

bool KeypadDispatcher::dispatchKeypadMSG(int type) {
    const bool known = type == kKeypadBack || type == kKeypadMenu ||
                       (type >= kKeypadCustomFirst && type <= kKeypadCustomLast);
    if (!known) return false;

    // A delegate may drop the last outside reference to this dispatcher.
    retain();
    ++m_deliveries;
    m_delegates.deliver([type](KeypadDelegate* delegate) {
        if (type == kKeypadBack) {
            delegate->keyBackClicked();
        } else if (type == kKeypadMenu) {
            delegate->keyMenuClicked();
        } else {
            delegate->keyCustomClicked(type);
        }
    });
    if (--m_deliveries == 0) releaseDeferred();
    // May destroy this object, so no member is touched afterwards.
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
