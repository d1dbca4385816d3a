// The application interface the platform calls on launch and on lifecycle events.
#pragma once

#include <string>

namespace engine {

class Application {
public:
    Application();
    virtual ~Application();
    // The one application of the process; null before one is created.
    static Application* shared();

    // Called by run() before launch; returning false stops the run.
    virtual bool initInstance() { return true; }
    virtual bool applicationDidFinishLaunching() = 0;
    virtual void applicationDidEnterBackground() {}
    virtual void applicationWillEnterForeground() {}
    virtual void applicationDidReceiveMemoryWarning() {}
    virtual void applicationReachabilityChanged() {}
    virtual void applicationDidRegisterForRemoteNotifications(const std::string& token) { (void)token; }
    virtual void applicationDidReceiveRemoteNotification(const std::string& payload) { (void)payload; }

    // initInstance, then applicationDidFinishLaunching; returns 0 when launched, 1 when the run stopped.
    int run();

private:
    static Application* s_shared;
};

}  // namespace engine
