// libFuzzer target: bytes as a particle file of the extended particle system; reading, emitting, stepping
// (long and zero steps, a delay, the emission switch) and drawing never crash or divide into NaN quads.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "effects/particle_system_ext.h"
#include "engine/director.h"
#include "engine/gl_view.h"
#include "engine/image.h"
#include "engine/log.h"
#include "engine/node.h"
#include "engine/plist.h"
#include "engine/ref.h"
#include "engine/value.h"

namespace {

// The folder holding the one texture the inputs may name ("white.png"), ending with '/'.
std::string g_folder;

// A headless context when one can be made, so the texture uploads and quads draw.
bool setUpOnce() {
    engine::setLogSink([](const std::string&) {});
    char pattern[] = "/tmp/particle-file-fuzz-XXXXXX";
    if (const char* made = ::mkdtemp(pattern)) g_folder = std::string(made) + "/";
    const std::vector<unsigned char> white(4 * 4 * 4, 255);
    engine::Image* image = new engine::Image();
    if (image->initWithRawData(white.data(), 4, 4)) image->saveToFile(g_folder + "white.png");
    image->release();
    engine::GLView* view = engine::GLView::shared();
    if (!view->initContext(64, 64)) return false;
    view->setFrameSize(64, 64);
    view->create(64, 64);
    engine::Director::getInstance()->setOpenGLView(view);
    engine::Director::getInstance()->setGLDefaultValues();
    return true;
}

void exercise(const engine::Value& dictionary, bool drawable, uint8_t knobs) {
    engine::Node* world = engine::Node::create();
    effects::VeskParticleSystem* system = new effects::VeskParticleSystem();
    if (system->initWithDictionary(dictionary, g_folder)) {
        world->addChild(system);
        if (knobs & 1) system->setDelay(0.02f);
        if (knobs & 2) system->setScale(0);
        if (knobs & 4) system->setParticleWorld(world);
        system->setAbsSourcePosition(engine::Point(knobs & 8 ? 1e30f : 3, -2));
        for (const float dt : {0.0f, 0.016f, 6.0f, 0.016f, 0.5f}) system->update(dt);
        system->setIsEmitterEnabled(false);
        system->update(0.016f);
        if (drawable) system->visit();
        system->setIsEmitterEnabled(true);
        system->resetSystem();
        system->update(0.25f);
        system->setParticleWorld(nullptr);
        world->removeAllChildrenWithCleanup(true);
    }
    system->release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool drawable = setUpOnce();
    const uint8_t knobs = size > 0 ? data[size - 1] : 0;
    const engine::Value parsed = engine::parsePlist(data, size);
    exercise(parsed, drawable, knobs);
    // The same keys with a texture that exists, so that most inputs get past loading to emission.
    if (parsed.isDictionary()) {
        engine::Value textured = parsed;
        textured.set("textureFileName", "white.png");
        exercise(textured, drawable, knobs);
    }
    engine::AutoreleasePool::shared().drain();
    return 0;
}
