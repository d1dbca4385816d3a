// SpriteFrame: a rectangle of a texture, possibly turned by the packer and trimmed, that a sprite can show.
#pragma once

#include "engine/geometry.h"
#include "engine/ref.h"

namespace engine {

class Texture2D;

class SpriteFrame : public Ref {
public:
    // rect is in texture pixels, origin at the top-left of the picture, and has the size the frame shows.
    // A rotated frame is stored turned 90° clockwise: it covers rect.size.height columns and
    // rect.size.width rows of the texture from rect.origin. offset moves the trimmed picture from the
    // centre of its original (untrimmed) size, y up.
    static SpriteFrame* create(Texture2D* texture, const Rect& rect);
    static SpriteFrame* create(Texture2D* texture, const Rect& rect, bool rotated, const Point& offset,
                               const Size& originalSize);

    bool init(Texture2D* texture, const Rect& rect);
    bool init(Texture2D* texture, const Rect& rect, bool rotated, const Point& offset, const Size& originalSize);

    Texture2D* getTexture() const { return m_texture; }
    void setTexture(Texture2D* texture);
    const Rect& getRect() const { return m_rect; }
    void setRect(const Rect& rect) { m_rect = rect; }
    bool isRotated() const { return m_rotated; }
    void setRotated(bool rotated) { m_rotated = rotated; }
    const Point& getOffset() const { return m_offset; }
    void setOffset(const Point& offset) { m_offset = offset; }
    const Size& getOriginalSize() const { return m_originalSize; }
    void setOriginalSize(const Size& size) { m_originalSize = size; }
    // The texture pixels the frame covers: the rect with width and height swapped when rotated.
    Rect getTextureRegion() const;

    SpriteFrame();

protected:
    ~SpriteFrame() override;

private:
    Texture2D* m_texture = nullptr;  // retained
    Rect m_rect;
    bool m_rotated = false;
    Point m_offset;
    Size m_originalSize;
};

}  // namespace engine
