// TextField: input text, placeholder, password mask and the keyboard delegate protocol.
#include "engine/text_field.h"

#include "engine/font_catalog.h"

namespace engine {

// Holds typed text apart from what the label shows. Changes to the input update m_inputText and
// m_charCount, and updateDisplay() then picks the placeholder, a mask or the text itself. Keyboard
// input arrives through insertText() and deleteBackward(), which ask the delegate first, while
// setString() does not. Input passes through utf8::sanitize(), and deleting a character relies on
// that.
TextField* TextField::create(const std::string& placeholder, const std::string& fontName, float fontSize) {
    return createAutoreleased<TextField>(placeholder, Size(), TextHAlignment::Left, fontName, fontSize);
}

TextField* TextField::create(const std::string& placeholder, const Size& dimensions, TextHAlignment alignment,
                             const std::string& fontName, float fontSize) {
    return createAutoreleased<TextField>(placeholder, dimensions, alignment, fontName, fontSize);
}

TextField::TextField() = default;

TextField::~TextField() = default;

bool TextField::init() {
    return init("", Size(), TextHAlignment::Left, FontCatalog::kFallbackFontName, kDefaultFontSize);
}

bool TextField::init(const std::string& placeholder, const Size& dimensions, TextHAlignment alignment,
                     const std::string& fontName, float fontSize) {
    m_placeholder = placeholder;
    // The label's text is the input text, empty at first; the placeholder shows instead.
    return LabelTTF::init("", fontName, fontSize, dimensions, alignment, TextVAlignment::Center);
}

void TextField::setString(const std::string& text) {
    m_inputText = utf8::sanitize(text);
    // Counted after sanitizing, because the mask must match the text that is actually kept.
    m_charCount = utf8::charCount(m_inputText);
    updateDisplay();
}

void TextField::setPlaceHolder(const std::string& placeholder) {
    m_placeholder = placeholder;
    if (m_inputText.empty()) updateDisplay();
}

void TextField::setColorSpaceHolder(const Color3B& color) {
    m_placeholderColor = color;
    // Goes to Sprite::setColor() directly; this class's own setColor() would store the placeholder
    // colour as the text colour.
    if (m_inputText.empty()) Sprite::setColor(color);
}

void TextField::setColor(const Color3B& color) {
    m_textColor = color;
    // While the placeholder is showing, the new colour is only stored, and showText() applies it
    // once there is input.
    if (!m_inputText.empty()) Sprite::setColor(color);
}

void TextField::setInputType(int inputType) {
    if (inputType == m_inputType) return;
    m_inputType = inputType;
    updateDisplay();
}

void TextField::updateDisplay() {
    if (m_inputText.empty()) {
        showText(m_placeholder, true);
    } else if (isSecureTextEntry()) {
        std::string masked;
        // One mark per character, not per byte: "né" takes three bytes but shows two marks.
        for (size_t i = 0; i < m_charCount; ++i) masked += kPasswordMask;
        showText(masked, false);
    } else {
        showText(m_inputText, false);
    }
}

void TextField::showText(const std::string& shown, bool asPlaceholder) {
    // Both calls name the base class on purpose. This class's setString() would store the mask or
    // placeholder as input and call updateDisplay() again without end.
    Sprite::setColor(asPlaceholder ? m_placeholderColor : m_textColor);
    LabelTTF::setString(shown);
}

bool TextField::canAttachWithIME() { return !m_delegate || m_delegate->onTextFieldAttachWithIME(this); }

bool TextField::canDetachWithIME() {
    // While the field leaves the scene the delegate is not asked, so it cannot refuse.
    return m_leavingScene || !m_delegate || m_delegate->onTextFieldDetachWithIME(this);
}

void TextField::insertText(const char* text, size_t len) {
    if (!text || len == 0) return;
    std::string typed = utf8::sanitize(std::string(text, len));
    const size_t newline = typed.find_first_of("\r\n");
    const bool ends = newline != std::string::npos;
    // Text from the first line break on is dropped: "ab\ncd" inserts "ab" and then asks to detach.
    // A lone line break inserts nothing and does not reach the delegate's insert callback.
    if (ends) typed.resize(newline);
    // The delegate may drop the last reference to the field (by removing it from its parent).
    retain();
    if (!typed.empty() && (!m_delegate || m_delegate->onTextFieldInsertText(this, typed))) {
        m_inputText += typed;
        m_charCount = utf8::charCount(m_inputText);
        updateDisplay();
    }
    if (ends) detachWithIME();
    // Must stay last, since the field may be destroyed here.
    release();
}

void TextField::deleteBackward() {
    if (m_inputText.empty()) return;
    // The input is valid UTF-8: the last character starts at the last byte that is not a continuation byte.
    size_t start = m_inputText.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(m_inputText[start]) & 0xC0) == 0x80) --start;
    // For "né", with bytes 6E C3 A9, the search starts at A9, skips it as a continuation byte and
    // stops at C3, so both bytes of the last character go together.
    const std::string deleted = m_inputText.substr(start);
    retain();
    if (!m_delegate || m_delegate->onTextFieldDeleteBackward(this, deleted)) {
        m_inputText.erase(start);
        m_charCount = utf8::charCount(m_inputText);
        updateDisplay();
    }
    release();
}

void TextField::setText(const std::string& text) { setString(text); }

void TextField::onExit() {
    if (isAttachedWithIME()) {
        // Set only around this detach, so that later requests ask the delegate again.
        m_leavingScene = true;
        detachWithIME();
        m_leavingScene = false;
    }
    LabelTTF::onExit();
}

}  // namespace engine
