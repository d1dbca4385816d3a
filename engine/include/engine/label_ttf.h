// LabelTTF: a sprite showing UTF-8 text rendered with FreeType, on one line or laid out in a box.
#pragma once

#include <string>

#include "engine/geometry.h"
#include "engine/sprite.h"
#include "engine/utf8.h"

namespace engine {

// The values are the ones scripts pass.
enum class TextHAlignment { Left = 0, Center = 1, Right = 2 };
enum class TextVAlignment { Top = 0, Center = 1, Bottom = 2 };

// The text is drawn as white coverage (an A8 texture) tinted by the sprite's colour and opacity.
//
// Unboxed (dimensions (0, 0)): the content size is the text size, the widest line by as many lines as the
// text has (explicit "\n" only). Boxed: the content size is the box; lines wrap at spaces (a word wider than
// the box is broken between characters) and at "\n", and the block is aligned inside the box; text taller
// than the box is cut off. One line is ascender + descender of the face high. Empty text has no width but
// one line's height, and draws nothing.
//
// Setting the content size boxes the label: the content size is the label's dimensions.
// Fonts are named as FontCatalog::pathForFontName takes them: unknown family names draw in the fallback
// font, while a font file (".ttf", ".otf") that does not exist is a failure.
class LabelTTF : public Sprite {
public:
    static constexpr float kDefaultFontSize = 12;
    // Larger sizes could not be drawn anyway: one glyph would outgrow any texture.
    static constexpr float kMaxFontSize = 2048;
    // Box sides are clamped to this, so that pixel counts stay well inside int.
    static constexpr float kMaxDimension = 1 << 20;
    // Auto-resize does not shrink text below this size.
    static constexpr float kMinAutoResizeFontSize = 10;

    static LabelTTF* create(const std::string& text, const std::string& fontName, float fontSize);
    static LabelTTF* create(const std::string& text, const std::string& fontName, float fontSize,
                            const Size& dimensions, TextHAlignment hAlignment,
                            TextVAlignment vAlignment = TextVAlignment::Top);

    // Empty text in the fallback font at the default size.
    bool init() override;
    // False (with a log line) when the font cannot be loaded or the size is not in (0, kMaxFontSize].
    bool init(const std::string& text, const std::string& fontName, float fontSize, const Size& dimensions,
              TextHAlignment hAlignment, TextVAlignment vAlignment);

    // The text shown; invalid UTF-8 shows as U+FFFD.
    virtual void setString(const std::string& text);
    virtual const std::string& getString() const { return m_string; }

    // False (with a log line) when the font cannot be loaded; the label then keeps its font.
    bool setFontName(const std::string& fontName);
    const std::string& getFontName() const { return m_fontName; }
    // The file the font name resolved to.
    const std::string& getFontPath() const { return m_fontPath; }
    // In points; sizes outside (0, kMaxFontSize] are ignored with a log line. This is also the size
    // auto-resize starts from.
    void setFontSize(float fontSize);
    // The size the text is rendered at (below the one set when auto-resize shrank it).
    float getFontSize() const { return m_fontSize; }

    // (0, 0) for a single line that takes the size of its text, anything else is the box. Negative and
    // non-finite sides count as 0.
    void setDimensions(const Size& dimensions);
    const Size& getDimensions() const { return m_dimensions; }
    void setHorizontalAlignment(TextHAlignment alignment);
    TextHAlignment getHorizontalAlignment() const { return m_hAlignment; }
    void setVerticalAlignment(TextVAlignment alignment);
    TextVAlignment getVerticalAlignment() const { return m_vAlignment; }

    // The size a text needs in the label's font, size and box width: the widest of its lines by the
    // height of its lines, in points. For the label's own text it is the extent of the drawn text.
    Size getTextSize(const std::string& text) const;
    Size getTextSize() const { return getTextSize(m_string); }
    float getTextWidth() const { return getTextSize().width; }
    float getTextHeight() const { return getTextSize().height; }
    // The height of one line at the current size.
    float getLineHeight() const;

    // Class-wide, off until set. When on, a boxed label whose text is taller than its box is rendered at the
    // largest size, counting down by 1 from the size set, at which it fits, but not below
    // kMinAutoResizeFontSize (a size set below that is used as it is).
    static void setAutoResize(bool autoResize);
    static bool getAutoResize();

    void setContentSize(const Size& size) override;
    // Renders the text again first when the GL context it was rendered in is gone.
    void draw() override;

    LabelTTF();

protected:
    ~LabelTTF() override;
    // Lays the text out and renders it into a new texture.
    void updateTexture();
    // Called after every rendering of the text (a text, font or box change, or a lost GL context), once the
    // new texture is the label's: subclasses that draw from the texture rebuild what they made of it.
    virtual void onTextureUpdated() {}
    // Renders the text again when the GL context it was rendered in is gone; for subclasses drawing on
    // their own.
    void refreshLostTexture();

private:
    void fitFontSize();

    std::string m_string;
    std::string m_fontName;
    std::string m_fontPath;
    float m_fontSize = kDefaultFontSize;
    float m_requestedFontSize = kDefaultFontSize;
    Size m_dimensions;
    TextHAlignment m_hAlignment = TextHAlignment::Left;
    TextVAlignment m_vAlignment = TextVAlignment::Top;
    unsigned m_renderedGeneration = 0;  // gl::contextGeneration() of the texture
    bool m_applyingTexture = false;     // the content size set by the sprite is the rendered one
    bool m_initialised = false;         // setters render only once the font is known
};

}  // namespace engine
