// DialogHelper: the modal dialogs' touch lock and roots (placeholder until the widgets land: no dialogs).
#pragma once

namespace widgets {

class DialogHelper {
public:
    // Forgets every registered root and dialog, so restarted scripts begin with none.
    static void cleanUp();
};

}  // namespace widgets
