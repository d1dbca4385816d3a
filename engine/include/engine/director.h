// The director: runs scenes, steps the main loop, owns the scheduler, the action manager and the input dispatchers.
#pragma once

#include <chrono>
#include <functional>
#include <vector>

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
    // The factor that turns points into pixels; the content scale factor unless a display mode says otherwise.
    virtual float getInternalContentScaleFactor() const { return m_contentScaleFactor; }
    void setDefaultViewSize(const Size& size) { m_defaultViewSize = size; }
    const Size& getDefaultViewSize() const { return m_defaultViewSize; }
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

    Size m_winSizeInPoints;
    Size m_winSizeInPixels;
    Size m_defaultViewSize;
    float m_contentScaleFactor = 1.0f;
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
