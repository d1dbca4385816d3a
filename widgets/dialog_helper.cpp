// DialogHelper placeholder until the widgets land: nothing is ever registered, so there is nothing to forget.
#include "widgets/dialog_helper.h"

namespace widgets {

void DialogHelper::cleanUp() {}

}  // namespace widgets
