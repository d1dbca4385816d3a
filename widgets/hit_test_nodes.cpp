#include "widgets/hit_test_nodes.h"

#include <cmath>

#include "engine/file_utils.h"
#include "engine/image.h"
#include "engine/ref.h"
#include "engine/texture_cache.h"
#include "render/image/hit_mask.h"

namespace widgets {

namespace {

// The process-wide masks by full path; std::map keeps the records in place, so nodes may point at them.
std::map<std::string, HitMask>& masks() {
    static std::map<std::string, HitMask> map;
    return map;
}

template <typename T>
T* createWithFile(const std::string& file) {
    if (file.empty()) return nullptr;
    T* object = new T();
    if (!object->initWithFile(file)) {
        object->release();
        return nullptr;
    }
    object->autorelease();
    return object;
}

}  // namespace

bool HitMask::hit(engine::Point point, bool flipX, bool flipY) const {
    const double w = width, h = height;
    double x = point.x, y = point.y;
    if (flipX) x = w - x;
    if (flipY) y = h - y;
    // Pixel column and row (rows from the top), rounded to the nearest; far-off or non-finite points are
    // outside the grid before anything is converted to an integer.
    const double column = std::floor(x + 0.5), row = std::floor(h - y + 0.5);
    constexpr double kFar = 1 << 24;
    if (!(column > -kFar && column < kFar && row > -kFar && row < kFar)) return false;
    // Truncating division: pixels -5..1 fall in cell 0, 2..5 in cell 1, 6..9 in cell 2 ...
    const long long cx = (static_cast<long long>(column) + 2) / 4;
    const long long cy = (static_cast<long long>(row) + 2) / 4;
    if (cx < 0 || cx >= cellsWide || cy < 0 || cy >= cellsHigh) return false;
    if (!hasBits) return true;
    return render::hitMaskBit(bits, static_cast<size_t>(cx + static_cast<long long>(cellsWide) * cy));
}

const std::map<std::string, HitMask>& NodeWithHitTest::hitTestMap() { return masks(); }

const HitMask* NodeWithHitTest::maskForFile(const std::string& file, std::string& fullPath, engine::Image** image) {
    if (image) *image = nullptr;
    if (file.empty()) return nullptr;
    fullPath = engine::FileUtils::getInstance()->fullPathForFilename(file);
    auto it = masks().find(fullPath);
    if (it != masks().end()) return &it->second;
    auto* decoded = new engine::Image();
    if (!decoded->initWithFileThreadSafe(fullPath) || decoded->getWidth() <= 0 || decoded->getHeight() <= 0) {
        decoded->release();
        return nullptr;
    }
    HitMask mask;
    mask.width = decoded->getWidth();
    mask.height = decoded->getHeight();
    mask.cellsWide = render::hitMaskCellsWide(mask.width);
    mask.cellsHigh = render::hitMaskCellsHigh(mask.height);
    mask.bits = render::readHitMaskText(*decoded);
    mask.hasBits = !mask.bits.empty();
    if (image) {
        *image = decoded;
    } else {
        decoded->release();
    }
    return &masks().emplace(fullPath, std::move(mask)).first->second;
}

NodeWithHitTest* NodeWithHitTest::hitTestWithFile(const std::string& file) {
    return createWithFile<NodeWithHitTest>(file);
}

bool NodeWithHitTest::initWithFile(const std::string& file) {
    if (!Node::init()) return false;
    std::string fullPath;
    const HitMask* mask = maskForFile(file, fullPath, nullptr);
    if (!mask) return false;
    m_mask = mask;
    setContentSize(engine::Size(static_cast<float>(mask->width), static_cast<float>(mask->height)));
    setAnchorPoint(engine::Point(0.5f, 0.5f));
    return true;
}

bool NodeWithHitTest::hitTest(const engine::Point& worldPoint, bool flipX, bool flipY) const {
    return m_mask && m_mask->hit(convertToNodeSpace(worldPoint), flipX, flipY);
}

SpriteWithHitTest* SpriteWithHitTest::spriteWithFile(const std::string& file) {
    return createWithFile<SpriteWithHitTest>(file);
}

bool SpriteWithHitTest::initWithFile(const std::string& file) {
    std::string fullPath;
    engine::Image* image = nullptr;
    const bool known = !file.empty() &&
                       masks().count(engine::FileUtils::getInstance()->fullPathForFilename(file)) != 0;
    const HitMask* mask = NodeWithHitTest::maskForFile(file, fullPath, &image);
    if (!mask) return false;
    bool ok;
    if (known || !image) {
        ok = Sprite::init(file);
    } else {
        // The decode made for the mask becomes the texture, under the key an ordinary load of the file uses.
        engine::Texture2D* texture = engine::TextureCache::getInstance()->addImage(image, fullPath);
        image->release();
        ok = texture && Sprite::init(texture);
        // A texture that cannot be made fails this first creation and caches no mask, so a later one retries.
        if (!texture) masks().erase(fullPath);
    }
    if (ok) m_mask = mask;
    return ok;
}

bool SpriteWithHitTest::hitTest(const engine::Point& worldPoint) const {
    return m_mask && m_mask->hit(convertToNodeSpace(worldPoint), isFlipX(), isFlipY());
}

}  // namespace widgets
