// StylishLabelTTF: the stroke batch built from the label's texture, the opacity rules, and the pixel-snapped
// drawing with its stencil pass for translucent text.
#include "widgets/stylish_label.h"

#include <cmath>

#include "engine/font_catalog.h"
#include "engine/gl.h"
#include "engine/sprite.h"
#include "engine/sprite_batch_node.h"
#include "engine/texture.h"

namespace widgets {

uint8_t StylishLabelTTF::s_stencilThreshold = 0;

namespace {

// Beyond this the text is taken for opaque: the step keeps fades that end at 255 from flickering into the
// stencil pass on their last frames.
constexpr uint8_t kOpaqueFrom = 251;
// The stencil pass marks the pixels where the text is at least this opaque.
constexpr GLfloat kMarkedAlpha = 0.9f;
constexpr float kDegreesToRadians = 0.017453292f;

const char* fontOrFallback(const char* fontName) {
    return fontName ? fontName : engine::FontCatalog::kFallbackFontName;
}

}  // namespace

const std::vector<engine::Point>& StylishLabelTTF::strokePositions() {
    static const std::vector<engine::Point> positions = [] {
        std::vector<engine::Point> out;
        for (int n = 3; n >= 1; --n) {
            const int step = 60 / n;
            const float radius = static_cast<float>(n) / 3.0f;
            for (int angle = 0; angle < 360; angle += step) {
                const float a = static_cast<float>(angle) * kDegreesToRadians;
                out.emplace_back(std::sin(a) * radius, std::cos(a) * radius);
            }
        }
        return out;
    }();
    return positions;
}

StylishLabelTTF* StylishLabelTTF::labelWithString(const char* text, const engine::Size& dimensions, int alignment,
                                                  const char* fontName, float fontSize) {
    auto* label = new StylishLabelTTF();
    if (!label->initWithString(text, dimensions, alignment, fontName, fontSize)) {
        label->release();  // the half-made label goes
        return nullptr;
    }
    label->autorelease();
    return label;
}

StylishLabelTTF* StylishLabelTTF::labelWithString(const char* text, const char* fontName, float fontSize) {
    return labelWithString(text, engine::Size(), static_cast<int>(engine::TextHAlignment::Left), fontName, fontSize);
}

StylishLabelTTF* StylishLabelTTF::labelWithoutString(const engine::Size& dimensions, int alignment,
                                                     const char* fontName, float fontSize) {
    return labelWithString(nullptr, dimensions, alignment, fontName, fontSize);
}

bool StylishLabelTTF::initWithString(const char* text, const engine::Size& dimensions, int alignment,
                                     const char* fontName, float fontSize) {
    if (!LabelTTF::init(text ? text : "", fontOrFallback(fontName), fontSize, dimensions,
                        static_cast<engine::TextHAlignment>(alignment), engine::TextVAlignment::Top)) {
        return false;
    }
    // The label's setString skipped the empty text: lay out the (empty) box all the same.
    if (LabelTTF::getString().empty()) updateTexture();
    return true;
}

bool StylishLabelTTF::initWithoutString(const engine::Size& dimensions, int alignment, const char* fontName,
                                        float fontSize) {
    return initWithString(nullptr, dimensions, alignment, fontName, fontSize);
}

StylishLabelTTF::~StylishLabelTTF() { engine::releaseAndClear(m_strokeBatch); }

void StylishLabelTTF::setString(const char* text) {
    if (!text || LabelTTF::getString() == text) return;
    LabelTTF::setString(text);  // the stroke follows in onTextureUpdated
}

void StylishLabelTTF::onTextureUpdated() {
    if (!m_hasStroke) return;
    // No text: a stroke around the old text must not stay.
    if (!hasText())
        removeStroke();
    else
        addStroke(m_strokeWidth, m_strokeColor);
}

void StylishLabelTTF::addStroke(float width, const engine::Color3B& color) {
    const std::vector<engine::Point>& offsets = strokePositions();
    m_strokeColor = color;
    m_strokeWidth = std::isfinite(width) ? width : 0;
    m_hasStroke = true;
    engine::Texture2D* texture = getTexture();
    if (!hasText()) return;  // drawn with the first text

    removeStroke();
    engine::SpriteBatchNode* batch = engine::SpriteBatchNode::createWithTexture(texture, offsets.size() + 1);
    if (!batch) return;
    const engine::Size textureSize = texture->getContentSize();
    const engine::Rect rect(0, 0, textureSize.width, textureSize.height);
    for (const engine::Point& offset : offsets) {
        engine::Sprite* sprite = engine::Sprite::createWithTexture(texture, rect);
        if (!sprite) continue;
        sprite->setAnchorPoint(engine::Point(0, 0));
        sprite->setColor(m_strokeColor);
        sprite->setOpacity(m_strokeOpacity);
        sprite->setPosition(m_strokeWidth * offset.x, m_strokeWidth * offset.y);
        batch->addChild(sprite);
    }
    engine::Sprite* copy = engine::Sprite::createWithTexture(texture, rect);
    if (copy) {
        copy->setAnchorPoint(engine::Point(0, 0));
        copy->setPosition(0, 0);
        copy->setColor(LabelTTF::getColor());
        copy->setOpacity(getOpacity());
        batch->addChild(copy);  // last: drawn above the stroke
    }
    m_mainCopy = copy;
    batch->setBlendFunc(getBlendFunc());
    m_strokeBatch = batch;
    m_strokeBatch->retain();
}

void StylishLabelTTF::removeStroke() {
    engine::releaseAndClear(m_strokeBatch);
    m_mainCopy = nullptr;
}

void StylishLabelTTF::setMainOpacity(uint8_t opacity) {
    if (opacity == getOpacity()) return;
    LabelTTF::setOpacity(opacity);
    if (m_mainCopy) m_mainCopy->setOpacity(opacity);
}

void StylishLabelTTF::setStrokeOpacity(uint8_t opacity) {
    if (opacity == m_strokeOpacity) return;
    m_strokeOpacity = opacity;
    if (!m_strokeBatch) return;
    for (engine::Node* child : m_strokeBatch->getChildren()) {
        if (child == m_mainCopy) continue;
        if (auto* sprite = dynamic_cast<engine::Sprite*>(child)) sprite->setOpacity(opacity);
    }
}

void StylishLabelTTF::setOpacity(uint8_t opacity) {
    const uint8_t o = opacity < kOpaqueFrom ? opacity : 255;
    setMainOpacity(o);
    setStrokeOpacity(o);
}

void StylishLabelTTF::setColor(const engine::Color3B& color) {
    LabelTTF::setColor(color);
    if (m_mainCopy) m_mainCopy->setColor(color);
}

bool StylishLabelTTF::hasText() const { return getTexture() && !LabelTTF::getString().empty(); }

void StylishLabelTTF::draw() {
    // A boxed label renders its empty box too; without text there is nothing to draw.
    if (LabelTTF::getString().empty()) return;
    refreshLostTexture();  // may rebuild the stroke batch too
    // Pixel snap: the label's origin on a whole pixel, so that the stroke copies do not blur.
    GLfloat matrix[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, matrix);
    matrix[12] = std::floor(matrix[12] + 0.5f);
    matrix[13] = std::floor(matrix[13] + 0.5f);
    glPushMatrix();
    glLoadMatrixf(matrix);
    const uint8_t opacity = getOpacity();
    if (!m_strokeBatch) {
        LabelTTF::draw();
    } else if (opacity >= s_stencilThreshold) {
        m_strokeBatch->visit();  // its last sprite is the text
    } else if (opacity > 0) {
        drawThroughStencil();
    }
    glPopMatrix();
}

void StylishLabelTTF::drawThroughStencil() {
    GLint stencilBits = 0;
    glGetIntegerv(GL_STENCIL_BITS, &stencilBits);
    if (stencilBits == 0) {
        // A target without a stencil buffer would pass every fragment of the marking draw: the stroke and
        // its text copy are drawn as for opaque text instead.
        m_strokeBatch->visit();
        return;
    }
    const GLboolean alphaTestWasOn = glIsEnabled(GL_ALPHA_TEST);
    GLint alphaFunc = GL_ALWAYS;
    GLfloat alphaRef = 0;
    glGetIntegerv(GL_ALPHA_TEST_FUNC, &alphaFunc);
    glGetFloatv(GL_ALPHA_TEST_REF, &alphaRef);

    // Mark the pixels where the text is nearly opaque; no colour is written.
    glClearStencil(0);
    glClear(GL_STENCIL_BUFFER_BIT);
    glEnable(GL_STENCIL_TEST);
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GREATER, kMarkedAlpha);
    glStencilFunc(GL_NEVER, 0, 0);
    glStencilOp(GL_INCR, GL_INCR, GL_INCR);
    const uint8_t opacity = getOpacity();
    LabelTTF::setOpacity(255);
    LabelTTF::draw();
    LabelTTF::setOpacity(opacity);

    // The stroke and the text copy only outside the marks, then the text itself on top.
    glStencilFunc(GL_NOTEQUAL, 1, 1);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    glAlphaFunc(static_cast<GLenum>(alphaFunc), alphaRef);
    if (!alphaTestWasOn) glDisable(GL_ALPHA_TEST);
    m_strokeBatch->visit();
    glDisable(GL_STENCIL_TEST);
    LabelTTF::draw();
}

}  // namespace widgets
