// Scene transitions: a scene that shows the way from the running scene to another one, given to
// Director::replaceScene in place of the new scene.
#pragma once

#include "engine/scene.h"
#include "engine/types.h"

namespace engine {

class ColorLayer;

// The director runs the transition as its scene. When it starts, the scene that was running becomes its
// outgoing scene and goes on running (its actions and timers too); the incoming scene gets its onEnter at
// once. While the transition runs, the touch dispatcher delivers nothing. When the duration has passed the
// transition asks the director for its incoming scene (unless a scene change is already asked for): the
// outgoing scene gets its onExit and cleanup (only onExit when it was pushed, to wait below), the incoming
// one becomes the running scene without entering again and gets onEnterTransitionDidFinish. Any other scene change while a transition runs finishes it
// first, the same way, so a transition replaced mid-way starts from its incoming scene.
class TransitionScene : public Scene {
public:
    using Scene::init;
    // False (create gives nullptr, with a log line) for a null scene, a transition as the scene, or a
    // negative duration.
    bool init(float duration, Scene* scene);

    Scene* getInScene() const { return m_inScene; }
    Scene* getOutScene() const { return m_outScene; }
    float getDuration() const { return m_duration; }
    // 0 when started, 1 once the duration has passed.
    float getProgress() const;

    // Director side. start takes the outgoing scene (may be null; retained); finish gives the outgoing
    // scene its onExit (and its cleanup, unless it waits on the director's stack), drops it and hands back
    // the incoming scene with its reference.
    void start(Scene* outScene, bool cleanupOutScene = true);
    Scene* finish();

    void onEnter() override;
    void onExit() override;
    void cleanup() override;
    void update(float dt) override;
    void visit() override;

protected:
    ~TransitionScene() override;
    // Draws the two scenes at the progress; the base draws the incoming scene.
    virtual void drawScenes(float progress);
    // Visits a scene moved by (dx, dy) points.
    static void visitMoved(Scene* scene, float dx, float dy);

private:
    Scene* m_inScene = nullptr;   // retained
    Scene* m_outScene = nullptr;  // retained while the transition runs
    float m_duration = 0;
    float m_elapsed = 0;
    bool m_inEntered = false;
    bool m_done = false;
    bool m_cleanupOut = true;
    bool m_touchWasOn = true;
};

// Out to a colour over the first half (the outgoing scene under a colour growing opaque), then in from it
// over the second half (the incoming scene under the colour fading away). Black unless given.
class TransitionFade : public TransitionScene {
public:
    static TransitionFade* create(float duration, Scene* scene);
    static TransitionFade* create(float duration, Scene* scene, const Color3B& color);
    using TransitionScene::init;
    bool init(float duration, Scene* scene, const Color3B& color);

    const Color3B& getFadeColor() const { return m_color; }

protected:
    void drawScenes(float progress) override;

private:
    Color3B m_color{0, 0, 0};
    ColorLayer* m_cover = nullptr;  // a child
};

// The incoming scene slides in from one edge of the window and pushes the outgoing one out at the other,
// at an even speed.
class TransitionSlideIn : public TransitionScene {
public:
    enum class From { Left, Right, Top, Bottom };
    using TransitionScene::init;
    bool init(float duration, Scene* scene, From from);

    From getFrom() const { return m_from; }

protected:
    void drawScenes(float progress) override;

private:
    From m_from = From::Left;
};

class TransitionSlideInL : public TransitionSlideIn {
public:
    static TransitionSlideInL* create(float duration, Scene* scene);
};

class TransitionSlideInR : public TransitionSlideIn {
public:
    static TransitionSlideInR* create(float duration, Scene* scene);
};

class TransitionSlideInT : public TransitionSlideIn {
public:
    static TransitionSlideInT* create(float duration, Scene* scene);
};

class TransitionSlideInB : public TransitionSlideIn {
public:
    static TransitionSlideInB* create(float duration, Scene* scene);
};

}  // namespace engine
