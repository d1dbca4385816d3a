// Keypad dispatch: message mapping, host key codes and the delegate list with deferred changes.
#include "engine/keypad_dispatcher.h"

#include <algorithm>

namespace engine {

KeypadDispatcher* KeypadDispatcher::create() { return createAutoreleased<KeypadDispatcher>(); }

void KeypadDispatcher::addDelegate(KeypadDelegate* delegate) {
    if (!delegate) return;
    if (m_dispatchDepth > 0) {
        m_pending.push_back({true, delegate});
    } else {
        apply({true, delegate});
    }
}

void KeypadDispatcher::removeDelegate(KeypadDelegate* delegate) {
    if (!delegate) return;
    if (m_dispatchDepth > 0) {
        for (Entry& entry : m_delegates) {
            if (entry.delegate == delegate) entry.removed = true;
        }
        m_pending.push_back({false, delegate});
    } else {
        apply({false, delegate});
    }
}

void KeypadDispatcher::apply(const PendingChange& change) {
    auto it = std::find_if(m_delegates.begin(), m_delegates.end(),
                           [&](const Entry& entry) { return entry.delegate == change.delegate; });
    if (change.add) {
        if (it == m_delegates.end()) m_delegates.push_back({change.delegate, false});
    } else if (it != m_delegates.end()) {
        m_delegates.erase(it);
    }
}

bool KeypadDispatcher::dispatchKeypadMSG(int type) {
    const bool known = type == kKeypadBack || type == kKeypadMenu ||
                       (type >= kKeypadCustomFirst && type <= kKeypadCustomLast);
    if (!known) return false;

    // A delegate may drop the last outside reference to this dispatcher.
    retain();
    ++m_dispatchDepth;
    // The list does not change while the depth is above zero.
    for (size_t i = 0; i < m_delegates.size(); ++i) {
        const Entry& entry = m_delegates[i];
        if (entry.removed) continue;
        if (type == kKeypadBack) {
            entry.delegate->keyBackClicked();
        } else if (type == kKeypadMenu) {
            entry.delegate->keyMenuClicked();
        } else {
            entry.delegate->keyCustomClicked(type);
        }
    }
    if (--m_dispatchDepth == 0) {
        while (!m_pending.empty()) {
            std::vector<PendingChange> pending;
            pending.swap(m_pending);
            for (const PendingChange& change : pending) apply(change);
        }
    }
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
