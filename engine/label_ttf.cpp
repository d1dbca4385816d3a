// LabelTTF: line layout with word wrap, and glyph rendering into an A8 texture.
#include "engine/label_ttf.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "engine/font_catalog.h"
#include "engine/gl.h"
#include "engine/log.h"
#include "engine/texture.h"

namespace engine {

// --- layout ---

namespace {

// Lays out text with FreeType and renders it into a coverage texture that the label draws as a
// sprite. Setters store their value and end in updateTexture, which fits the font size, breaks and
// measures the lines, renders them and hands the texture to Sprite. Measuring and rendering both
// go through TextLayout::walk, so their pen positions agree. Nothing is rendered until init has
// accepted the font and size. This flag is shared by all labels, and a change shows at a label's
// next updateTexture.
bool s_autoResize = false;

// The comparison is also false for NaN, so NaN is refused along with zero, negative and oversized
// values.
bool isUsableFontSize(float size) {
    if (size > 0 && size <= LabelTTF::kMaxFontSize) return true;
    log("LabelTTF: font size %g is not in (0, %g]", static_cast<double>(size),
        static_cast<double>(LabelTTF::kMaxFontSize));
    return false;
}

// NaN and infinity become 0, since std::clamp would let NaN through and the later casts to int
// need a finite value.
float usableSide(float side) { return std::isfinite(side) ? std::clamp(side, 0.0f, LabelTTF::kMaxDimension) : 0.0f; }

// FreeType positions are 26.6 fixed point.
int floorPixels(FT_Pos value) { return static_cast<int>(std::floor(static_cast<double>(value) / 64.0)); }
// A value of 65 is just over one pixel: it floors to 1, ceils to 2 and rounds to 1. A value of -1
// floors to -1 and ceils to 0.
int ceilPixels(FT_Pos value) { return static_cast<int>(std::ceil(static_cast<double>(value) / 64.0)); }
int roundPixels(FT_Pos value) { return static_cast<int>(std::lround(static_cast<double>(value) / 64.0)); }

struct GlyphMetrics {
    FT_UInt index = 0;
    FT_Pos advance = 0;
    // Ink columns relative to the pen, as the rasteriser rounds them outwards; empty for blank glyphs.
    int inkLeft = 0;
    int inkRight = 0;
};

struct LineExtent {
    int width = 0;
    int penStart = 0;  // where the pen starts, so that ink left of the first pen position stays inside
};

// One font face at one size; the face is shared, so the size is set again for every layout.
class TextLayout {
public:
    TextLayout(FT_Face face, float fontSize) : m_face(face) {
        // FreeType takes the size in 1/64 point, and at 72 dpi a point is a pixel: 12.5 becomes
        // 800. The lower bound keeps a tiny size from rounding to 0.
        const FT_F26Dot6 size = std::max<FT_F26Dot6>(1, static_cast<FT_F26Dot6>(std::lround(fontSize * 64.0)));
        m_ok = FT_Set_Char_Size(face, 0, size, 72, 72) == 0;
        if (!m_ok) return;
        m_ascender = ceilPixels(face->size->metrics.ascender);
        // FreeType gives the descender as a negative distance below the baseline, hence the minus.
        // Ascender and descender are each rounded up, so the line height does not cut off a part
        // pixel.
        m_descender = ceilPixels(-face->size->metrics.descender);
        m_kerning = FT_HAS_KERNING(face);
    }

    bool ok() const { return m_ok; }
    int ascender() const { return m_ascender; }
    int lineHeight() const { return m_ascender + m_descender; }
    FT_Face face() const { return m_face; }

    // Loads a glyph once per character and copies its numbers out, because the next load
    // overwrites the face's glyph slot. The returned reference stays valid as more characters are
    // added, since unordered_map does not move its elements.
    const GlyphMetrics& metrics(char32_t c) {
        auto found = m_metrics.find(c);
        if (found != m_metrics.end()) return found->second;
        GlyphMetrics m;
        m.index = FT_Get_Char_Index(m_face, c);
        // A glyph that will not load takes no room and draws nothing.
        if (FT_Load_Glyph(m_face, m.index, FT_LOAD_DEFAULT) == 0) {
            const FT_Glyph_Metrics& g = m_face->glyph->metrics;
            m.advance = m_face->glyph->advance.x;
            if (g.width > 0) {
                // A bearing of -20 and a width of 600 give columns -1 to 10: -20/64 floors to -1
                // and 580/64 ceils to 10.
                m.inkLeft = floorPixels(g.horiBearingX);
                m.inkRight = ceilPixels(g.horiBearingX + g.width);
            }
        }
        return m_metrics.emplace(c, m).first->second;
    }

    FT_Pos kerning(FT_UInt left, FT_UInt right) const {
        // Index 0 is FreeType's missing glyph and also what walk passes at the start of a line, so
        // there is no pair to kern.
        if (!m_kerning || left == 0 || right == 0) return 0;
        FT_Vector delta{0, 0};
        FT_Get_Kerning(m_face, left, right, FT_KERNING_DEFAULT, &delta);
        return delta.x;
    }

    // Calls visit(metrics, pen pixel) for every character of the line; returns the pen's end position.
    template <typename Visit>
    FT_Pos walk(const std::u32string& line, Visit&& visit) {
        // Kept in 1/64 pixel and rounded only for the visitor, so rounding errors do not add up
        // along the line.
        FT_Pos pen = 0;
        FT_UInt previous = 0;
        for (char32_t c : line) {
            const GlyphMetrics& m = metrics(c);
            // Added before the visit, because kerning moves this glyph as well as those after it.
            pen += kerning(previous, m.index);
            visit(m, roundPixels(pen));
            pen += m.advance;
            previous = m.index;
        }
        return pen;
    }

    // Covers both the ink and the pen's travel, so trailing spaces count towards the width
    // although they have no ink.
    LineExtent measure(const std::u32string& line) {
        int left = 0;
        int right = 0;
        const FT_Pos end = walk(line, [&](const GlyphMetrics& m, int pen) {
            if (m.inkRight <= m.inkLeft) return;
            left = std::min(left, pen + m.inkLeft);
            right = std::max(right, pen + m.inkRight);
        });
        right = std::max(right, roundPixels(end));
        // Ink from -3 to 40 gives a width of 43 and a pen start of 3.
        return LineExtent{right - left, -left};
    }

    int width(const std::u32string& line) { return measure(line).width; }

    // Paragraphs at "\n" ("\r\n" and a lone "\r" count too); with a box width above 0 each paragraph
    // wraps at spaces, and a word wider than the box is broken between characters.
    std::vector<std::u32string> breakLines(const std::u32string& text, int boxWidth) {
        // Starting with one paragraph makes empty text yield one empty line, and a final newline
        // yield an empty last line.
        std::vector<std::u32string> paragraphs(1);
        for (size_t i = 0; i < text.size(); ++i) {
            const char32_t c = text[i];
            if (c == U'\r' || c == U'\n') {
                // Steps over the line feed so that the pair ends one paragraph, not two.
                if (c == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') ++i;
                paragraphs.emplace_back();
            } else {
                paragraphs.back().push_back(c);
            }
        }
        if (boxWidth <= 0) return paragraphs;
        std::vector<std::u32string> lines;
        for (const std::u32string& paragraph : paragraphs) wrap(paragraph, boxWidth, lines);
        return lines;
    }

private:
    // Takes runs of spaces and words in turn and tries each word on the current line with the
    // spaces before it. Adds at least one line, even for an empty paragraph.
    void wrap(const std::u32string& paragraph, int boxWidth, std::vector<std::u32string>& lines) {
        std::u32string line;
        std::u32string spaces;  // spaces seen since the last word; dropped where the line breaks
        bool lineHasWord = false;
        size_t i = 0;
        while (i < paragraph.size()) {
            const bool isSpace = paragraph[i] == U' ';
            size_t end = i;
            while (end < paragraph.size() && (paragraph[end] == U' ') == isSpace) ++end;
            std::u32string token = paragraph.substr(i, end - i);
            i = end;
            if (isSpace) {
                spaces += token;
                continue;
            }
            // Measured as a whole instead of adding up word widths, because kerning and ink
            // overhang depend on the neighbouring characters.
            std::u32string candidate = line + spaces + token;
            if (width(candidate) <= boxWidth) {
                line = std::move(candidate);
                spaces.clear();
                lineHasWord = true;
                continue;
            }
            // Without this test, leading spaces before a word that does not fit would produce an
            // empty line.
            if (lineHasWord) lines.push_back(line);
            line.clear();
            spaces.clear();
            // A single character wider than the box is kept, as it cannot be split further.
            while (token.size() > 1 && width(token) > boxWidth) {
                // Starts at 1 so that each round removes a character and the loop ends. With seven
                // characters of 10 pixels and a box of 50, five go on one line and two remain.
                size_t fits = 1;
                while (fits < token.size() && width(token.substr(0, fits + 1)) <= boxWidth) ++fits;
                lines.push_back(token.substr(0, fits));
                token.erase(0, fits);
            }
            // The remainder opens the next line, where following words may still join it.
            line = std::move(token);
            lineHasWord = true;
        }
        // Trailing spaces stay while they fit, so typing a space moves the end of the text.
        if (!spaces.empty() && width(line + spaces) <= boxWidth) line += spaces;
        lines.push_back(line);
    }

    // A second layout at another size changes the face under the first, so finish with one layout
    // before making the next.
    FT_Face m_face;
    bool m_ok = false;
    bool m_kerning = false;
    int m_ascender = 0;
    int m_descender = 0;
    std::unordered_map<char32_t, GlyphMetrics> m_metrics;
};

struct MeasuredText {
    std::vector<std::u32string> lines;
    // Entry n belongs to line n; renderLines relies on the two lists staying in step.
    std::vector<LineExtent> extents;
    int width = 0;
    int height = 0;
};

MeasuredText measureText(TextLayout& layout, const std::u32string& text, int boxWidth) {
    MeasuredText out;
    out.lines = layout.breakLines(text, boxWidth);
    for (const std::u32string& line : out.lines) {
        out.extents.push_back(layout.measure(line));
        out.width = std::max(out.width, out.extents.back().width);
    }
    out.height = static_cast<int>(out.lines.size()) * layout.lineHeight();
    return out;
}

// Serves both axes. Text larger than the room gets a negative offset, and renderLines cuts the
// overhang: room 100 and used 130 give -15 for alignment 1 and -30 for alignment 2.
int alignedOffset(int room, int used, int alignment) {
    if (alignment == 1) return (room - used) / 2;
    if (alignment == 2) return room - used;
    return 0;
}

// Renders the measured lines into a width x height coverage image, rows top first.
void renderLines(TextLayout& layout, const MeasuredText& text, int width, int height, int stride,
                 TextHAlignment hAlignment, TextVAlignment vAlignment, std::vector<unsigned char>& pixels) {
    FT_Face face = layout.face();
    int lineTop = alignedOffset(height, text.height, static_cast<int>(vAlignment));
    for (size_t n = 0; n < text.lines.size(); ++n, lineTop += layout.lineHeight()) {
        const LineExtent& extent = text.extents[n];
        // The pen start shifts the line right, so that ink reaching left of the first pen position
        // begins at the aligned edge.
        const int lineX = alignedOffset(width, extent.width, static_cast<int>(hAlignment)) + extent.penStart;
        const int baseline = lineTop + layout.ascender();
        layout.walk(text.lines[n], [&](const GlyphMetrics& m, int pen) {
            if (m.inkRight <= m.inkLeft) return;
            // Loaded again because the metrics cache keeps only numbers and the slot holds just
            // the latest glyph.
            if (FT_Load_Glyph(face, m.index, FT_LOAD_RENDER) != 0) return;
            const FT_GlyphSlot slot = face->glyph;
            const FT_Bitmap& bitmap = slot->bitmap;
            if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY || !bitmap.buffer) return;
            const int left = lineX + pen + slot->bitmap_left;
            const int top = baseline - slot->bitmap_top;
            for (unsigned row = 0; row < bitmap.rows; ++row) {
                const int y = top + static_cast<int>(row);
                // Text taller than a fixed box can begin above it or run below it, so rows outside
                // the image are skipped.
                if (y < 0 || y >= height) continue;
                const unsigned char* source = bitmap.buffer + static_cast<ptrdiff_t>(row) * bitmap.pitch;
                // Rows are stride bytes apart, the padded texture width, which can be larger than
                // width.
                unsigned char* target = pixels.data() + static_cast<size_t>(y) * stride;
                for (unsigned column = 0; column < bitmap.width; ++column) {
                    const int x = left + static_cast<int>(column);
                    // Ink past the measured extent (a rounding difference) is cut rather than written outside.
                    if (x < 0 || x >= width) continue;
                    // The larger coverage wins, so a glyph's empty pixels do not erase a neighbour
                    // that it overlaps.
                    target[x] = std::max(target[x], source[column]);
                }
            }
        });
    }
}

}  // namespace

// --- LabelTTF ---

LabelTTF* LabelTTF::create(const std::string& text, const std::string& fontName, float fontSize) {
    return createAutoreleased<LabelTTF>(text, fontName, fontSize, Size(), TextHAlignment::Left, TextVAlignment::Top);
}

LabelTTF* LabelTTF::create(const std::string& text, const std::string& fontName, float fontSize,
                           const Size& dimensions, TextHAlignment hAlignment, TextVAlignment vAlignment) {
    return createAutoreleased<LabelTTF>(text, fontName, fontSize, dimensions, hAlignment, vAlignment);
}

void LabelTTF::setAutoResize(bool autoResize) { s_autoResize = autoResize; }

bool LabelTTF::getAutoResize() { return s_autoResize; }

LabelTTF::LabelTTF() = default;

LabelTTF::~LabelTTF() = default;

bool LabelTTF::init() {
    return init("", FontCatalog::kFallbackFontName, kDefaultFontSize, Size(), TextHAlignment::Left,
                TextVAlignment::Top);
}

// On a first init, setFontName runs before m_initialised is set and so only checks and stores the
// font. setString then makes the first render with the other settings in place.
bool LabelTTF::init(const std::string& text, const std::string& fontName, float fontSize, const Size& dimensions,
                    TextHAlignment hAlignment, TextVAlignment vAlignment) {
    // A content size set during Sprite::init must go to the sprite and not be taken as a text box.
    m_applyingTexture = true;
    const bool spriteReady = Sprite::init();
    m_applyingTexture = false;
    if (!spriteReady || !isUsableFontSize(fontSize) || !setFontName(fontName)) return false;
    m_fontSize = m_requestedFontSize = fontSize;
    m_dimensions = Size(usableSide(dimensions.width), usableSide(dimensions.height));
    m_hAlignment = hAlignment;
    m_vAlignment = vAlignment;
    m_initialised = true;
    setString(text);
    return true;
}

void LabelTTF::setString(const std::string& text) {
    m_string = text;
    updateTexture();
}

// On failure the label keeps its old font. The name is stored as given, while layout uses the
// resolved path.
bool LabelTTF::setFontName(const std::string& fontName) {
    FontCatalog* catalog = FontCatalog::getInstance();
    const std::string path = catalog->pathForFontName(fontName);
    if (path.empty() || !catalog->faceForFile(path)) {
        log("LabelTTF: cannot use the font '%s'", fontName.c_str());
        return false;
    }
    m_fontName = fontName;
    m_fontPath = path;
    updateTexture();
    return true;
}

void LabelTTF::setFontSize(float fontSize) {
    if (!isUsableFontSize(fontSize)) return;
    // The requested size is kept apart because fitFontSize may lower m_fontSize.
    m_fontSize = m_requestedFontSize = fontSize;
    updateTexture();
}

void LabelTTF::setDimensions(const Size& dimensions) {
    m_dimensions = Size(usableSide(dimensions.width), usableSide(dimensions.height));
    updateTexture();
}

void LabelTTF::setHorizontalAlignment(TextHAlignment alignment) {
    if (alignment == m_hAlignment) return;
    m_hAlignment = alignment;
    updateTexture();
}

void LabelTTF::setVerticalAlignment(TextVAlignment alignment) {
    if (alignment == m_vAlignment) return;
    m_vAlignment = alignment;
    updateTexture();
}

// A size set from outside becomes the text box. While m_applyingTexture is set, the size goes to
// Sprite instead; otherwise a size applied by updateTexture would lead through setDimensions back
// into updateTexture.
void LabelTTF::setContentSize(const Size& size) {
    if (m_applyingTexture) {
        Sprite::setContentSize(size);
        return;
    }
    setDimensions(size);
}

namespace {

bool isBoxed(const Size& dimensions) { return dimensions.width > 0 || dimensions.height > 0; }

// Wrapping needs a width; a box given only a height keeps its lines whole.
int wrapWidth(const Size& dimensions) { return static_cast<int>(std::ceil(dimensions.width)); }

}  // namespace

// Measures at the current font size, which auto resize may have lowered, and wraps at the label's
// own box width. The box height plays no part.
Size LabelTTF::getTextSize(const std::string& text) const {
    FT_Face face = FontCatalog::getInstance()->faceForFile(m_fontPath);
    if (!face) return Size();
    TextLayout layout(face, m_fontSize);
    if (!layout.ok()) return Size();
    const MeasuredText measured = measureText(layout, utf8::decode(text), wrapWidth(m_dimensions));
    return Size(static_cast<float>(measured.width), static_cast<float>(measured.height));
}

float LabelTTF::getLineHeight() const {
    FT_Face face = FontCatalog::getInstance()->faceForFile(m_fontPath);
    if (!face) return 0;
    TextLayout layout(face, m_fontSize);
    return layout.ok() ? static_cast<float>(layout.lineHeight()) : 0.0f;
}

void LabelTTF::fitFontSize() {
    // Begins again from the requested size, so that shorter text or a taller box lets the font
    // grow back.
    m_fontSize = m_requestedFontSize;
    if (!s_autoResize || m_dimensions.height <= 0) return;
    // Each step lays out the text again one unit smaller, 20.5 then 19.5 then 18.5, until it fits
    // or the minimum is reached. A requested size at or below the minimum is left alone.
    while (m_fontSize > kMinAutoResizeFontSize && getTextSize(m_string).height > m_dimensions.height) {
        m_fontSize = std::max(m_fontSize - 1, kMinAutoResizeFontSize);
    }
}

void LabelTTF::updateTexture() {
    if (!m_initialised) return;
    fitFontSize();
    m_renderedGeneration = gl::contextGeneration();

    Texture2D* texture = nullptr;
    Size contentSize;
    FT_Face face = FontCatalog::getInstance()->faceForFile(m_fontPath);
    // Made after fitFontSize, whose trial layouts may leave the shared face at another size.
    TextLayout layout(face, m_fontSize);
    if (!face || !layout.ok()) {
        log("LabelTTF: the font %s is not available; the text is not drawn", m_fontPath.c_str());
    } else {
        const bool boxed = isBoxed(m_dimensions);
        const MeasuredText measured = measureText(layout, utf8::decode(m_string), wrapWidth(m_dimensions));
        const int width = boxed ? static_cast<int>(std::ceil(m_dimensions.width)) : measured.width;
        const int height = boxed ? static_cast<int>(std::ceil(m_dimensions.height)) : measured.height;
        // A box of 100.3 by 20.5 is rendered as 101 by 21 pixels but keeps its exact size as the
        // content size.
        contentSize = boxed ? m_dimensions : Size(static_cast<float>(width), static_cast<float>(height));
        if (width > 0 && height > 0) {
            const int potWide = Texture2D::nextPowerOfTwo(width);
            const int potHigh = Texture2D::nextPowerOfTwo(height);
            GLint maxSize = 0;
            glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
            // The padded sides are compared, because those are the dimensions given to the
            // texture.
            if (potWide > maxSize || potHigh > maxSize) {
                log("LabelTTF: text of %dx%d pixels exceeds the texture limit of %d; it is not drawn", width, height,
                    static_cast<int>(maxSize));
            } else {
                std::vector<unsigned char> pixels(static_cast<size_t>(potWide) * static_cast<size_t>(potHigh), 0);
                renderLines(layout, measured, width, height, potWide, m_hAlignment, m_vAlignment, pixels);
                texture = new Texture2D();
                if (!texture->initWithData(pixels.data(), PixelFormat::A8, potWide, potHigh,
                                           Size(static_cast<float>(width), static_cast<float>(height)))) {
                    releaseAndClear(texture);
                }
            }
        }
    }
    m_applyingTexture = true;
    setTexture(texture);
    // Applied even without a texture: empty text without a box still gets the height of one line,
    // with width 0.
    setTextureRect(Rect(0, 0, contentSize.width, contentSize.height));
    m_applyingTexture = false;
    // Gives up this method's own reference from new, so it has to come after setTexture.
    if (texture) texture->release();
    onTextureUpdated();
}

void LabelTTF::refreshLostTexture() {
    // Textures are lost with their GL context, so a changed generation means rendering again. A
    // label without a texture has nothing to restore.
    if (m_texture && m_renderedGeneration != gl::contextGeneration()) updateTexture();
}

void LabelTTF::draw() {
    refreshLostTexture();
    // Without a texture a sprite draws its colour; a label without text draws nothing.
    if (!m_texture) return;
    Sprite::draw();
}

}  // namespace engine
