// Points the patch run and the crash reports at a router URL the way the application does at each patch
// start: the setting, then the values handed down from it.
#pragma once

#include <string>

#include "app/app_settings.h"
#include "app/game_application.h"

namespace testing_support {

inline void useRouterUrl(const std::string& url) {
    app::AppSettings::setRouterUrl(url);
    app::GameApplication::HandDownSettings();
}

}  // namespace testing_support
