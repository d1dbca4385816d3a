// Demo scene: a dark backdrop, sprites made from textures generated in code, moved by actions and by update.
#include "app/demo_scene.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/actions_interval.h"
#include "engine/director.h"
#include "engine/image.h"
#include "engine/layer.h"
#include "engine/log.h"
#include "engine/sprite.h"
#include "engine/texture_cache.h"
#include "engine/touch.h"
#include "engine/touch_dispatcher.h"

using namespace engine;

namespace app {

namespace {

// Builds a scene whose pictures are computed at run time, so it needs no asset files. The init
// method lays out a row of bouncing discs and one follower, taking each texture from the cache or
// drawing it on first use. Input is received only between onEnter and onExit, which register and
// remove the scene with the three dispatchers. Touches move the follower, the update tick turns
// it, and the other events are just logged.
constexpr int kBallSize = 64;

// A soft-edged disc of one colour, premultiplied, registered with the texture cache under `key`.
Texture2D* discTexture(const char* key, Color3B color) {
    // A hit is returned whatever colour was asked for, so one key has to stand for one colour.
    if (Texture2D* cached = TextureCache::getInstance()->textureForKey(key)) return cached;
    std::vector<unsigned char> pixels(kBallSize * kBallSize * 4);
    const float r = kBallSize * 0.5f;
    for (int y = 0; y < kBallSize; ++y) {
        for (int x = 0; x < kBallSize; ++x) {
            const float d = std::hypot(x + 0.5f - r, y + 0.5f - r);
            // Coverage falls from 1 to 0 over the last pixel of the radius. With r = 32, the pixel
            // at x = 0, y = 31 has d of about 31.5 and a of about 0.496, so a red of 230 is stored
            // as 114 and the alpha as 126. The corner pixel, with d of about 44.5, clamps to 0.
            const float a = std::fmax(0.0f, std::fmin(1.0f, r - d));
            unsigned char* p = &pixels[static_cast<size_t>((y * kBallSize + x) * 4)];
            p[0] = static_cast<unsigned char>(color.r * a);
            p[1] = static_cast<unsigned char>(color.g * a);
            p[2] = static_cast<unsigned char>(color.b * a);
            p[3] = static_cast<unsigned char>(255 * a);
        }
    }
    Image* image = new Image();
    Texture2D* texture = nullptr;
    if (image->initWithRawData(pixels.data(), kBallSize, kBallSize, 8, true)) {
        texture = TextureCache::getInstance()->addImage(image, key);
    }
    // Balances the new above on both paths; when the pixels were refused, the texture is still
    // null here.
    image->release();
    return texture;
}

}  // namespace

DemoScene* DemoScene::create() { return createAutoreleased<DemoScene>(); }

bool DemoScene::init() {
    if (!Scene::init()) return false;
    const Size win = Director::getInstance()->getWinSize();
    addChild(ColorLayer::create(Color4B(20, 24, 40, 255)), -1);

    const Color3B colors[] = {{230, 80, 70}, {90, 200, 110}, {80, 140, 240}, {240, 200, 60}, {200, 100, 220}};
    int index = 0;
    for (const Color3B& color : colors) {
        char key[32];
        std::snprintf(key, sizeof key, "demo/disc-%d", index);
        Texture2D* texture = discTexture(key, color);
        // Skipping leaves the index alone, so the next colour takes over this key, position and
        // tag and the row has no gap.
        if (!texture) continue;
        Sprite* sprite = Sprite::createWithTexture(texture);
        // Indices 0 to 4 land at 15, 32, 49, 66 and 83 percent of the width. The scale below
        // cycles through 0.6, 0.75 and 0.9.
        const float x = win.width * (0.15f + 0.17f * static_cast<float>(index));
        sprite->setPosition(x, win.height * 0.5f);
        sprite->setScale(0.6f + 0.15f * static_cast<float>(index % 3));
        // Bounce up and down forever, each at its own pace.
        const float duration = 0.8f + 0.2f * static_cast<float>(index);
        // The two moves cancel out, so repeating them does not drift: each disc travels from 50 to
        // 80 percent of the height and back. One leg lasts 0.8 for the first disc and 1.6 for the
        // fifth.
        sprite->runAction(RepeatForever::create(Sequence::create(
            {MoveBy::create(duration, Point(0, win.height * 0.3f)),
             MoveBy::create(duration, Point(0, -win.height * 0.3f))})));
        addChild(sprite, index, index);
        ++index;
    }
    if (Texture2D* texture = discTexture("demo/follower", Color3B(255, 255, 255))) {
        Sprite* follower = Sprite::createWithTexture(texture);
        follower->setPosition(win.width * 0.5f, win.height * 0.2f);
        follower->setScale(0.4f);
        addChild(follower, 10);
        // Stays null when the texture could not be made, which is why update and the touch
        // handlers test it.
        m_follower = follower;
    }
    scheduleUpdate();
    return true;
}

void DemoScene::onEnter() {
    Scene::onEnter();
    Director* director = Director::getInstance();
    director->getTouchDispatcher()->addTargetedDelegate(this, 0, true);
    director->getKeypadDispatcher()->addDelegate(this);
    director->getAccelerometerDispatcher()->addDelegate(this);
}

// Mirrors onEnter: the delegates are removed before the base class exits, just as they were added
// after it had entered.
void DemoScene::onExit() {
    Director* director = Director::getInstance();
    director->getTouchDispatcher()->removeDelegate(this);
    director->getKeypadDispatcher()->removeDelegate(this);
    director->getAccelerometerDispatcher()->removeDelegate(this);
    Scene::onExit();
}

void DemoScene::update(float dt) {
    // The angle comes from the accumulated time, not from a step per frame, so uneven frames do
    // not change the speed. A total of 4 gives 360, one full turn.
    m_time += dt;
    // The follower circles slowly when nobody touches it.
    if (m_follower) m_follower->setRotation(m_time * 90.0f);
}

bool DemoScene::touchBegan(Touch* touch) {
    const Point p = touch->getLocation();
    log("demo: touch began %d at %d,%d", touch->getId(), static_cast<int>(std::lround(p.x)),
        static_cast<int>(std::lround(p.y)));
    if (m_follower) m_follower->setPosition(p);
    return true;
}

void DemoScene::touchMoved(Touch* touch) {
    if (m_follower) m_follower->setPosition(touch->getLocation());
}

void DemoScene::touchEnded(Touch* touch) { log("demo: touch ended %d", touch->getId()); }

void DemoScene::touchCancelled(Touch* touch) { log("demo: touch cancelled %d", touch->getId()); }

void DemoScene::keyBackClicked() { log("demo: key back"); }

void DemoScene::keyMenuClicked() { log("demo: key menu"); }

void DemoScene::didAccelerate(const Acceleration& a) { log("demo: accel %.2f %.2f %.2f", a.x, a.y, a.z); }

}  // namespace app
