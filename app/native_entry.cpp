// The application's JNI entry points: library load, sound set-up, and the surface calls that start the
// application on the first surface and rebuild the GL state after a lost context.
#include <jni.h>

#include <algorithm>
#include <chrono>

#include "app/game_application.h"
#include "bridge/vesk_friends.h"
#include "engine/audio_engine.h"
#include "engine/director.h"
#include "engine/gl_view.h"
#include "engine/jni_helper.h"
#include "engine/log.h"
#include "engine/texture_cache.h"
#include "patcher/vesk_patcher.h"
#include "render/character/vesk_character.h"
#include "render/object/vesk_object.h"
#include "widgets/tile_batch_node.h"

using namespace engine;

namespace {

// Every design is 720 points high; its width follows the surface's aspect ratio.
constexpr float kDesignHeight = 720.0f;

// Lives for the rest of the process once the first surface made it. It is never destroyed at exit:
// its destructor uses engine singletons that are statics, which may be gone by then.
app::GameApplication* g_application = nullptr;

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void*) {
    JniHelper::onLoad(vm);
    return JNI_VERSION_1_4;
}

JNIEXPORT void JNICALL Java_engine_EngineActivity_soundInit(JNIEnv* env, jobject activity) {
    log("%s", "SoundInit");
    AudioEngine::getInstance()->initialise(env, activity);
}

// A new GL context after a lost one; the first surface has no view yet and needs none of this. Atlases
// are dropped before the reload and rebuilt after it, since they are drawn from the reloaded textures.
JNIEXPORT void JNICALL Java_engine_EngineRenderer_nativeOnSurfaceCreated(JNIEnv*, jclass) {
    Director* director = Director::getInstance();
    if (!director->getOpenGLView()) return;
    render::VeskCharacter::removeAllAtlasTextures();
    render::VeskObject::removeAllAtlasTextures();
    TextureCache::getInstance()->reloadAllTextures();
    widgets::TileBatchNode::setAllVBODirty();
    director->setGLDefaultValues();
    render::VeskCharacter::recreateAllAtlas();
    render::VeskObject::recreateAllAtlas();
}

// The first surface starts the application; a later change of size (a resized window) fits the view to the
// new surface in the same way and sets the projection again, so the scripts see the new window size.
JNIEXPORT void JNICALL Java_engine_EngineRenderer_nativeOnSurfaceChanged(JNIEnv*, jclass, jint width, jint height) {
    Director* director = Director::getInstance();
    if (width <= 0 || height <= 0) return;  // no usable surface yet
    GLView* view = GLView::shared();
    const bool started = director->getOpenGLView() != nullptr;
    if (started && view->getFrameSize() == Size(static_cast<float>(width), static_cast<float>(height))) return;
    const float designWidth = kDesignHeight / static_cast<float>(height) * static_cast<float>(width);
    view->setFrameSize(static_cast<float>(width), static_cast<float>(height));
    // The view works in half the design's pixels.
    view->create(static_cast<float>(static_cast<int>(designWidth) / 2),
                 static_cast<float>(static_cast<int>(kDesignHeight) / 2));
    director->setDefaultViewSize(Size(designWidth, kDesignHeight));
    if (started) {
        director->setProjection2D();
        return;
    }
    director->setOpenGLView(view);

    delete g_application;  // only when the start-up runs again in one process (tests)
    g_application = new app::GameApplication();
    bridge::VeskFriendsInit(static_cast<bridge::VeskFriendsCallback*>(g_application));
    g_application->run();
}

// The activity is being destroyed (on the device) or the runner is exiting: the patch run is stopped, with
// a bounded wait, so that no transfer outlives the activity. The application itself stays (see above).
JNIEXPORT void JNICALL Java_engine_EngineActivity_nativeOnDestroy(JNIEnv*, jobject) {
    if (g_application) g_application->applicationWillTerminate();
}

// A process about to exit waits, up to the given time, for a patch thread the stop above left running.
JNIEXPORT jboolean JNICALL Java_engine_EngineActivity_nativeAwaitBackgroundWork(JNIEnv*, jobject, jint milliseconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, milliseconds));
    while (!patcher::VeskPatcher::GetInstance()->StopPatchThread()) {
        if (std::chrono::steady_clock::now() >= until) return JNI_FALSE;
    }
    return JNI_TRUE;
}

}  // extern "C"
