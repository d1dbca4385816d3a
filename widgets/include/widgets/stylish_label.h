// StylishLabelTTF: a TTF label with an outline ("stroke") drawn from 36 extra renderings of its own text
// texture placed around it in one sprite batch, with separate opacity for text and stroke, and a stencil
// pass that keeps the stroke from showing through translucent text.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/geometry.h"
#include "engine/label_ttf.h"
#include "engine/types.h"

namespace engine {
class Sprite;
class SpriteBatchNode;
}  // namespace engine

namespace widgets {

class StylishLabelTTF : public engine::LabelTTF {
public:
    // Autoreleased; null when the font cannot be used or the size is not usable. A null text is empty.
    static StylishLabelTTF* labelWithString(const char* text, const engine::Size& dimensions, int alignment,
                                            const char* fontName, float fontSize);
    static StylishLabelTTF* labelWithString(const char* text, const char* fontName, float fontSize);
    // A label with no text yet: nothing is rendered until setString.
    static StylishLabelTTF* labelWithoutString(const engine::Size& dimensions, int alignment, const char* fontName,
                                               float fontSize);
    bool initWithoutString(const engine::Size& dimensions, int alignment, const char* fontName, float fontSize);
    bool initWithString(const char* text, const engine::Size& dimensions, int alignment, const char* fontName,
                        float fontSize);

    // Ignored for null or the current text; a stroke the label has is drawn again around the new text.
    void setString(const char* text);
    void setString(const std::string& text) override { setString(text.c_str()); }

    // Stroke offsets scaled by width, in the colour given, at the stroke opacity; built at once when the
    // label has text, else with the next text.
    void addStroke(float width, const engine::Color3B& color);
    // Drops the current stroke sprites only: the next text or size change draws the stroke again.
    void removeStroke();
    bool hasStroke() const { return m_hasStroke; }
    float getStrokeWidth() const { return m_strokeWidth; }
    const engine::Color3B& getStrokeColor() const { return m_strokeColor; }
    // The batch of the stroke sprites (the text's copy last), or null.
    engine::SpriteBatchNode* getStrokeBatch() const { return m_strokeBatch; }
    engine::Sprite* getMainCopy() const { return m_mainCopy; }

    // At or above the threshold the label draws only the batch; below it (and above 0) the stencil pass
    // keeps the stroke out from under the text. Class-wide, 0 until set.
    static void setStencilThreshold(uint8_t threshold) { s_stencilThreshold = threshold; }
    static uint8_t getStencilThreshold() { return s_stencilThreshold; }
    // The offsets around the unit circle, built on the first addStroke: rings of 18, 12 and 6 points at
    // radius 1, 2/3 and 1/3, each from (0, 1) going clockwise.
    static const std::vector<engine::Point>& strokePositions();

    void setMainOpacity(uint8_t opacity);
    void setStrokeOpacity(uint8_t opacity);
    uint8_t getStrokeOpacity() const { return m_strokeOpacity; }
    // Opacities above 250 count as 255, for text and stroke alike.
    void setOpacity(uint8_t opacity) override;
    // The text's colour (the stroke keeps its own).
    void setColor(const engine::Color3B& color) override;

    void draw() override;

    StylishLabelTTF() = default;

protected:
    ~StylishLabelTTF() override;
    void onTextureUpdated() override;

private:
    void drawThroughStencil();
    bool hasText() const;

    static uint8_t s_stencilThreshold;

    bool m_hasStroke = false;
    engine::Color3B m_strokeColor{0, 0, 0};
    float m_strokeWidth = 0;
    uint8_t m_strokeOpacity = 255;
    engine::Sprite* m_mainCopy = nullptr;              // a child of the batch
    engine::SpriteBatchNode* m_strokeBatch = nullptr;  // retained; not a child of the label
};

}  // namespace widgets
