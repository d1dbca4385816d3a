// libFuzzer target: bytes as a particle file, and as embedded texture data; loading, stepping and drawing never crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/director.h"
#include "engine/gl_view.h"
#include "engine/log.h"
#include "engine/particle_system_quad.h"
#include "engine/plist.h"
#include "engine/ref.h"
#include "engine/texture_cache.h"
#include "engine/value.h"

namespace {

// A headless context when one can be made, so textures upload and quads draw; without one the texture paths
// fail the way they would on a lost surface.
bool setUpOnce() {
    engine::setLogSink([](const std::string&) {});
    engine::GLView* view = engine::GLView::shared();
    if (!view->initContext(64, 64)) return false;
    view->setFrameSize(64, 64);
    view->create(64, 64);
    engine::Director::getInstance()->setOpenGLView(view);
    engine::Director::getInstance()->setGLDefaultValues();
    return true;
}

void exercise(const engine::Value& dictionary, bool drawable) {
    engine::ParticleSystemQuad* system = new engine::ParticleSystemQuad();
    if (system->initWithDictionary(dictionary, "fuzz/")) {
        // A long first step fills the pool; short ones move, age and kill particles.
        for (const float dt : {0.0f, 3.0f, 0.016f, 0.5f, 0.016f}) system->update(dt);
        if (drawable) system->visit();
    }
    system->release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool drawable = setUpOnce();

    exercise(engine::parsePlist(data, size), drawable);

    engine::Value embedded = engine::Value::makeDictionary();
    embedded.set("maxParticles", 8);
    embedded.set("particleLifespan", 1.0);
    embedded.set("startParticleSize", 4.0);
    embedded.set("textureImageData", std::string(reinterpret_cast<const char*>(data), size));
    exercise(embedded, drawable);

    // Every input is cached under its own key: keep the cache from growing over the run.
    engine::TextureCache::getInstance()->removeAllTextures();
    engine::AutoreleasePool::shared().drain();
    return 0;
}
