// Scene transitions: fade through a colour, slide in from an edge.
#include "engine/transition.h"

#include <algorithm>

#include "engine/director.h"
#include "engine/gl.h"
#include "engine/layer.h"
#include "engine/log.h"
#include "engine/touch_dispatcher.h"

namespace engine {

// --- TransitionScene ---

bool TransitionScene::init(float duration, Scene* scene) {
    if (!scene) {
        log("Transition: no scene to go to");
        return false;
    }
    // A nested transition would enter while touches are already switched off, and would save that
    // as the state to restore on exit.
    if (dynamic_cast<TransitionScene*>(scene)) {
        log("Transition: the scene to go to is itself a transition");
        return false;
    }
    // The negated test also refuses NaN, which a plain duration < 0 would let through. Zero is
    // accepted and makes getProgress() return 1 at once.
    if (!(duration >= 0)) {
        log("Transition: the duration %g is not a time", static_cast<double>(duration));
        return false;
    }
    // The scene is retained only after the base init has succeeded, so a failed init holds no
    // reference to it.
    if (!Scene::init()) return false;
    m_duration = duration;
    assignRetained(m_inScene, scene);
    return true;
}

TransitionScene::~TransitionScene() {
    releaseAndClear(m_inScene);
    releaseAndClear(m_outScene);
}

float TransitionScene::getProgress() const {
    // Avoids dividing by zero. Otherwise 0.5 s into a 2 s transition gives 0.25, and a late last
    // frame is capped at 1.
    if (m_duration <= 0) return 1;
    return std::min(1.0f, m_elapsed / m_duration);
}

void TransitionScene::start(Scene* outScene, bool cleanupOutScene) {
    assignRetained(m_outScene, outScene);
    m_cleanupOut = cleanupOutScene;
}

// Ends the transition and hands the incoming scene to the caller together with the reference
// init() took, so the caller must release it. Clearing the fields keeps a later onExit(),
// cleanup() or the destructor from touching either scene again, and the incoming one stays
// entered.
Scene* TransitionScene::finish() {
    if (Scene* out = m_outScene) {
        m_outScene = nullptr;
        // The order matters: exit, then cleanup, then the release that may destroy the scene.
        if (out->isRunning()) out->onExit();
        if (m_cleanupOut) out->cleanup();
        out->release();
    }
    Scene* in = m_inScene;
    m_inScene = nullptr;
    m_inEntered = false;
    return in;
}

void TransitionScene::onEnter() {
    Scene::onEnter();
    if (TouchDispatcher* touches = Director::getInstance()->getTouchDispatcher()) {
        // Saved rather than assumed to be on, so that onExit() puts back whatever was set before.
        m_touchWasOn = touches->isDispatchEvents();
        touches->setDispatchEvents(false);
    }
    // The flag keeps the incoming scene from being entered twice and tells onExit() whether there
    // is an entry to undo.
    if (m_inScene && !m_inEntered) {
        m_inEntered = true;
        m_inScene->onEnter();
    }
    scheduleUpdate();
}

void TransitionScene::onExit() {
    Scene::onExit();
    if (TouchDispatcher* touches = Director::getInstance()->getTouchDispatcher()) {
        touches->setDispatchEvents(m_touchWasOn);
    }
    // Both scenes are still held here only if finish() has not run, as when the transition itself
    // is cut short.
    if (m_outScene && m_outScene->isRunning()) m_outScene->onExit();
    if (m_inScene && m_inEntered) {
        m_inEntered = false;
        m_inScene->onExit();
    }
}

void TransitionScene::cleanup() {
    Scene::cleanup();
    // The outgoing scene is cleaned up only if start() was told to do so.
    if (m_outScene && m_cleanupOut) m_outScene->cleanup();
    if (m_inScene) m_inScene->cleanup();
}

void TransitionScene::update(float dt) {
    if (m_done) return;  // the incoming scene is asked for
    // A negative step counts as zero, so progress never runs backwards.
    m_elapsed += std::max(dt, 0.0f);
    if (m_elapsed < m_duration) return;
    m_done = true;
    // A scene change the scripts asked for wins; it finishes this transition anyway.
    Director* director = Director::getInstance();
    if (!director->getNextScene() && m_inScene) director->replaceScene(m_inScene);
}

void TransitionScene::visit() {
    if (!isVisible()) return;
    // The scenes go first, so this scene's own children, such as the fade's cover, are drawn over
    // them with the opacity just set.
    drawScenes(getProgress());
    Scene::visit();
}

void TransitionScene::drawScenes(float) {
    if (m_inScene) m_inScene->visit();
}

void TransitionScene::visitMoved(Scene* scene, float dx, float dy) {
    if (!scene) return;
    glPushMatrix();
    glTranslatef(dx, dy, 0);
    scene->visit();
    glPopMatrix();
}

// --- TransitionFade ---

TransitionFade* TransitionFade::create(float duration, Scene* scene) {
    return create(duration, scene, Color3B(0, 0, 0));
}

TransitionFade* TransitionFade::create(float duration, Scene* scene, const Color3B& color) {
    return createAutoreleased<TransitionFade>(duration, scene, color);
}

bool TransitionFade::init(float duration, Scene* scene, const Color3B& color) {
    if (!TransitionScene::init(duration, scene)) return false;
    m_color = color;
    // Starts fully transparent; drawScenes() sets the opacity on each frame.
    m_cover = ColorLayer::create(Color4B(color.r, color.g, color.b, 0));
    if (!m_cover) return false;
    addChild(m_cover);
    return true;
}

void TransitionFade::drawScenes(float progress) {
    // Opaque at the middle: the switch from one scene to the other is hidden under the colour.
    const bool outHalf = progress < 0.5f;
    // Rises from 0 to 1 and falls back: progress 0.25 and 0.75 both give 0.5, which becomes
    // opacity 128 below.
    const float cover = outHalf ? progress * 2 : (1 - progress) * 2;
    if (outHalf) {
        if (Scene* out = getOutScene()) out->visit();
    } else {
        TransitionScene::drawScenes(progress);
    }
    // Adding 0.5 before the cast rounds to the nearest step instead of down.
    m_cover->setOpacity(static_cast<uint8_t>(std::clamp(cover, 0.0f, 1.0f) * 255 + 0.5f));
}

// --- TransitionSlideIn ---

bool TransitionSlideIn::init(float duration, Scene* scene, From from) {
    if (!TransitionScene::init(duration, scene)) return false;
    m_from = from;
    return true;
}

void TransitionSlideIn::drawScenes(float progress) {
    const Size win = Director::getInstance()->getWinSize();
    // The direction the scenes move in, and how far the incoming one still has to go.
    float dirX = 0, dirY = 0;
    switch (m_from) {
        case From::Left: dirX = win.width; break;
        case From::Right: dirX = -win.width; break;
        case From::Top: dirY = -win.height; break;
        case From::Bottom: dirY = win.height; break;
    }
    const float rest = 1 - progress;
    // The two scenes stay exactly one window apart. From the left with a width of 800 and progress
    // 0.25, the outgoing scene is at x = 200 and the incoming one at -600.
    visitMoved(getOutScene(), dirX * progress, dirY * progress);
    visitMoved(getInScene(), -dirX * rest, -dirY * rest);
}

TransitionSlideInL* TransitionSlideInL::create(float duration, Scene* scene) {
    return createAutoreleased<TransitionSlideInL>(duration, scene, From::Left);
}

TransitionSlideInR* TransitionSlideInR::create(float duration, Scene* scene) {
    return createAutoreleased<TransitionSlideInR>(duration, scene, From::Right);
}

TransitionSlideInT* TransitionSlideInT::create(float duration, Scene* scene) {
    return createAutoreleased<TransitionSlideInT>(duration, scene, From::Top);
}

TransitionSlideInB* TransitionSlideInB::create(float duration, Scene* scene) {
    return createAutoreleased<TransitionSlideInB>(duration, scene, From::Bottom);
}

}  // namespace engine
