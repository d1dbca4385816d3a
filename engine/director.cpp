// The director: scene changes, the main loop, projection and view conversions.
#include "engine/director.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "engine/accelerometer.h"
#include "engine/action_manager.h"
#include "engine/gl.h"
#include "engine/gl_view.h"
#include "engine/image.h"
#include "engine/keypad_dispatcher.h"
#include "engine/log.h"
#include "engine/ref.h"
#include "engine/scene.h"
#include "engine/scheduler.h"
#include "engine/script_engine.h"
#include "engine/sprite_frame_cache.h"
#include "engine/texture_cache.h"
#include "engine/touch_dispatcher.h"
#include "engine/transition.h"

namespace engine {

// A main-loop step measures the frame time, ticks the scheduler, which also drives the actions,
// then clears the screen, brings in a waiting scene, draws and drains the autorelease pool. A
// scene request only stores a retained pointer in m_nextScene, so the running scene stays in place
// until the tick is over. Sizes in points come from the view and sizes in pixels are derived from
// them, so the viewport and projection have to be set again when either changes. A view has to be
// set before frames are drawn, since that is also what sets the GL defaults.
Director* Director::getInstance() {
    static Director* director = new Director();  // lives for the process
    return director;
}

Director::Director() {
    m_scheduler = Scheduler::create();
    m_scheduler->retain();
    m_actionManager = ActionManager::create();
    m_actionManager->retain();
    scheduleActionManager();
    m_touchDispatcher = TouchDispatcher::create();
    m_touchDispatcher->retain();
    m_keypadDispatcher = KeypadDispatcher::create();
    m_keypadDispatcher->retain();
    m_accelerometerDispatcher = AccelerometerDispatcher::create();
    m_accelerometerDispatcher->retain();
    m_lastUpdate = std::chrono::steady_clock::now();
    // A pending screenshot's handler belongs to the engine that registered it; a new engine's state
    // knows no such id, so the request is dropped (and not released there).
    m_engineReplacedObserver = ScriptEngineManager::shared().addReplacedObserver([this] {
        m_screenshotHandler = 0;
        m_screenshotPath.clear();
    });
}

Director::~Director() {
    ScriptEngineManager::shared().removeReplacedObserver(m_engineReplacedObserver);
    for (Scene* scene : m_sceneStack) scene->release();
    releaseAndClear(m_runningScene);
    releaseAndClear(m_nextScene);
    releaseAndClear(m_notificationNode);
    releaseAndClear(m_accelerometerDispatcher);
    releaseAndClear(m_keypadDispatcher);
    releaseAndClear(m_touchDispatcher);
    releaseAndClear(m_actionManager);
    releaseAndClear(m_scheduler);
}

// --- scenes ---

void Director::runWithScene(Scene* scene) {
    if (!scene) return;
    // With a scene already running this is a plain replacement: the animation state and the next
    // frame time are left alone.
    if (m_runningScene) {
        replaceScene(scene);
        return;
    }
    assignRetained(m_nextScene, scene);
    startAnimation();
}

void Director::replaceScene(Scene* scene) {
    if (!scene) return;
    assignRetained(m_nextScene, scene);
    m_nextChange = SceneChange::Replace;
}

void Director::replaceAllScenes(Scene* scene) {
    if (!scene) return;
    assignRetained(m_nextScene, scene);
    m_nextChange = SceneChange::ReplaceAll;
}

void Director::dropSceneStack() {
    // Stopped already when they were pushed.
    std::vector<Scene*> stack;
    stack.swap(m_sceneStack);
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        (*it)->cleanup();
        (*it)->release();
    }
}

void Director::pushScene(Scene* scene) {
    if (!scene) return;
    assignRetained(m_nextScene, scene);
    m_nextChange = SceneChange::Push;
}

void Director::popScene() {
    if (m_sceneStack.empty()) {
        log("Director: no scene below the running one to go back to");
        return;
    }
    assignRetained(m_nextScene, m_sceneStack.back());
    m_nextChange = SceneChange::Pop;
}

void Director::popScene(TransitionScene* transition) {
    if (!transition) return;
    if (m_sceneStack.empty() || transition->getInScene() != m_sceneStack.back()) {
        log("Director: a way back that does not lead to the scene below is ignored");
        return;
    }
    assignRetained(m_nextScene, static_cast<Scene*>(transition));
    m_nextChange = SceneChange::Pop;
}

void Director::scheduleActionManager() {
    // The lambda captures this plain pointer, so the entry must not be ticked once the action
    // manager is gone.
    ActionManager* actions = m_actionManager;
    m_scheduler->scheduleUpdate(actions, kPrioritySystem, false, [actions](float dt) { actions->update(dt); });
}

void Director::stopRunningScene() {
    if (!m_runningScene) return;
    Scene* old = m_runningScene;
    // Cleared before the callbacks, so a nested call returns at once and getRunningScene() gives
    // null during onExit and cleanup. The local keeps the reference until the release at the end.
    m_runningScene = nullptr;
    old->onExit();
    old->cleanup();
    old->release();
}

void Director::leaveRunningScene(SceneChange change) {
    if (change != SceneChange::Push) {
        stopRunningScene();
        return;
    }
    if (!m_runningScene) return;
    Scene* old = m_runningScene;
    m_runningScene = nullptr;
    old->onExit();
    m_sceneStack.push_back(old);  // the reference moves to the stack
}

void Director::setNextScene() {
    Scene* next = m_nextScene;
    m_nextScene = nullptr;  // the reference moves to m_runningScene
    const SceneChange change = m_nextChange;
    m_nextChange = SceneChange::Replace;
    // A running transition ends before any change: its outgoing scene leaves, and its incoming scene, entered
    // already, becomes the running scene. When that is the scene asked for, the change is complete.
    Scene* finishedAt = nullptr;
    if (auto* transition = dynamic_cast<TransitionScene*>(m_runningScene)) {
        finishedAt = transition->finish();
        stopRunningScene();
        m_runningScene = finishedAt;
        if (finishedAt) finishedAt->onEnterTransitionDidFinish();
    }
    if (change == SceneChange::ReplaceAll) dropSceneStack();
    if (finishedAt && next == finishedAt) {
        next->release();
        return;
    }
    // Going back, the scene below leaves the stack (the pending change holds it).
    if (change == SceneChange::Pop) {
        Scene* below = next;
        if (auto* transition = dynamic_cast<TransitionScene*>(next)) below = transition->getInScene();
        if (m_sceneStack.empty() || m_sceneStack.back() != below) {
            log("Director: the scene to go back to is no longer below the running one");
            next->release();
            return;
        }
        m_sceneStack.back()->release();
        m_sceneStack.pop_back();
    }
    if (auto* transition = dynamic_cast<TransitionScene*>(next)) {
        if (!transition->getInScene()) {
            log("Director: a transition that has run already is ignored");
            next->release();
            return;
        }
        if (transition->getInScene() == m_runningScene) {
            log("Director: a transition to the running scene is ignored");
            next->release();
            return;
        }
        // The running scene goes on under the transition; it leaves when the transition finishes.
        Scene* out = m_runningScene;
        transition->start(out, change != SceneChange::Push);
        if (change == SceneChange::Push && out) {
            m_sceneStack.push_back(out);  // the reference moves to the stack
            m_runningScene = nullptr;
        } else {
            releaseAndClear(m_runningScene);
        }
        m_runningScene = transition;
        m_runningScene->onEnter();
        return;
    }
    leaveRunningScene(change);
    m_runningScene = next;
    m_runningScene->onEnter();
    m_runningScene->onEnterTransitionDidFinish();
}

// --- main loop ---

void Director::startAnimation() {
    m_animating = true;
    m_nextDeltaTimeZero = true;
}

void Director::pause() { m_paused = true; }

void Director::resume() {
    m_paused = false;
    m_nextDeltaTimeZero = true;
}

float Director::computeDeltaTime() {
    const auto now = std::chrono::steady_clock::now();
    float dt = std::chrono::duration<float>(now - m_lastUpdate).count();
    // Moves on with each call, even when the result is zero or fixed. After ten seconds stopped,
    // the first frame gets 0 and the second only the time since the first.
    m_lastUpdate = now;
    // Tested before the fixed frame time, so a run with a fixed step also starts with a frame of
    // 0.
    if (m_nextDeltaTimeZero) {
        m_nextDeltaTimeZero = false;
        return 0;
    }
    if (m_fixedDeltaTime > 0) return m_fixedDeltaTime;
    return dt > 0 ? dt : 0;
}

void Director::mainLoop() {
    if (m_animating) drawScene(computeDeltaTime());
    // Drained even while the animation is stopped, so autoreleased objects do not pile up.
    AutoreleasePool::shared().drain();
}

void Director::drawScene(float dt) {
    if (!m_paused) m_scheduler->tick(dt);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // The scene change happens here, after the tick, so a replacement requested this frame shows now.
    if (m_nextScene) setNextScene();
    glPushMatrix();
    if (m_runningScene) m_runningScene->visit();
    // The picture holds the scene only, not what is drawn over it.
    if (m_screenshotHandler != 0) serveScreenshotRequest();
    for (const FrameHook& hook : m_afterSceneDrawnHooks) hook();
    if (m_notificationNode) m_notificationNode->visit();
    glPopMatrix();
    ++m_totalFrames;
}

// --- view and projection ---

void Director::setOpenGLView(GLView* view) {
    if (view == m_glView) return;
    m_glView = view;
    // A null view detaches the old one and keeps the last known sizes.
    if (!view) return;
    m_winSizeInPoints = view->getSize();
    updateWinSizeInPixels();
    const float factor = getInternalContentScaleFactor();
    if (factor != 1 && view->canSetContentScaleFactor()) view->setContentScaleFactor(factor);
    setGLDefaultValues();
}

void Director::updateWinSizeInPixels() {
    const float factor = getInternalContentScaleFactor();
    // For example, 480x320 points with a factor of 2 give 960x640 pixels.
    m_winSizeInPixels = Size(m_winSizeInPoints.width * factor, m_winSizeInPoints.height * factor);
}

void Director::setContentScaleFactor(float factor) {
    if (factor == m_contentScaleFactor) return;
    m_contentScaleFactor = factor;
    updateWinSizeInPixels();
    if (m_glView) setProjection2D();
}

void Director::setViewport() {
    if (m_glView) m_glView->setViewPortInPoints(0, 0, m_winSizeInPixels.width, m_winSizeInPixels.height);
}

void Director::setProjection2D() {
    if (m_glView) m_winSizeInPoints = m_glView->getSize();
    updateWinSizeInPixels();
    setViewport();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // One unit is one point with the origin at the bottom left; z from -1024 to 1024 stays inside
    // the clipping volume.
    glOrthof(0, m_winSizeInPoints.width, 0, m_winSizeInPoints.height, -1024, 1024);
    // Modelview is left as the current matrix mode, because drawScene and the nodes push their
    // transforms there.
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

void Director::setGLDefaultValues() {
    gl::invalidateState();
    glClearColor(0, 0, 0, 1);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glEnable(GL_BLEND);
    glBlendFunc(kBlendPremultiplied.src, kBlendPremultiplied.dst);
    glEnable(GL_TEXTURE_2D);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    setProjection2D();
}

Point Director::convertToGL(const Point& viewPoint) const {
    if (!m_glView) return viewPoint;
    const Rect viewPort = m_glView->getViewPort();
    const float scale = m_glView->getScreenScaleFactor();
    if (scale == 0) return viewPoint;
    // With a height of 320, a scale of 2 and a viewport origin of (10, 20), the view point (110,
    // 120) becomes x = 100 / 2 = 50 and y = 320 - 100 / 2 = 270. convertToUI turns (50, 270) back
    // into (110, 120).
    return Point((viewPoint.x - viewPort.origin.x) / scale,
                 m_winSizeInPoints.height - (viewPoint.y - viewPort.origin.y) / scale);
}

Point Director::convertToUI(const Point& glPoint) const {
    if (!m_glView) return glPoint;
    const Rect viewPort = m_glView->getViewPort();
    const float scale = m_glView->getScreenScaleFactor();
    return Point(glPoint.x * scale + viewPort.origin.x,
                 (m_winSizeInPoints.height - glPoint.y) * scale + viewPort.origin.y);
}

// --- display modes and full screen ---

float Director::getInternalContentScaleFactor() const {
    return m_displayMode == VeskDisplayMode_OnlyHD ? 2.0f : m_contentScaleFactor;
}

bool Director::setDisplayMode(int mode) {
    if (mode == m_displayMode) return true;
    if (mode != VeskDisplayMode_Normal && mode != VeskDisplayMode_AutoHD && mode != VeskDisplayMode_OnlyHD) {
        log("Director::setDisplayMode: %d is no display mode", mode);
        return false;
    }
    if (m_glView && !m_glView->canSetContentScaleFactor()) return false;
    const bool hd = mode == VeskDisplayMode_AutoHD;
    m_retinaDisplay = hd;
    m_contentScaleFactor = hd ? 2.0f : 1.0f;
    m_displayMode = static_cast<VeskDisplayMode>(mode);
    updateWinSizeInPixels();
    if (m_glView) {
        m_glView->setContentScaleFactor(getInternalContentScaleFactor());
        setProjection2D();
    }
    TextureCache::getInstance()->removeAllTextures();
    return true;
}

void Director::setDefaultViewSize(const Size& size) {
    m_defaultViewSize = size;
    m_screenViewSize = size;
}

float Director::getFullScreenRatio(float minimum, float maximum, float ratio) {
    return std::min(std::max(ratio, minimum), maximum);
}

// Units: the default and screen view sizes are design pixels (720 high); the screen's aspect ratio is
// taken from the frame in screen pixels, and only as a ratio; the GL view's design size is in points,
// half the design pixels. Everything is computed in design pixels and halved once at the end.
void Director::enableFullScreen(bool enable, float minimumRatio, float maximumRatio) {
    if (!m_glView || m_defaultViewSize.width <= 0 || m_defaultViewSize.height <= 0) {
        log("Director::enableFullScreen: no GL view or default view size yet");
        return;
    }
    float width = m_defaultViewSize.width;
    float height = m_defaultViewSize.height;
    if (enable) {
        const float ratio = getFullScreenRatio(minimumRatio, maximumRatio, m_glView->getViewRatio());
        if (!(ratio > 0) || !std::isfinite(ratio)) {
            log("Director::enableFullScreen: no usable aspect ratio (%g)", static_cast<double>(ratio));
            return;
        }
        if (width > height) {
            width = std::floor(height * ratio + 0.5f);
        } else {
            height = std::floor(width / ratio + 0.5f);
        }
    }
    m_glView->create(static_cast<float>(static_cast<int>(width) / 2), static_cast<float>(static_cast<int>(height) / 2));
    m_screenViewSize = Size(width, height);
    setProjection2D();
    setOpenGLView(m_glView);
}

// --- screenshots ---

void Director::registerScreenshotHandler(const std::string& path, int handler) {
    unregisterScreenshotHandler();
    m_screenshotPath = path;
    m_screenshotHandler = handler;
}

void Director::unregisterScreenshotHandler() {
    const int handler = std::exchange(m_screenshotHandler, 0);
    m_screenshotPath.clear();
    if (handler == 0) return;
    if (ScriptEngine* engine = ScriptEngineManager::shared().currentEngine()) engine->removeLuaHandler(handler);
}

// The request is taken before its handler runs, so a request the handler makes waits for the next frame.
void Director::serveScreenshotRequest() {
    const int handler = std::exchange(m_screenshotHandler, 0);
    const std::string path = std::move(m_screenshotPath);
    m_screenshotPath.clear();
    const bool saved = saveScreenshot(path);
    if (!saved) log("Director: cannot save the screenshot to %s", path.c_str());
    if (ScriptEngine* engine = ScriptEngineManager::shared().currentEngine()) {
        engine->executeFunctionWithIntegerData(handler, saved ? kScreenshotSuccess : kScreenshotFailure);
        engine->removeLuaHandler(handler);
    }
}

bool Director::saveScreenshot(const std::string& path) const {
    if (!m_glView || path.empty()) return false;
    // Frame pixels, as the viewport is.
    const Rect viewPort = m_glView->getViewPort();
    const int x = static_cast<int>(viewPort.origin.x);
    const int y = static_cast<int>(viewPort.origin.y);
    const int width = static_cast<int>(viewPort.size.width);
    const int height = static_cast<int>(viewPort.size.height);
    if (width <= 0 || height <= 0 || x < 0 || y < 0 || width > Image::kMaxDimension || height > Image::kMaxDimension) {
        return false;
    }
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    std::vector<unsigned char> pixels(rowBytes * static_cast<size_t>(height));
    // Errors left over from the frame would be taken for a failed read.
    for (int i = 0; i < 8 && glGetError() != GL_NO_ERROR; ++i) {
    }
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    if (glGetError() != GL_NO_ERROR) return false;
    // GL's first row is the bottom one; the image's is the top of the screen.
    std::vector<unsigned char> flipped(pixels.size());
    for (int row = 0; row < height; ++row) {
        std::copy_n(pixels.data() + static_cast<size_t>(height - 1 - row) * rowBytes, rowBytes,
                    flipped.data() + static_cast<size_t>(row) * rowBytes);
    }
    Image* image = new Image();
    const bool saved = image->initWithRawData(flipped.data(), width, height, 8, false) && image->saveToFile(path, true);
    image->release();
    return saved;
}

void Director::setNotificationNode(Node* node) { assignRetained(m_notificationNode, node); }

void Director::end() {
    stopRunningScene();
    releaseAndClear(m_nextScene);
    m_nextChange = SceneChange::Replace;
    dropSceneStack();
    releaseAndClear(m_notificationNode);
    m_actionManager->removeAllActions();
    m_scheduler->unscheduleAll();
    // The action manager's own update entry must survive a purge.
    scheduleActionManager();
    SpriteFrameCache::getInstance()->removeSpriteFrames();  // frames hold textures
    TextureCache::getInstance()->removeAllTextures();
    AutoreleasePool::shared().drain();
}

}  // namespace engine
