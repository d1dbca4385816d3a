// Demo application lifecycle.
#include "app/demo_application.h"

#include "app/demo_scene.h"
#include "engine/audio_engine.h"
#include "engine/director.h"
#include "engine/gl_view.h"
#include "engine/log.h"
#include "engine/texture_cache.h"

using namespace engine;

namespace app {

// Connects the demo scene to the engine's lifecycle. Launching gives the director its view and
// projection before the scene is created, because the scene's layout reads the window size from
// the director. Entering the background halts the director, trims the texture cache and pauses the
// music.
bool DemoApplication::applicationDidFinishLaunching() {
    Director* director = Director::getInstance();
    director->setOpenGLView(GLView::shared());
    director->setProjection2D();
    director->setDisplayStats(false);
    director->setAnimationInterval(1.0 / 30);
    director->runWithScene(DemoScene::create());
    return true;
}

void DemoApplication::applicationDidEnterBackground() {
    Director::getInstance()->stopAnimation();
    Director::getInstance()->pause();
    log("demo: enter background");
    TextureCache::getInstance()->removeUnusedTextures();
    AudioEngine::getInstance()->pauseBackgroundMusic();
}

// Undoes the background steps in reverse: the director resumes before its animation starts again,
// and the music follows last.
void DemoApplication::applicationWillEnterForeground() {
    Director::getInstance()->resume();
    Director::getInstance()->startAnimation();
    log("demo: enter foreground");
    AudioEngine::getInstance()->resumeBackgroundMusic();
}

void DemoApplication::applicationDidReceiveMemoryWarning() {
    log("demo: memory warning");
    TextureCache::getInstance()->removeUnusedTextures();
}

void DemoApplication::applicationReachabilityChanged() { log("demo: reachability changed"); }

}  // namespace app
