// VeskObject: parts, atlas packing and sharing, the layer quads of its frames, and the list of live objects.
#include "render/object/vesk_object.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "character/atlas_packer.h"
#include "engine/gl.h"
#include "engine/image.h"
#include "engine/log.h"
#include "engine/texture.h"

namespace render {

namespace {

using LiveObjects = LiveNodeList<VeskObject>;

// Atlases start at 32 x 128 pixels and grow by doubling, the height while it is below the width.
constexpr int kFirstAtlasWidth = 32;
constexpr int kFirstAtlasHeight = 128;
constexpr int kAtlasSpacing = 1;

bool validIndex(int32_t index, size_t size) { return index >= 0 && static_cast<size_t>(index) < size; }

// The pixels of an atlas being composed, zero-filled, in the layout of the first part's image.
class AtlasCanvas {
public:
    bool allocate(int width, int height, size_t bytesPerPixel) {
        m_width = width;
        m_height = height;
        m_bytesPerPixel = bytesPerPixel;
        try {
            m_pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * bytesPerPixel, 0);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }

    // Whether image's pixels can be copied: same pixel size, and as many bytes as its size says.
    bool accepts(const engine::Image& image) const {
        return static_cast<size_t>(image.getBytesPerPixel()) == m_bytesPerPixel && image.getWidth() > 0 &&
               image.getHeight() > 0 &&
               image.getDataLen() >= static_cast<size_t>(image.getWidth()) * image.getHeight() * m_bytesPerPixel;
    }

    // Copies image with its top-left pixel at (x, y), clipped to the canvas.
    void place(const engine::Image& image, int x, int y) {
        if (x < 0 || y < 0 || x >= m_width || y >= m_height) return;
        const size_t rowBytes = static_cast<size_t>(std::min(m_width - x, image.getWidth())) * m_bytesPerPixel;
        const int rows = std::min(m_height - y, image.getHeight());
        const size_t sourceStride = static_cast<size_t>(image.getWidth()) * m_bytesPerPixel;
        for (int row = 0; row < rows; ++row) {
            std::memcpy(pixelAt(x, y + row), image.getData() + static_cast<size_t>(row) * sourceStride, rowBytes);
        }
    }

    // Copies image turned by 90°: its pixel (px, py) lands at (x + py, y + width - 1 - px), so the copy
    // covers height columns and width rows. Clipped to the canvas.
    void placeTurned(const engine::Image& image, int x, int y) {
        const int width = image.getWidth(), height = image.getHeight();
        for (int py = 0; py < height; ++py) {
            const int column = x + py;
            if (column < 0 || column >= m_width) continue;
            for (int px = 0; px < width; ++px) {
                const int row = y + width - 1 - px;
                if (row < 0 || row >= m_height) continue;
                const unsigned char* source =
                    image.getData() + (static_cast<size_t>(py) * width + static_cast<size_t>(px)) * m_bytesPerPixel;
                std::memcpy(pixelAt(column, row), source, m_bytesPerPixel);
            }
        }
    }

    const unsigned char* data() const { return m_pixels.data(); }

private:
    unsigned char* pixelAt(int x, int y) {
        return m_pixels.data() + (static_cast<size_t>(y) * m_width + static_cast<size_t>(x)) * m_bytesPerPixel;
    }

    int m_width = 0;
    int m_height = 0;
    size_t m_bytesPerPixel = 0;
    std::vector<unsigned char> m_pixels;
};

// The atlas coordinates of a part-image quad whose image sits at (x, y) of a W x H atlas, turned or not.
UVQuad atlasCoordinates(const LayerQuad& quad, const rect_xywhf& placed, int imageWidth, float W, float H) {
    const float x = static_cast<float>(placed.x), y = static_cast<float>(placed.y);
    const float left = quad.v[0].u, right = quad.v[1].u, top = quad.v[0].v, bottom = quad.v[2].v;
    UVQuad uv;
    if (!placed.flipped) {
        uv.uv[0] = {(x + left) / W, (y + top) / H};
        uv.uv[1] = {(x + right) / W, (y + top) / H};
        uv.uv[2] = {(x + left) / W, (y + bottom) / H};
        uv.uv[3] = {(x + right) / W, (y + bottom) / H};
    } else {
        // Turned, the image's top edge is the copy's left edge and its left edge the copy's bottom edge.
        const float w = static_cast<float>(imageWidth);
        uv.uv[0] = {(x + top) / W, (y + w - left) / H};
        uv.uv[1] = {(x + top) / W, (y + w - right) / H};
        uv.uv[2] = {(x + bottom) / W, (y + w - left) / H};
        uv.uv[3] = {(x + bottom) / W, (y + w - right) / H};
    }
    return uv;
}

}  // namespace

VeskObject* VeskObject::character(const engine::Point& position) { return createAt<VeskObject>(position); }

VeskObject::VeskObject() : m_system(VeskObjectSystem::sharedSystem()) { LiveObjects::add(this); }

VeskObject::~VeskObject() {
    LiveObjects::remove(this);
    for (VeskObjectPart* part : m_parts) part->release();
    engine::releaseAndClear(m_atlas);
}

const std::vector<VeskObject*>& VeskObject::liveObjects() { return LiveObjects::all(); }

void VeskObject::setParts(const std::string& partsString) {
    if (partsString.empty() || partsString == m_partsString) return;
    m_partsString = partsString;
    for (VeskObjectPart* part : m_parts) part->release();
    m_parts.clear();
    for (const std::string& name : splitPartsString(partsString)) {
        if (VeskObjectPart* part = m_system->getVeskObjectPart(m_layerCategory, name)) {
            part->retain();
            m_parts.push_back(part);
        }
    }
    m_posQuads.assign(static_cast<size_t>(m_system->getLayerSize(m_layerCategory)), std::nullopt);
    for (const VeskObjectPart* part : m_parts) {
        for (const auto& entry : part->getQuads()) {
            // A part cached for another category may carry indices this category does not have.
            if (!validIndex(entry.first, m_posQuads.size())) continue;
            PosQuad positions;
            for (int i = 0; i < 4; ++i) positions.pos[i] = {entry.second.v[i].x, entry.second.v[i].y};
            m_posQuads[static_cast<size_t>(entry.first)] = positions;
        }
    }
}

void VeskObject::createAtlas() {
    engine::releaseAndClear(m_atlas);
    // Forgotten on every path, so an object whose parts list is empty draws nothing rather than using
    // coordinates of an atlas it no longer has.
    m_uvList.reset();
    invalidateFrame();

    const VeskObjectAtlas shared = m_system->getVeskObjectAtlas(m_partsString);
    if (shared.texture) {
        engine::assignRetained(m_atlas, shared.texture);
        m_uvList = shared.uvList;
        return;
    }
    if (m_parts.empty()) return;

    // Texture coordinates still in part-image pixels; owner remembers which part supplied each entry, so
    // that the rewrite into atlas coordinates below uses that part's place (a later part wins, as for the
    // positions in setParts).
    auto uvList = std::make_shared<UVList>(static_cast<size_t>(m_system->getLayerSize(m_layerCategory)));
    std::vector<int32_t> owner(uvList->size(), -1);
    std::vector<rect_xywhf> rects;
    for (size_t i = 0; i < m_parts.size(); ++i) {
        for (const auto& entry : m_parts[i]->getQuads()) {
            if (!validIndex(entry.first, uvList->size())) continue;
            UVQuad uv;
            for (int v = 0; v < 4; ++v) uv.uv[v] = {entry.second.v[v].u, entry.second.v[v].v};
            (*uvList)[static_cast<size_t>(entry.first)] = uv;
            owner[static_cast<size_t>(entry.first)] = static_cast<int32_t>(i);
        }
        const engine::Image* image = m_parts[i]->getImage();
        rects.emplace_back(static_cast<int32_t>(i), 0, 0, image->getWidth(), image->getHeight());
    }

    // Growth stops at the largest texture the GL context takes (none without a context).
    GLint maxTextureSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize);
    int W = kFirstAtlasWidth, H = kFirstAtlasHeight;
    bin packed;
    for (;;) {
        if (W > maxTextureSize || H > maxTextureSize) {
            engine::log("VeskObject: the parts '%s' do not fit an atlas of %d x %d pixels at most",
                        m_partsString.c_str(), static_cast<int>(maxTextureSize), static_cast<int>(maxTextureSize));
            return;
        }
        if (atlas_pack(rects, W, H, packed, true, kAtlasSpacing)) break;
        if (H < W) {
            H *= 2;
        } else {
            W *= 2;
        }
    }

    const engine::Image* first = m_parts.front()->getImage();
    const engine::PixelFormat format = first->getPixelFormat() == engine::PixelFormat::RGBA4444
                                           ? engine::PixelFormat::RGBA4444
                                           : engine::PixelFormat::RGBA8888;
    AtlasCanvas canvas;
    if (!canvas.allocate(W, H, engine::bytesPerPixel(format))) {
        engine::log("VeskObject: no memory for an atlas of %d x %d pixels", W, H);
        return;
    }
    for (const rect_xywhf& placed : packed.rects) {
        if (!validIndex(placed.id, m_parts.size())) continue;
        const VeskObjectPart* part = m_parts[static_cast<size_t>(placed.id)];
        const engine::Image& image = *part->getImage();
        // Placeholder images of at most one pixel, and images whose pixel size differs from the atlas's
        // (their bytes would be misread), contribute no pixels; their layers are not drawn.
        const bool copied = (placed.w > 1 || placed.h > 1) && canvas.accepts(image);
        if (copied) {
            if (placed.flipped) {
                canvas.placeTurned(image, placed.x, placed.y);
            } else {
                canvas.place(image, placed.x, placed.y);
            }
        } else if (placed.w > 1 || placed.h > 1) {
            engine::log("VeskObject: part %d of '%s' has %d bytes a pixel, the atlas %d; left out",
                        static_cast<int>(placed.id), m_partsString.c_str(), image.getBytesPerPixel(),
                        static_cast<int>(engine::bytesPerPixel(format)));
        }
        for (const auto& entry : part->getQuads()) {
            if (!validIndex(entry.first, uvList->size()) || owner[static_cast<size_t>(entry.first)] != placed.id) {
                continue;
            }
            std::optional<UVQuad>& uv = (*uvList)[static_cast<size_t>(entry.first)];
            if (copied) {
                uv = atlasCoordinates(entry.second, placed, image.getWidth(), static_cast<float>(W),
                                      static_cast<float>(H));
            } else {
                uv.reset();
            }
        }
    }

    engine::Texture2D* texture = new engine::Texture2D();
    const engine::Size size(static_cast<float>(W), static_cast<float>(H));
    if (!texture->initWithData(canvas.data(), format, W, H, size)) {
        engine::log("VeskObject: the atlas of '%s' (%d x %d) cannot be made a texture", m_partsString.c_str(), W, H);
        texture->release();
        return;
    }
    m_atlas = texture;  // the node's reference; the registry takes a second one
    m_uvList = std::move(uvList);
    m_system->setVeskObjectAtlas(m_partsString, m_atlas, m_uvList);
}

void VeskObject::removeAtlasTexture() {
    engine::releaseAndClear(m_atlas);
    m_uvList.reset();
}

void VeskObject::removeAllAtlasTextures() {
    for (VeskObject* object : LiveObjects::all()) object->removeAtlasTexture();
    VeskObjectSystem::sharedSystem()->clearVeskObjectAtlas();
}

void VeskObject::recreateAllAtlas() {
    // By index: the list is only read here, but an object's createAtlas must not invalidate the walk.
    const std::vector<VeskObject*>& objects = LiveObjects::all();
    for (size_t i = 0; i < objects.size(); ++i) objects[i]->recreateAtlas();
}

MotionInfo* VeskObject::findMotion(const std::string& name) { return m_system->getDanceInfo(m_layerCategory, name); }

bool VeskObject::layerQuad(int32_t layer, LayerQuad& quad) const {
    if (!m_uvList || !validIndex(layer, m_uvList->size()) || !validIndex(layer, m_posQuads.size())) return false;
    const std::optional<PosQuad>& positions = m_posQuads[static_cast<size_t>(layer)];
    const std::optional<UVQuad>& uv = (*m_uvList)[static_cast<size_t>(layer)];
    if (!positions || !uv) return false;
    for (int i = 0; i < 4; ++i) {
        quad.v[i] = {positions->pos[i].x, positions->pos[i].y, uv->uv[i].u, uv->uv[i].v};
    }
    return true;
}

int32_t VeskObject::regionPivotLayer() const { return m_system->getRegionPivotLayerIndex(m_layerCategory); }

int32_t VeskObject::shadowLayer() const { return m_system->getShadowLayerIndex(m_layerCategory); }

}  // namespace render
