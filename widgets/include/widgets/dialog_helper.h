// DialogHelper: the one bridge between the engine's touch dispatcher and the widgets. Scripts register the
// roots of a screen (type 0) and its dialogs (other types) with it; it offers each touch to them, makes
// modal dialogs block what lies under them, closes the keyboard when the user touches elsewhere, and slides
// the dialog holding the attached text field up while the keyboard shows.
#pragma once

#include <climits>
#include <map>
#include <vector>

#include "engine/ref.h"
#include "engine/touch_delegate.h"

namespace engine {
class Node;
class TextField;
class Touch;
}  // namespace engine

namespace widgets {

class VeskTouchHandler;

class DialogHelper {
public:
    DialogHelper() = delete;

    // What a dialog does with a touch that none of its widgets claims.
    enum DialogType {
        kNormal = 0,        // offered to the next lower root, then to the engine
        kModal = 1,         // swallowed (so is every type not named here)
        kCloseOutside = 2,  // inside: swallowed; outside: the dialog's function is called once, then searched again
        kPassOutside = 3,   // inside: swallowed; outside: offered to the dialogs and roots below
    };
    static constexpr int kDelegatePriority = INT_MIN;

    // Registers the node's handler part as a root (a node that is not a handler is ignored). The root is
    // retained while registered, and so is its script function (released by onClose and cleanUp). A dialog
    // cancels the touches roots have claimed. Equal z-orders: the later registration is asked first.
    static void onOpen(engine::Node* node, int type, int scriptHandler = 0);
    // Unregisters the first registration of the node, cancels the touches it claimed, and drops the touch
    // delegate when no root is left.
    static void onClose(engine::Node* node);
    // Forgets every root (releasing them), dialog function and the keyboard shift (the shifted root stays
    // where it is), and drops the touch delegate.
    static void cleanUp();

    // The keyboard attached to / detached from a text field that is a touch handler: the registered root
    // holding it is moved up so the field shows above the keyboard, and back.
    static void onAttachWithIME(engine::TextField* editText);
    static void onDetachWithIME();

    // State, for widgets and tests.
    static bool hasDelegate() { return s_delegate != nullptr; }
    static size_t normalCount() { return s_normal.size(); }
    static size_t dialogCount() { return s_special.size(); }
    // The script function of the dialog at the index (bottom first), 0 for none or no such dialog.
    static int dialogFunction(size_t index) { return index < s_special.size() ? s_special[index].scriptFunction : 0; }
    static engine::TextField* getEditText() { return s_editText; }
    static float getYDelta() { return s_yDelta; }

private:
    class DummyDelegate;
    struct Dialog {
        VeskTouchHandler* handler;
        engine::Node* node;  // retained
        int type;
        int scriptFunction;
        int zOrder;
    };
    struct Root {
        VeskTouchHandler* handler;
        engine::Node* node;  // retained
    };

    static void dropDelegate();
    static void releaseScriptFunction(int handler);
    static void forgetEngine();
    static bool isRegistered(VeskTouchHandler* handler);
    static bool isAncestorOf(engine::Node* root, engine::Node* node);

    static std::vector<Root> s_normal;
    static std::vector<Dialog> s_special;
    static DummyDelegate* s_delegate;
    static engine::TextField* s_editText;
    static engine::Node* s_rootOfEditText;  // retained
    static float s_yDelta;
};

}  // namespace widgets
