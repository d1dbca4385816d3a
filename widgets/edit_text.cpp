// EditText: the field's text and its password mask, the caret, touches that attach the keyboard, the
// keyboard's whole-text input and the events sent to the script handler.
#include "widgets/edit_text.h"

#include <algorithm>

#include "engine/actions_interval.h"
#include "engine/font_catalog.h"
#include "engine/ime_dispatcher.h"
#include "engine/layer.h"
#include "engine/script_engine.h"
#include "widgets/dialog_helper.h"

namespace widgets {

namespace {

engine::ScriptEngine* currentEngine() { return engine::ScriptEngineManager::shared().currentEngine(); }

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

EditText* EditText::textFieldWithPlaceHolder(const char* placeholder, const engine::Size& dimensions, int alignment,
                                             const char* fontName, float fontSize, bool withCaret) {
    auto* field = new EditText();
    if (!field->initWithPlaceHolder("", dimensions, alignment, fontName, fontSize, withCaret)) {
        field->release();
        return nullptr;
    }
    field->autorelease();
    if (placeholder) field->setPlaceHolder(placeholder);
    return field;
}

EditText::EditText() { setTarget(this); }

EditText::~EditText() {
    // A field destroyed while attached (the dispatcher forgets it without telling it) takes its shift along.
    if (DialogHelper::getEditText() == this) DialogHelper::onDetachWithIME();
    engine::releaseAndClear(m_blink);
    unregisterTextHandler();
}

bool EditText::initWithPlaceHolder(const char* placeholder, const engine::Size& dimensions, int alignment,
                                   const char* fontName, float fontSize, bool withCaret) {
    m_fieldDimensions = dimensions;
    if (withCaret) {
        m_caret = engine::ColorLayer::create(engine::Color4B(0, 0, 0, 255));
        if (!m_caret) return false;
        m_caret->retain();  // until it is a child
        m_caret->setAnchorPoint(dimensions.height > 0 ? engine::Point(0, 0.5f) : getAnchorPoint());
        m_caret->setIgnoreAnchorPointForPosition(false);
        m_caret->setVisible(false);
        m_blink = engine::RepeatForever::create(engine::Blink::create(1, 1));
        if (m_blink) m_blink->retain();
    }
    const bool ready = TextField::init(placeholder ? placeholder : "", dimensions,
                                       static_cast<engine::TextHAlignment>(alignment),
                                       fontName ? fontName : engine::FontCatalog::kFallbackFontName, fontSize);
    if (!ready || (withCaret && !m_blink)) {
        if (m_caret) m_caret->release();
        m_caret = nullptr;
        return false;
    }
    updateFontHeight();
    if (m_caret) {
        m_caret->setContentSize(engine::Size(kCaretWidth, m_fontHeight));
        addChild(m_caret);
        m_caret->release();
    }
    updateDisplay();
    return true;
}

void EditText::registerTextHandler(int handler) {
    unregisterTextHandler();
    m_textHandler = handler;
    if (handler > 0 && m_engineReplacedObserver == 0) {
        // The handler's id means nothing to the next script engine: forgotten with its own.
        m_engineReplacedObserver =
            engine::ScriptEngineManager::shared().addReplacedObserver([this] { m_textHandler = 0; });
    }
}

void EditText::unregisterTextHandler() {
    const int handler = m_textHandler;
    m_textHandler = 0;
    if (m_engineReplacedObserver != 0) {
        engine::ScriptEngineManager::shared().removeReplacedObserver(m_engineReplacedObserver);
        m_engineReplacedObserver = 0;
    }
    if (handler > 0)
        if (engine::ScriptEngine* engine = currentEngine()) engine->removeLuaHandler(handler);
}

void EditText::sendEvent(TextEvent event) {
    if (m_textHandler <= 0) return;
    if (engine::ScriptEngine* engine = currentEngine()) engine->executeFunctionWithIntegerData(m_textHandler, event);
}

// --- text ---

void EditText::setString(const char* text) {
    if (!text) return;
    if (m_inputText == engine::utf8::sanitize(text)) {
        updateCaret(m_inputText);
        return;
    }
    setRawString(text);
    engine::IMEDispatcher::getInstance()->setKeyboardText(this, m_inputText);
}

void EditText::setRawString(const char* text) {
    // Kept as valid UTF-8 like the engine's field: the keyboard and the label take nothing else.
    m_inputText = engine::utf8::sanitize(text ? text : "");
    m_charCount = static_cast<size_t>(
        std::count_if(m_inputText.begin(), m_inputText.end(), [](char c) { return !isContinuationByte(c); }));
    updateDisplay();
    if (engine::LabelTTF::getAutoResize()) {
        updateFontHeight();
        if (m_caret) m_caret->setContentSize(engine::Size(kCaretWidth, m_fontHeight));
    }
}

void EditText::updateDisplay() {
    if (m_inputText.empty()) {
        // The placeholder is hidden while the keyboard is attached, so only the caret shows.
        if (isAttachedWithIME())
            showText(std::string(), false);
        else
            showText(m_placeholder, true);
    } else if (isSecureTextEntry()) {
        showText(std::string(m_inputText.size(), kPasswordMask[0]), false);
    } else {
        showText(m_inputText, false);
    }
    updateCaret(m_inputText);
}

void EditText::updateCaret(const std::string& text) {
    if (!m_caret) return;
    m_caret->setAnchorPoint(text.empty() || m_fieldDimensions.height > 0 ? engine::Point(0, 0.5f) : getAnchorPoint());
    // In points, the caret's own unit as the field's child.
    const engine::Size size = getContentSize();
    const std::string& shown = engine::LabelTTF::getString();
    const float textWidth = std::min(shown.empty() ? 0.0f : getTextWidth(), size.width);
    float x = 0;
    switch (getHorizontalAlignment()) {
        case engine::TextHAlignment::Left: x = textWidth; break;
        case engine::TextHAlignment::Center: x = (size.width + textWidth) * 0.5f; break;
        case engine::TextHAlignment::Right: x = size.width; break;
    }
    m_caret->setPosition(x, size.height * 0.5f);
}

void EditText::updateFontHeight() { m_fontHeight = getTextSize("A").height; }

// --- the keyboard ---

void EditText::setText(const std::string& text) {
    const engine::RefHold keep(this);
    sendEvent(kBeforeTextChange);
    setRawString(text.c_str());
    sendEvent(kTextChanged);
}

void EditText::insertText(const char* text, size_t len) {
    // A keyboard that types piece by piece: the field takes its whole text all the same. A newline is the
    // keyboard's done key.
    if (!text || len == 0) return;
    std::string typed(text, len);
    const size_t newline = typed.find_first_of("\r\n");
    const bool done = newline != std::string::npos;
    if (done) typed.resize(newline);
    const engine::RefHold keep(this);
    if (!typed.empty()) setText(m_inputText + typed);
    if (done) detachWithIME();
}

void EditText::deleteBackward() {
    if (m_inputText.empty()) return;
    size_t start = m_inputText.size() - 1;
    while (start > 0 && isContinuationByte(m_inputText[start])) --start;
    setText(m_inputText.substr(0, start));
}

void EditText::didAttachWithIME() {
    const engine::RefHold keep(this);
    DialogHelper::onAttachWithIME(this);
    if (m_inputText.empty()) updateDisplay();
    if (m_caret) {
        updateCaret(m_inputText);
        m_caret->stopAction(m_blink);
        m_caret->runAction(m_blink);
        m_caret->setVisible(true);
    }
    sendEvent(kKeyboardAttached);
}

void EditText::didDetachWithIME() {
    const engine::RefHold keep(this);
    if (DialogHelper::getEditText() == this) DialogHelper::onDetachWithIME();
    if (m_inputText.empty()) updateDisplay();
    if (m_caret) {
        m_caret->stopAction(m_blink);
        m_caret->setVisible(false);
    }
    sendEvent(kKeyboardDetached);
}

// --- touches ---

bool EditText::touchBegan(engine::Touch* touch) {
    if (VeskTouchHandler::touchBegan(touch)) return true;
    if (!isTouchInMyRect(touch)) return false;
    m_pressed = true;
    return true;
}

bool EditText::touchMoved(engine::Touch* touch) { return VeskTouchHandler::touchMoved(touch); }

bool EditText::touchEnded(engine::Touch* touch) {
    if (!m_pressed) return VeskTouchHandler::touchEnded(touch);
    m_pressed = false;
    // Wherever the touch ends: a press that began inside opens the keyboard.
    attachWithIME();
    return true;
}

bool EditText::touchCancelled(engine::Touch* touch) {
    m_pressed = false;
    return VeskTouchHandler::touchCancelled(touch);
}

void EditText::onExit() {
    TextField::onExit();
    unregisterTextHandler();
}

}  // namespace widgets
