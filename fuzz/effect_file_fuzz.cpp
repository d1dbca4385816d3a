// libFuzzer target: bytes as an effect file that may nest itself, next to an image, a particle file and an
// effect that nests back; loading, playing (once, repeating, released) and drawing never crash or hang.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "effect_fuzz_folder.h"
#include "effects/vfx.h"
#include "engine/director.h"
#include "engine/gl_view.h"
#include "engine/image.h"
#include "engine/log.h"
#include "engine/node.h"
#include "engine/ref.h"
#include "engine/scheduler.h"
#include "engine/texture_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool drawable = effect_fuzz::setUpOnce("/tmp/effect-fuzz-XXXXXX");
    effect_fuzz::writeText(effect_fuzz::folder() + "fx.vfx", std::string(reinterpret_cast<const char*>(data), size));
    // Each input is a new file under the same name.
    effects::VeskVfx::purgeDictionaryCache();

    engine::Node* stage = engine::Node::create();
    stage->retain();
    stage->onEnter();
    engine::Scheduler* scheduler = engine::Director::getInstance()->getScheduler();
    for (int round = 0; round < 3; ++round) {
        effects::VeskVfx* vfx = effects::VeskVfx::vfxWithFile(effect_fuzz::folder() + "fx.vfx", false, round != 1);
        if (!vfx) break;
        stage->addChild(vfx);
        if (round == 1) vfx->setRepeatForever();
        vfx->setSourcePosition(3, 4);
        vfx->setColor(engine::Color3B(10, 200, 30));
        vfx->play();
        for (const float dt : {0.0f, 0.016f, 2.5f, 0.016f, 1000.0f, 0.016f}) {
            scheduler->tick(dt);
            if (drawable) stage->visit();
        }
        if (round == 2) {
            vfx->reserveRelease();
            scheduler->tick(0.5f);
        }
        vfx->setPaused(true);
        vfx->setPaused(false);
        vfx->clear();
        stage->removeAllChildrenWithCleanup(true);
        engine::AutoreleasePool::shared().drain();
    }
    stage->onExit();
    stage->release();
    engine::TextureCache::getInstance()->removeAllTextures();
    engine::AutoreleasePool::shared().drain();
    return 0;
}
