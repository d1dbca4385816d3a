// The keypad dispatcher: delivers the back, menu and custom keypad messages to keypad delegates.
#pragma once

#include "engine/delegate_list.h"
#include "engine/ref.h"

namespace engine {

// Keypad messages as the host sends them.
enum KeypadMessage {
    kKeypadBack = 1,
    kKeypadMenu = 2,
    kKeypadCustomFirst = 3,
    kKeypadCustomLast = 6,
};

// Host key codes that map to keypad messages.
constexpr int kHostKeyCodeBack = 4;
constexpr int kHostKeyCodeMenu = 82;

// Not reference counted: remove a delegate before destroying it. Removing it from inside its own
// callback is safe.
class KeypadDelegate {
public:
    virtual ~KeypadDelegate() = default;
    virtual void keyBackClicked() = 0;
    virtual void keyMenuClicked() = 0;
    // Messages kKeypadCustomFirst..kKeypadCustomLast.
    virtual void keyCustomClicked(int type) { (void)type; }
};

// Delegates are served in the order they were added. Additions and removals made during a delivery
// take effect when it ends, except that a removed delegate is not called again in that delivery.
class KeypadDispatcher : public Ref {
public:
    static KeypadDispatcher* create();
    KeypadDispatcher() = default;  // for createAutoreleased; use create()
    bool init() { return true; }

    // A delegate already added is left where it is.
    void addDelegate(KeypadDelegate* delegate);
    void removeDelegate(KeypadDelegate* delegate);

    // Delivers one message to every delegate. True for a known message type (even with no delegate),
    // false for any other type, which is dropped.
    bool dispatchKeypadMSG(int type);
    // Back and menu keys become their messages and count as handled; any other key is left to the host.
    bool handleKeyDown(int hostKeyCode);

protected:
    ~KeypadDispatcher() override = default;

private:
    DelegateList<KeypadDelegate> m_delegates;
};

}  // namespace engine
