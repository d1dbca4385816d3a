// The director: runs scenes, steps the main loop, owns the scheduler, the action manager and the input dispatchers.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "engine/clip_stack.h"
#include "engine/geometry.h"

namespace engine {

class AccelerometerDispatcher;
class ActionManager;
class GLView;
class KeypadDispatcher;
class Node;
class Scene;
class Scheduler;
class TouchDispatcher;
class TransitionScene;

// How many screen pixels a design point covers, and whether high-resolution artwork is used.
enum VeskDisplayMode {
    VeskDisplayMode_Normal = 0,  // content scale 1, one pixel a point
    VeskDisplayMode_AutoHD = 1,  // content scale 2 with the retina flag: two pixels a point, HD artwork
    VeskDisplayMode_OnlyHD = 2,  // content scale 1, but two pixels a point
};

// What a screenshot handler is called with.
enum ScreenshotResult { kScreenshotFailure = 0, kScreenshotSuccess = 1 };

class Director {
public:
    static Director* getInstance();

    // Scenes. replaceScene takes effect at the next scene change, at the start of the next drawn frame. A
    // transition (engine/transition.h) in place of the scene leads from the running scene to its own.
    void runWithScene(Scene* scene);
    void replaceScene(Scene* scene);
    // The running scene stops (onExit without cleanup) and waits below the new one, which enters.
    void pushScene(Scene* scene);
    // The running scene leaves (onExit and cleanup) and the one pushed below it runs again. With a
    // transition, which must lead to the scene below, the way back is shown. Without a scene below, or
    // with a transition to another scene, nothing changes (a log line says so).
    void popScene();
    void popScene(TransitionScene* transition);
    // As replaceScene, and the scenes waiting below leave as well (cleanup), at the same change: a fresh start.
    void replaceAllScenes(Scene* scene);
    // Scenes waiting below the running one.
    size_t getSceneStackDepth() const { return m_sceneStack.size(); }
    Scene* getRunningScene() const { return m_runningScene; }
    Scene* getNextScene() const { return m_nextScene; }

    // One main-loop step: scheduler (with actions), draw, pool drain. Does nothing while stopped.
    void mainLoop();
    // Runs the scheduler and draws one frame with dt as the frame time.
    void drawScene(float dt);
    unsigned getTotalFrames() const { return m_totalFrames; }

    void setAnimationInterval(double seconds) { m_animationInterval = seconds; }
    double getAnimationInterval() const { return m_animationInterval; }
    void startAnimation();
    void stopAnimation() { m_animating = false; }
    bool isAnimating() const { return m_animating; }
    // Paused: the scheduler stops, drawing goes on.
    void pause();
    void resume();
    bool isPaused() const { return m_paused; }
    // A fixed frame time for reproducible runs; 0 measures real time.
    void setFixedDeltaTime(float dt) { m_fixedDeltaTime = dt; }
    // 0 when frames take the time that passed.
    float getFixedDeltaTime() const { return m_fixedDeltaTime; }

    // View and projection.
    void setOpenGLView(GLView* view);
    GLView* getOpenGLView() const { return m_glView; }
    // Orthographic projection in points over the window, viewport in pixels.
    void setProjection2D();
    void setGLDefaultValues();
    void setViewport();
    Size getWinSize() const { return m_winSizeInPoints; }
    Size getWinSizeInPixels() const { return m_winSizeInPixels; }
    void setContentScaleFactor(float factor);
    float getContentScaleFactor() const { return m_contentScaleFactor; }
    // The factor that turns points into pixels: 2 in OnlyHD, otherwise the content scale factor.
    virtual float getInternalContentScaleFactor() const;
    bool isRetinaDisplay() const { return m_retinaDisplay; }

    // Display modes. Setting the current mode again changes nothing and returns true. Otherwise false,
    // changing nothing, for a value that is no mode or a GL view that cannot take a content scale factor;
    // on a change the window size in pixels, the GL view's factor and the projection follow, and the
    // texture cache is purged (textures load again at the new resolution).
    bool setDisplayMode(int mode);
    VeskDisplayMode getDisplayMode() const { return m_displayMode; }

    // The design size in design pixels (720 high): set once from the first surface, as both the default
    // and the screen view size.
    void setDefaultViewSize(const Size& size);
    const Size& getDefaultViewSize() const { return m_defaultViewSize; }
    void setScreenViewSize(const Size& size) { m_screenViewSize = size; }
    const Size& getScreenViewSize() const { return m_screenViewSize; }
    // ratio clamped to [minimum, maximum] (the maximum wins when they cross).
    static float getFullScreenRatio(float minimum, float maximum, float ratio);
    // With enable, widens (landscape) or lengthens (portrait) the default view to the screen's aspect
    // ratio within the limits; without, the default view comes back. The GL view is created again at
    // half the resulting design pixels, and the screen view size becomes that design size.
    void enableFullScreen(bool enable, float minimumRatio, float maximumRatio);

    // One-shot screenshot: at the end of the next drawn scene (before the notification node), the GL
    // view's viewport is saved to path (".png" or ".jpg", without alpha) and the handler is called with
    // kScreenshotSuccess or kScreenshotFailure, then released. A new request replaces a pending one,
    // whose handler is released uncalled. Handlers are forgotten when the script engine is replaced.
    void registerScreenshotHandler(const std::string& path, int handler);
    void unregisterScreenshotHandler();
    int getScreenshotHandler() const { return m_screenshotHandler; }
    // Saves the GL view's viewport of the current frame to path; false when nothing could be read,
    // made or written.
    bool saveScreenshot(const std::string& path) const;
    void setDisplayStats(bool show) { m_displayStats = show; }
    bool isDisplayStats() const { return m_displayStats; }

    // View coordinates (top-left origin, frame points) ↔ GL coordinates (bottom-left origin, design points).
    Point convertToGL(const Point& viewPoint) const;
    Point convertToUI(const Point& glPoint) const;

    // Notification node: drawn after the running scene, on every scene.
    void setNotificationNode(Node* node);
    Node* getNotificationNode() const { return m_notificationNode; }
    // Called after the running scene is drawn and before the notification node.
    using FrameHook = std::function<void()>;
    void addAfterSceneDrawnHook(FrameHook hook) { m_afterSceneDrawnHooks.push_back(std::move(hook)); }
    void clearAfterSceneDrawnHooks() { m_afterSceneDrawnHooks.clear(); }

    // Nested scissor clips of the frame being drawn (engine/clip_stack.h).
    ClipStack& getClipStack() { return m_clipStack; }

    Scheduler* getScheduler() const { return m_scheduler; }
    ActionManager* getActionManager() const { return m_actionManager; }
    TouchDispatcher* getTouchDispatcher() const { return m_touchDispatcher; }
    KeypadDispatcher* getKeypadDispatcher() const { return m_keypadDispatcher; }
    AccelerometerDispatcher* getAccelerometerDispatcher() const { return m_accelerometerDispatcher; }

    // Stops the running scene, drops scenes, purges the scheduler and actions and the texture cache.
    void end();

    virtual ~Director();

protected:
    Director();
    void updateWinSizeInPixels();

private:
    // What the next scene change does with the running scene.
    enum class SceneChange { Replace, ReplaceAll, Push, Pop };

    void setNextScene();
    void stopRunningScene();
    // Stops the running scene as the change says: onExit, with cleanup unless it is pushed.
    void leaveRunningScene(SceneChange change);
    // Cleans up and releases the scenes waiting below the running one.
    void dropSceneStack();
    void scheduleActionManager();
    float computeDeltaTime();
    void serveScreenshotRequest();

    Scene* m_runningScene = nullptr;  // retained
    Scene* m_nextScene = nullptr;     // retained
    SceneChange m_nextChange = SceneChange::Replace;
    std::vector<Scene*> m_sceneStack;  // retained; below the running scene, the last one next
    Node* m_notificationNode = nullptr;  // retained
    GLView* m_glView = nullptr;
    Scheduler* m_scheduler = nullptr;
    ActionManager* m_actionManager = nullptr;
    TouchDispatcher* m_touchDispatcher = nullptr;
    KeypadDispatcher* m_keypadDispatcher = nullptr;
    AccelerometerDispatcher* m_accelerometerDispatcher = nullptr;
    std::vector<FrameHook> m_afterSceneDrawnHooks;
    ClipStack m_clipStack;

    Size m_winSizeInPoints;
    Size m_winSizeInPixels;
    Size m_defaultViewSize;
    Size m_screenViewSize;
    float m_contentScaleFactor = 1.0f;
    VeskDisplayMode m_displayMode = VeskDisplayMode_Normal;
    bool m_retinaDisplay = false;
    std::string m_screenshotPath;
    int m_screenshotHandler = 0;
    int m_engineReplacedObserver = 0;
    double m_animationInterval = 1.0 / 60;
    bool m_animating = true;
    bool m_paused = false;
    bool m_displayStats = false;
    bool m_nextDeltaTimeZero = true;
    float m_fixedDeltaTime = 0;
    unsigned m_totalFrames = 0;
    std::chrono::steady_clock::time_point m_lastUpdate;
};

}  // namespace engine
