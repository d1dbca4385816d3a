// The keypad dispatcher: delivers the back, menu and custom keypad messages to keypad delegates.
#pragma once

#include <utility>
#include <vector>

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

// Remove a delegate before destroying it; removing it from inside its own callback is safe. A delegate
// that is also a reference-counted object is retained by the dispatcher while it is added.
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
    ~KeypadDispatcher() override;

private:
    // The references held on delegates that are Refs; a removal made during a delivery is released
    // when the delivery ends, so a delegate is never destroyed while it is being called.
    void hold(KeypadDelegate* delegate);
    void releaseHeld(KeypadDelegate* delegate);
    void releaseDeferred();

    DelegateList<KeypadDelegate> m_delegates;
    std::vector<std::pair<KeypadDelegate*, Ref*>> m_held;
    std::vector<Ref*> m_deferredReleases;
    int m_deliveries = 0;
};

}  // namespace engine
