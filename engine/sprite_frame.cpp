// SpriteFrame: construction and the texture it retains.
#include "engine/sprite_frame.h"

#include "engine/texture.h"

namespace engine {

// Holds a description of a texture region that sprites read when they show it; the short forms
// fill in no rotation, no offset and the rect's size as original size. Sprites copy these values,
// so changing a frame later does not alter a sprite already showing it.
SpriteFrame* SpriteFrame::create(Texture2D* texture, const Rect& rect) {
    return createAutoreleased<SpriteFrame>(texture, rect);
}

SpriteFrame* SpriteFrame::create(Texture2D* texture, const Rect& rect, bool rotated, const Point& offset,
                                 const Size& originalSize) {
    return createAutoreleased<SpriteFrame>(texture, rect, rotated, offset, originalSize);
}

SpriteFrame::SpriteFrame() = default;

SpriteFrame::~SpriteFrame() { releaseAndClear(m_texture); }

bool SpriteFrame::init(Texture2D* texture, const Rect& rect) { return init(texture, rect, false, Point(), rect.size); }

bool SpriteFrame::init(Texture2D* texture, const Rect& rect, bool rotated, const Point& offset,
                       const Size& originalSize) {
    // Refused before any field is set.
    if (!texture) return false;
    setTexture(texture);
    m_rect = rect;
    m_rotated = rotated;
    m_offset = offset;
    m_originalSize = originalSize;
    return true;
}

void SpriteFrame::setTexture(Texture2D* texture) { assignRetained(m_texture, texture); }

Rect SpriteFrame::getTextureRegion() const {
    if (!m_rotated) return m_rect;
    // A rotated 30x50 picture covers 50 columns and 30 rows.
    return Rect(m_rect.origin.x, m_rect.origin.y, m_rect.size.height, m_rect.size.width);
}

}  // namespace engine
