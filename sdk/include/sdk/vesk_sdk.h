// The publisher SDK's entry points: account state and the callback pump; includes the device information.
#pragma once

#include "sdk/platform_dependencies.h"
#include "sdk/sdk_export.h"

namespace VeskSDK {

// The logged-in user's id; 0 while nobody is logged in.
VESKSDK_API int getLoggedInUserId();

// Delivers every callback that the SDK's asynchronous operations queued before this call, in the
// order they were queued, on the calling thread (the GL thread). Callbacks queued while it runs wait
// for the next call, so a callback that queues another cannot keep the pump running forever.
VESKSDK_API void updateCallbacks();

}  // namespace VeskSDK
