// The application's JNI entry points: sound set-up and the first surface, which starts the application.
#include <jni.h>

#include <memory>

#include "app/demo_application.h"
#include "engine/audio_engine.h"
#include "engine/director.h"
#include "engine/gl_view.h"
#include "engine/log.h"
#include "engine/texture_cache.h"

using namespace engine;

namespace {

constexpr float kDesignHeight = 720.0f;

std::unique_ptr<app::DemoApplication>& application() {
    static std::unique_ptr<app::DemoApplication> instance;
    return instance;
}

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_engine_EngineActivity_soundInit(JNIEnv* env, jobject activity) {
    log("%s", "SoundInit");
    AudioEngine::getInstance()->initialise(env, activity);
}

// A new GL context after a lost one: every texture must be uploaded again.
JNIEXPORT void JNICALL Java_engine_EngineRenderer_nativeOnSurfaceCreated(JNIEnv*, jclass) {
    Director* director = Director::getInstance();
    if (!director->getOpenGLView()) return;
    TextureCache::getInstance()->reloadAllTextures();
    director->setGLDefaultValues();
    log("demo: surface created again");
}

JNIEXPORT void JNICALL Java_engine_EngineRenderer_nativeOnSurfaceChanged(JNIEnv*, jclass, jint width, jint height) {
    Director* director = Director::getInstance();
    if (director->getOpenGLView()) return;
    if (width <= 0 || height <= 0) return;  // no usable surface yet
    // Design: 720 points high, width following the surface's aspect ratio.
    const float designWidth = kDesignHeight / static_cast<float>(height) * static_cast<float>(width);
    GLView* view = GLView::shared();
    view->setFrameSize(static_cast<float>(width), static_cast<float>(height));
    view->create(static_cast<float>(static_cast<int>(designWidth) / 2), static_cast<float>(720 / 2));
    director->setDefaultViewSize(Size(designWidth, kDesignHeight));
    director->setOpenGLView(view);
    application() = std::make_unique<app::DemoApplication>();
    application()->run();
}

}  // extern "C"
