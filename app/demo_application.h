// The demo application: brings the director up and runs the demo scene.
#pragma once

#include "engine/application.h"

namespace app {

class DemoApplication : public engine::Application {
public:
    bool applicationDidFinishLaunching() override;
    void applicationDidEnterBackground() override;
    void applicationWillEnterForeground() override;
    void applicationDidReceiveMemoryWarning() override;
    void applicationReachabilityChanged() override;
};

}  // namespace app
