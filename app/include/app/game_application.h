// GameApplication: the application object. Installs the crash handler and forwards the lifecycle
// events to the engine, the caches and the current script engine host.
#pragma once

#include <memory>
#include <string>

#include "bindings/device_services.h"
#include "crash/crash_capture.h"
#include "engine/application.h"

namespace app {

// The second base is the device-services callback handed to the bridge at start.
class GameApplication : public engine::Application, public bindings::VeskFriendsLua {
public:
    GameApplication();
    ~GameApplication() override;
    GameApplication(const GameApplication&) = delete;
    GameApplication& operator=(const GameApplication&) = delete;

    // False when the device-services bridge was initialised already, which stops the run.
    bool initInstance() override;
    bool applicationDidFinishLaunching() override;
    void applicationDidEnterBackground() override;
    void applicationWillEnterForeground() override;
    void applicationDidReceiveMemoryWarning() override;
    void applicationReachabilityChanged() override;
    void applicationDidRegisterForRemoteNotifications(const std::string& token) override;
    void applicationDidReceiveRemoteNotification(const std::string& payload) override;
    virtual void applicationDidActivate(const std::string& information);
    virtual void applicationWillTerminate();

    // Seconds since the epoch at start, handed to the crash reports.
    static unsigned long s_appStartTimestamp;

    // Hands the values the patcher and the crash reports need from the application down to them: market
    // name, revision, start time, router URL, dump folder and the crash steps of the patch run. At
    // start and before each patch start (the router URL setting may have changed).
    static void HandDownSettings();

    // Platform game id, market name and application revision of this build.
    static constexpr int kPlatformGameId = 41;
    static constexpr const char* kMarketName = "GOOG";
    static constexpr const char* kAppRevision = "2326";

private:
    crash::MinidumpDescriptor m_dumpDescriptor;
    std::unique_ptr<crash::ExceptionHandler> m_crashHandler;
};

}  // namespace app
