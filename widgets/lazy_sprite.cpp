// LazySprite: the deferred load on first visible draw and its completion.
#include "widgets/lazy_sprite.h"

#include "engine/geometry.h"
#include "engine/texture.h"
#include "engine/texture_cache.h"

namespace widgets {

LazySprite::LazySprite() = default;

LazySprite::~LazySprite() = default;

LazySprite* LazySprite::lazySpriteWithFile(const std::string& path) {
    auto* sprite = new LazySprite();
    if (!sprite->initWithFile(path)) {
        sprite->release();
        return nullptr;
    }
    sprite->autorelease();
    return sprite;
}

bool LazySprite::initWithFile(const std::string& path) {
    // A sprite without a file would wait for a load that can never give it anything.
    if (path.empty()) return false;
    m_filePath = path;
    // Without a GL context there is no transparent texture: the sprite then starts with none and an empty
    // rectangle, which draws nothing as well.
    engine::Texture2D* empty = engine::TextureCache::getInstance()->transparentTexture();
    return empty ? init(empty) : init(static_cast<engine::Texture2D*>(nullptr), engine::Rect());
}

void LazySprite::LoadCallback(engine::Texture2D* texture) {
    m_loadState = kLoadDone;
    if (!texture) return;
    setTexture(texture);
    const engine::Size& size = texture->getContentSize();
    setTextureRect(engine::Rect(0, 0, size.width, size.height));
}

void LazySprite::draw() {
    if (isVisible() && m_loadState == kLoadFilePresent) {
        m_loadState = kLoadRequested;
        // The load holds the sprite until its completion has run, so a sprite removed and released in
        // between is still there to take the texture.
        retain();
        engine::TextureCache::getInstance()->addImageAsync(m_filePath, [this](engine::Texture2D* texture) {
            LoadCallback(texture);
            release();
        });
    }
    engine::Sprite::draw();
}

}  // namespace widgets
