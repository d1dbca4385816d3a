// Scale9Sprite: a nine-slice image whose corners keep their pixel size while the edges and centre stretch or
// are tiled; Gauge: a bar of nine slices whose width follows a percentage; and the two gauge actions.
#pragma once

#include <string>

#include "engine/actions_interval.h"
#include "engine/node.h"
#include "engine/types.h"
#include "widgets/nine_slice.h"
#include "widgets/touch_node.h"

namespace engine {
class Sprite;
class SpriteBatchNode;
}  // namespace engine

namespace widgets {

class Scale9Sprite : public TouchNode, public engine::BlendProtocol, public engine::ColorOpacity {
public:
    // Autoreleased; nullptr when the file cannot be loaded. (x, y, w, h) is the centre in texture pixels,
    // y from the top; stretch false tiles the edges and centre.
    static Scale9Sprite* spriteWithFile(const std::string& file, float x, float y, float w, float h,
                                        bool stretch);
    // Replaces an earlier picture; false (leaving no picture) when the file cannot be loaded.
    bool initWithFile(const std::string& file, float x, float y, float w, float h, bool stretch);

    // The colour is not used: setColor does nothing and getColor is white.
    void setColor(const engine::Color3B&) override {}
    const engine::Color3B& getColor() const override;
    // Given to every part, tiles made later included.
    void setOpacity(uint8_t opacity) override;
    uint8_t getOpacity() const override { return m_opacity; }
    void setOpacityModifyRGB(bool) override {}
    bool isOpacityModifyRGB() const override { return false; }
    // Blending is the batch's own: setting has no effect and the reported function is (0, 0).
    void setBlendFunc(const engine::BlendFunc&) override {}
    void setBlendFunc(unsigned, unsigned) {}
    engine::BlendFunc getBlendFunc() const override { return engine::BlendFunc{0, 0}; }

    // Colours the corners red, green, blue and magenta (top-left, top-right, bottom-left, bottom-right).
    void setGuidingColor(bool guiding);

    bool isStretch() const { return m_stretch; }
    const NineSlice& getSlice() const { return m_slice; }
    engine::SpriteBatchNode* getBatch() const { return m_batch; }

    // Places the corners and stretches or re-tiles the edges and centre.
    void onContentSizeChanged() override;

protected:
    ~Scale9Sprite() override = default;

private:
    engine::Sprite* addPart(const engine::Rect& rect, const engine::Point& anchor, int zOrder);
    void applyGuidingColor();

    engine::SpriteBatchNode* m_batch = nullptr;  // a child
    NineSlice m_slice;
    // Parts in the batch (children of it); the edges and centre only in stretch mode.
    engine::Sprite* m_centre = nullptr;
    engine::Sprite* m_top = nullptr;
    engine::Sprite* m_bottom = nullptr;
    engine::Sprite* m_left = nullptr;
    engine::Sprite* m_right = nullptr;
    engine::Sprite* m_topLeft = nullptr;
    engine::Sprite* m_topRight = nullptr;
    engine::Sprite* m_bottomLeft = nullptr;
    engine::Sprite* m_bottomRight = nullptr;
    bool m_stretch = true;
    uint8_t m_opacity = 255;
    bool m_guiding = false;
};

class Gauge : public TouchNode {
public:
    static Gauge* create();
    // Autoreleased; nullptr when the bar's file cannot be loaded.
    static Gauge* gaugeWithFile(const std::string& file, float x, float y, float w, float h, bool stretch);
    // Replaces an earlier bar; the bar sits at (0, 0) with anchor (0, 0), so it grows to the right.
    bool initWithFile(const std::string& file, float x, float y, float w, float h, bool stretch);

    // Bar width = base + (width - base) * p / 100 within [0, width]; 0 at 0 % while the base is ignored.
    void setPercentage(float percentage);
    float getPercentage() const { return m_percentage; }
    void setBasePixel(float base);
    float getBasePixel() const { return m_basePixel; }
    void setIgnoreBaseWhenZero(bool ignore);
    bool getIgnoreBaseWhenZero() const { return m_ignoreBaseWhenZero; }
    Scale9Sprite* getBar() const { return m_bar; }

    // A size relative to the parent resizes the bar; an absolute size waits for the next setPercentage.
    void onContentSizeChanged() override;

protected:
    ~Gauge() override = default;

private:
    Scale9Sprite* m_bar = nullptr;  // a child
    float m_basePixel = 0;
    float m_percentage = 0;
    bool m_ignoreBaseWhenZero = true;
};

// Animates a gauge from its percentage to a target; a gauge standing at exactly 100 starts from 0. Other
// targets are left alone.
class ActionGaugeTo : public engine::ActionInterval {
public:
    static ActionGaugeTo* actionWithDuration(float duration, float percentage);
    bool init(float duration, float percentage);
    void startWithTarget(engine::Node* target) override;
    void update(float t) override;
    ActionGaugeTo* clone() const override;

private:
    float m_to = 0;
    float m_from = 0;
};

// Animates a gauge from one percentage to another; its reverse exchanges them.
class ActionGaugeFromTo : public engine::ActionInterval {
public:
    static ActionGaugeFromTo* actionWithDuration(float duration, float from, float to);
    bool init(float duration, float from, float to);
    void update(float t) override;
    ActionGaugeFromTo* clone() const override;
    ActionGaugeFromTo* reverse() const override;

private:
    float m_from = 0;
    float m_to = 0;
};

}  // namespace widgets
