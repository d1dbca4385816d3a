// Account state and the callback pump of the publisher SDK stand-in.
#include "sdk/vesk_sdk.h"

#include "sdk_state.h"

namespace VeskSDK {

int getLoggedInUserId() { return detail::SdkState::instance().device().loggedInUserId; }

void updateCallbacks() { detail::SdkState::instance().callbacks().deliver(); }

}  // namespace VeskSDK
