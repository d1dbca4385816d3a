// libFuzzer target: bytes as an effect file played by the effect drivers, next to an image, a particle file and
// an effect that nests back: a dispatcher on two referenced sprites (played, released, one name cleared, cleared
// with and without restore) and a delegate binding curves to sprites added later (played, loaded again over
// its children, a bound child removed, cleared) never crash or hang.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "effect_fuzz_folder.h"
#include "effects/vfx.h"
#include "effects/vfx_delegate.h"
#include "effects/vfx_dispatcher.h"
#include "engine/director.h"
#include "engine/gl_view.h"
#include "engine/image.h"
#include "engine/log.h"
#include "engine/node.h"
#include "engine/ref.h"
#include "engine/scheduler.h"
#include "engine/sprite.h"
#include "engine/texture_cache.h"

namespace {

// Plays the input file through two drivers on one stage: a dispatcher that refers to sprites under
// another parent, then a delegate that has the sprites as its own children. Between the calls that
// change a driver's state, run ticks the director's scheduler and, with a GL context, draws the
// stage. The folder, the context and the shared caches outlive one input, so the caches of parsed
// files are purged first and the textures and autorelease pool emptied last.
void run(engine::Node* stage, bool drawable) {
    engine::Scheduler* scheduler = engine::Director::getInstance()->getScheduler();
    // A zero step, ordinary frames and two long jumps; the short step after each jump runs on
    // whatever state the jump left.
    for (const float dt : {0.0f, 0.016f, 2.5f, 0.016f, 1000.0f, 0.016f}) {
        scheduler->tick(dt);
        if (drawable) stage->visit();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool drawable = effect_fuzz::setUpOnce("/tmp/effect-drivers-fuzz-XXXXXX");
    effect_fuzz::writeText(effect_fuzz::folder() + "fx.vfx", std::string(reinterpret_cast<const char*>(data), size));
    // Each input is a new file under the same name.
    effects::VeskVfx::purgeDictionaryCache();
    effects::VfxDispatcher::purgeDictionaryCache();
    effects::VfxDelegate::purgeDictionaryCache();
    const std::string file = effect_fuzz::folder() + "fx.vfx";
    const std::string dot = effect_fuzz::folder() + "images/dot.png";

    engine::Node* stage = engine::Node::create();
    // The pool is drained inside the loops, so the stage needs this reference until the release at
    // the end.
    stage->retain();
    stage->onEnter();
    for (int round = 0; round < 2; ++round) {
        engine::Node* parent = engine::Node::create();
        stage->addChild(parent);
        engine::Sprite* hero = engine::Sprite::create(dot);
        engine::Sprite* villain = engine::Sprite::create(dot);
        if (!hero || !villain) break;
        // Mirrored and doubled, so the driver meets a starting scale that is neither positive nor
        // 1.
        hero->setScaleX(-2);
        parent->addChild(hero);
        parent->addChild(villain);
        effects::VfxDispatcher* dispatcher = effects::VfxDispatcher::vfxDispatcher();
        stage->addChild(dispatcher);
        dispatcher->addReference(hero, "hero");
        dispatcher->addReference(villain, "villain");
        // Round 0 passes false and true, round 1 true and false.
        dispatcher->setAutoRemove(round == 1, round == 0);
        if (dispatcher->initWithFileAfterAddReference(file)) {
            // In round 1 the release below has to deal with a repeating effect.
            if (round == 1) dispatcher->setRepeatForever();
            dispatcher->setColor(engine::Color3B(10, 200, 30));
            dispatcher->play();
            run(stage, drawable);
            dispatcher->reserveRelease();
            run(stage, drawable);
            dispatcher->clearMotion("hero");
            dispatcher->setPaused(true);
            dispatcher->setPaused(false);
            // The villain leaves its parent while the dispatcher may still refer to it, just
            // before clear.
            parent->removeChild(villain, true);
            dispatcher->clear(round == 0);
        }
        stage->removeAllChildrenWithCleanup(true);
        engine::AutoreleasePool::shared().drain();
    }
    for (int mode = 0; mode < 2; ++mode) {
        effects::VfxDelegate* delegate = effects::VfxDelegate::vfxDelegateWithFile(file);
        if (!delegate) break;
        stage->addChild(delegate);
        engine::Sprite* hero = engine::Sprite::create(dot);
        if (hero) {
            hero->setVisible(mode == 0);
            delegate->addChild(hero, "hero");
        }
        if (engine::Sprite* villain = engine::Sprite::create(dot)) delegate->addChild(villain, "villain");
        delegate->setSourcePosition(3, 4);
        delegate->play();
        run(stage, drawable);
        // Loads again while the sprites from the first load are still attached; mode is 0, then 1.
        delegate->initWithFile(file, mode);
        delegate->play();
        run(stage, drawable);
        // Removed only if it is still the delegate's child after the reload and the ticks.
        if (hero && hero->getParent() == delegate) delegate->removeChild(hero, true);
        delegate->reserveRelease();
        run(stage, drawable);
        delegate->clear(effects::VfxDelegate::kClearDrivenNodes);
        delegate->removeAllChildrenWithCleanup(true);
        stage->removeAllChildrenWithCleanup(true);
        engine::AutoreleasePool::shared().drain();
    }
    stage->onExit();
    stage->release();
    engine::TextureCache::getInstance()->removeAllTextures();
    engine::AutoreleasePool::shared().drain();
    return 0;
}
