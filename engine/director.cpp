// The director: scene changes, the main loop, projection and view conversions.
#include "engine/director.h"

#include "engine/accelerometer.h"
#include "engine/action_manager.h"
#include "engine/gl.h"
#include "engine/gl_view.h"
#include "engine/keypad_dispatcher.h"
#include "engine/log.h"
#include "engine/ref.h"
#include "engine/scene.h"
#include "engine/scheduler.h"
#include "engine/sprite_frame_cache.h"
#include "engine/texture_cache.h"
#include "engine/touch_dispatcher.h"
#include "engine/transition.h"

namespace engine {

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
}

Director::~Director() {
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
    ActionManager* actions = m_actionManager;
    m_scheduler->scheduleUpdate(actions, kPrioritySystem, false, [actions](float dt) { actions->update(dt); });
}

void Director::stopRunningScene() {
    if (!m_runningScene) return;
    Scene* old = m_runningScene;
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
    m_lastUpdate = now;
    if (m_nextDeltaTimeZero) {
        m_nextDeltaTimeZero = false;
        return 0;
    }
    if (m_fixedDeltaTime > 0) return m_fixedDeltaTime;
    return dt > 0 ? dt : 0;
}

void Director::mainLoop() {
    if (m_animating) drawScene(computeDeltaTime());
    AutoreleasePool::shared().drain();
}

void Director::drawScene(float dt) {
    if (!m_paused) m_scheduler->tick(dt);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // The scene change happens here, after the tick, so a replacement requested this frame shows now.
    if (m_nextScene) setNextScene();
    glPushMatrix();
    if (m_runningScene) m_runningScene->visit();
    for (const FrameHook& hook : m_afterSceneDrawnHooks) hook();
    if (m_notificationNode) m_notificationNode->visit();
    glPopMatrix();
    ++m_totalFrames;
}

// --- view and projection ---

void Director::setOpenGLView(GLView* view) {
    if (view == m_glView) return;
    m_glView = view;
    if (!view) return;
    m_winSizeInPoints = view->getSize();
    updateWinSizeInPixels();
    const float factor = getInternalContentScaleFactor();
    if (factor != 1 && view->canSetContentScaleFactor()) view->setContentScaleFactor(factor);
    setGLDefaultValues();
}

void Director::updateWinSizeInPixels() {
    const float factor = getInternalContentScaleFactor();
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
    glOrthof(0, m_winSizeInPoints.width, 0, m_winSizeInPoints.height, -1024, 1024);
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
