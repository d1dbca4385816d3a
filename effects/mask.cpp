// Mask: the node captured into a render target of its box, the mask sprite drawn over it with blend
// (zero, source alpha), the target's texture shown by a new sprite.
#include "effects/mask.h"

#include "effects/glow.h"
#include "engine/gl.h"
#include "engine/log.h"
#include "engine/render_texture.h"
#include "engine/sprite.h"
#include "engine/texture.h"

namespace effects {

engine::Sprite* Mask::maskedSprite(engine::Node* node, engine::Sprite* mask, bool premultiplied) {
    if (!node || !mask) {
        engine::log("Mask: no %s", node ? "mask sprite" : "node");
        return nullptr;
    }
    const engine::Rect box = makeCaptureBox(node, false);
    if (!(box.size.width > 0 && box.size.height > 0)) {
        engine::log("Mask: the node's box is empty");
        return nullptr;
    }
    mask->setBlendFunc({GL_ZERO, GL_SRC_ALPHA});
    engine::RenderTexture* target = makeCaptureTarget(box.size.width, box.size.height, "Mask");
    if (!target) return nullptr;
    target->beginWithClear(0, 0, 0, 0);
    captureNode(node, box.origin);
    // The mask under the same matrix: its position is read in the node's parent space.
    if (!premultiplied) glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
    mask->visit();
    if (!premultiplied) glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    target->end();

    engine::Texture2D* texture = target->getTexture();
    engine::Sprite* sprite = engine::Sprite::createWithTexture(texture);
    if (!sprite) {
        engine::log("Mask: no sprite of the target");
        return nullptr;
    }
    sprite->setFlipY(true);
    sprite->setBlendFunc(premultiplied ? engine::kBlendPremultiplied : engine::kBlendStraightAlpha);
    sprite->setOpacityModifyRGB(premultiplied);
    texture->setAntiAliasTexParameters();
    return sprite;
}

}  // namespace effects
